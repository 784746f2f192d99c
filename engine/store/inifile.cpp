/*
 * Keeps the INI content as a vector of sections, each a vector of lines, with hashes from
 * case-folded names to positions; the vectors keep file order and the hashes make lookups direct.
 * parseLocked builds this from raw bytes, toData renders it back, and updateFile hands that text
 * to writeFileAtomically. Every public member takes m_mutex, and members ending in "Locked" expect
 * it held. updateFile also holds m_fileMutex across the snapshot and the write, so concurrent
 * updates run one after another.
 */
#include "engine/store/inifile.h"

#include "engine/store/atomicfile.h"

#include <QFile>

namespace korv
{

namespace
{

// Every index is stored and searched with this folding, so any new lookup or insert must use it
// too or names that differ only in case will stop matching.
QString fold(const QString& name)
{
    return name.toCaseFolded();
}

bool hasLineBreakOrNul(const QString& s)
{
    for (const QChar c : s) {
        if (c == u'\n' || c == u'\r' || c == u'\0')
            return true;
    }
    return false;
}

bool isComment(const QString& trimmed)
{
    return trimmed.startsWith(u';') || trimmed.startsWith(u'#');
}

} // namespace

// Positions shift after an erase, so the whole index is rebuilt. Comment lines keep a position but
// get no index entry.
void TIniFile::Section::reindex()
{
    index.clear();
    for (qsizetype i = 0; i < qsizetype(lines.size()); ++i) {
        if (!lines[size_t(i)].comment)
            index.insert(fold(lines[size_t(i)].key), i);
    }
}

TIniFile::TIniFile(const QString& fileName) : m_fileName(fileName)
{
    reload();
}

QString TIniFile::fileName() const
{
    QMutexLocker lock(&m_mutex);
    return m_fileName;
}

void TIniFile::reload()
{
    QMutexLocker lock(&m_mutex);
    QByteArray text;
    QFile file(m_fileName);
    // A settings file is small; a huge one is junk, of which the start is
    // kept rather than exhausting memory.
    constexpr qint64 kMaxBytes = 64 * 1024 * 1024;
    // An empty name or a file that cannot be opened parses as empty text, giving an empty object
    // rather than an error.
    if (!m_fileName.isEmpty() && file.open(QIODevice::ReadOnly))
        text = file.read(kMaxBytes);
    parseLocked(text);
}

void TIniFile::loadFromData(const QByteArray& text)
{
    QMutexLocker lock(&m_mutex);
    parseLocked(text);
}

void TIniFile::parseLocked(const QByteArray& raw)
{
    m_header.clear();
    m_sections.clear();
    m_sectionIndex.clear();

    // Decoded as a whole: only a byte order mark at the very start is one.
    QString text = QString::fromUtf8(raw);
    // fromUtf8 keeps a leading byte order mark as U+FEFF; it is removed only at position 0.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);

    Section* current = nullptr;
    qsizetype pos = 0;
    while (pos < text.size()) {
        // Splits on LF only; the trimmed() below also strips the CR of CRLF line ends.
        qsizetype end = text.indexOf(u'\n', pos);
        if (end < 0)
            end = text.size();
        const QString line = QStringView(text).sliced(pos, end - pos).trimmed().toString();
        pos = end + 1;
        // Blank lines are not stored, so toData never writes them back; a line holding NUL is
        // dropped whole.
        if (line.isEmpty() || line.contains(QChar(0)))
            continue;
        if (isComment(line)) {
            // A comment after a header stays with that section; comments before any header go to
            // m_header and are written first.
            if (current)
                current->lines.push_back({line, {}, true, false});
            else
                m_header << line;
            continue;
        }
        if (line.startsWith(u'[')) {
            // An unclosed "[abc", and below an empty "[]" or "[  ]", are dropped without changing
            // the current section.
            if (!line.endsWith(u']'))
                continue;
            const QString name = line.sliced(1, line.size() - 2).trimmed();
            if (name.isEmpty())
                continue;
            const QString key = fold(name);
            auto it = m_sectionIndex.constFind(key);
            // A repeated header points back at the first section of that name, so its keys
            // continue there and duplicates are dropped below.
            if (it != m_sectionIndex.constEnd()) {
                current = &m_sections[size_t(*it)];
            } else {
                m_sectionIndex.insert(key, qsizetype(m_sections.size()));
                m_sections.push_back({name, {}, {}});
                current = &m_sections.back();
            }
            continue;
        }
        if (!current)
            continue;
        // A line without "=" is a list item (e.g. "COM1" in a name list):
        // kept as a key without value.
        const qsizetype eq = line.indexOf(u'=');
        const bool bare = eq < 0;
        // "Port = COM1" gives key "Port" and value "COM1"; "COM1" gives a bare key with an empty
        // value; "=x" gives an empty key and is dropped.
        const QString key = bare ? line : line.first(eq).trimmed();
        if (key.isEmpty())
            continue;
        const QString folded = fold(key);
        // The first occurrence of a key wins; later duplicates in the same section are skipped.
        if (current->index.contains(folded))
            continue;
        current->index.insert(folded, qsizetype(current->lines.size()));
        current->lines.push_back(
            {key, bare ? QString() : line.sliced(eq + 1).trimmed(), false, bare});
    }
}

QByteArray TIniFile::toData() const
{
    QMutexLocker lock(&m_mutex);
    QString out;
    for (const QString& c : m_header)
        out += c + u'\n';
    bool first = true;
    for (const Section& s : m_sections) {
        if (!first)
            out += u'\n';
        first = false;
        out += QStringLiteral("[") + s.name + QStringLiteral("]\n");
        for (const Line& l : s.lines)
            out += l.comment || l.bare ? l.key + u'\n' : l.key + u'=' + l.value + u'\n';
    }
    return out.toUtf8();
}

bool TIniFile::updateFile()
{
    // Updates run one at a time, each writing a snapshot taken after the
    // previous one finished, so an older snapshot never lands last.
    QMutexLocker writing(&m_fileMutex);
    // toData() and fileName() each take m_mutex briefly. The disk write runs without it, so
    // readers are not blocked meanwhile, while m_fileMutex keeps the lock order given in the
    // header.
    const QByteArray data = toData();
    QString error;
    const bool ok = writeFileAtomically(fileName(), data, &error);
    if (!ok) {
        // m_lastError is set only on failure and is not cleared by a later success.
        QMutexLocker lock(&m_mutex);
        m_lastError = error;
    }
    return ok;
}

QString TIniFile::lastError() const
{
    QMutexLocker lock(&m_mutex);
    return m_lastError;
}

TIniFile::Section* TIniFile::findLocked(const QString& section)
{
    // Trimmed and folded the same way writeString stores names, so " gLobalSet " finds
    // "GlobalSet".
    auto it = m_sectionIndex.constFind(fold(section.trimmed()));
    return it == m_sectionIndex.constEnd() ? nullptr : &m_sections[size_t(*it)];
}

const TIniFile::Section* TIniFile::findLocked(const QString& section) const
{
    auto it = m_sectionIndex.constFind(fold(section.trimmed()));
    return it == m_sectionIndex.constEnd() ? nullptr : &m_sections[size_t(*it)];
}

QStringList TIniFile::sections() const
{
    QMutexLocker lock(&m_mutex);
    QStringList names;
    for (const Section& s : m_sections)
        names << s.name;
    return names;
}

bool TIniFile::sectionExists(const QString& section) const
{
    QMutexLocker lock(&m_mutex);
    return findLocked(section) != nullptr;
}

bool TIniFile::valueExists(const QString& section, const QString& key) const
{
    // A key present with an empty value, including a bare line, still counts as existing.
    return value(section, key).has_value();
}

std::optional<QString> TIniFile::value(const QString& section, const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    const Section* s = findLocked(section);
    if (!s)
        return std::nullopt;
    auto it = s->index.constFind(fold(key.trimmed()));
    if (it == s->index.constEnd())
        return std::nullopt;
    return s->lines[size_t(*it)].value;
}

QString TIniFile::readString(const QString& section, const QString& key,
                             const QString& defaultValue) const
{
    return value(section, key).value_or(defaultValue);
}

// Runs with m_mutex already held by writeString.
bool TIniFile::refuse(const QString& why)
{
    m_lastError = why;
    return false;
}

bool TIniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    // Names are trimmed before the checks, so " key " is stored as "key"; the error text shows the
    // name as passed.
    const QString sec = section.trimmed();
    const QString k = key.trimmed();
    QMutexLocker lock(&m_mutex);
    // Each refused character would change how the line reads back: "]" would end the header early,
    // "=" would split the key, a leading "[" would read as a header, a leading ";" or "#" as a
    // comment, and a line break would split the line.
    if (sec.isEmpty() || sec.contains(u']') || hasLineBreakOrNul(sec))
        return refuse(QStringLiteral("invalid section name \"%1\"").arg(section));
    if (k.isEmpty() || k.contains(u'=') || k.startsWith(u'[') || isComment(k) ||
        hasLineBreakOrNul(k))
        return refuse(QStringLiteral("invalid key \"%1\"").arg(key));
    if (hasLineBreakOrNul(value))
        return refuse(QStringLiteral("value of \"%1\" holds a line break").arg(k));

    Section* s = findLocked(sec);
    if (!s) {
        m_sectionIndex.insert(fold(sec), qsizetype(m_sections.size()));
        m_sections.push_back({sec, {}, {}});
        s = &m_sections.back();
    }
    const QString folded = fold(k);
    auto it = s->index.constFind(folded);
    if (it != s->index.constEnd()) {
        Line& line = s->lines[size_t(*it)];
        // An existing key keeps its original spelling and position; only the value changes, and a
        // bare line becomes key=value.
        line.value = value.trimmed();
        line.bare = false;
    } else {
        s->index.insert(folded, qsizetype(s->lines.size()));
        // The value is trimmed as parsing trims it, so what is written reads back the same.
        s->lines.push_back({k, value.trimmed(), false, false});
    }
    return true;
}

bool TIniFile::deleteKey(const QString& section, const QString& key)
{
    QMutexLocker lock(&m_mutex);
    Section* s = findLocked(section);
    if (!s)
        return false;
    auto it = s->index.constFind(fold(key.trimmed()));
    if (it == s->index.constEnd())
        return false;
    s->lines.erase(s->lines.begin() + *it);
    s->reindex();
    return true;
}

void TIniFile::eraseSection(const QString& section)
{
    QMutexLocker lock(&m_mutex);
    auto it = m_sectionIndex.constFind(fold(section.trimmed()));
    if (it == m_sectionIndex.constEnd())
        return;
    m_sections.erase(m_sections.begin() + *it);
    // Sections after the erased one shift down by one, so the whole name index is rebuilt.
    m_sectionIndex.clear();
    for (qsizetype i = 0; i < qsizetype(m_sections.size()); ++i)
        m_sectionIndex.insert(fold(m_sections[size_t(i)].name), i);
}

QStringList TIniFile::keys(const QString& section) const
{
    QStringList out;
    // Built from entries(), which takes the lock once, so the keys come from one consistent view.
    for (const auto& [k, v] : entries(section))
        out << k;
    return out;
}

std::vector<std::pair<QString, QString>> TIniFile::entries(const QString& section) const
{
    QMutexLocker lock(&m_mutex);
    std::vector<std::pair<QString, QString>> out;
    if (const Section* s = findLocked(section)) {
        for (const Line& l : s->lines) {
            if (!l.comment)
                out.emplace_back(l.key, l.value);
        }
    }
    return out;
}

QStringList TIniFile::sectionLines(const QString& section) const
{
    QMutexLocker lock(&m_mutex);
    QStringList out;
    if (const Section* s = findLocked(section)) {
        for (const Line& l : s->lines) {
            if (!l.comment)
                out << (l.bare ? l.key : l.key + u'=' + l.value);
        }
    }
    return out;
}

} // namespace korv
