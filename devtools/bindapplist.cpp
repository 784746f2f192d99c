#include "devtools/bindapplist.h"

#include "engine/common/fmtmsg.h"
#include "engine/store/inifile.h"

#include <QSet>

namespace korv
{

QStringList ReadBindList(TIniFile* ini)
{
    // The stored value is everything after the first "=", so a path holding
    // "=" comes back whole.
    QStringList paths;
    if (!ini)
        return paths;
    for (const auto& [key, value] : ini->entries(QString::fromLatin1(kBindAppSection)))
        paths << value;
    return paths;
}

bool SaveBindList(TIniFile* ini, const QStringList& paths, const QString& itemFormat)
{
    if (!ini)
        return false;
    // Keys from the format: the text before the first "=" of each line.
    QStringList keys;
    QSet<QString> seen;
    bool usable = true;
    for (int i = 0; i < paths.size() && usable; ++i) {
        const QString line = FormatText(itemFormat, {QString::number(i), paths[i]});
        const qsizetype eq = line.indexOf(u'=');
        const QString key = eq > 0 ? line.left(eq).trimmed() : QString();
        usable = !key.isEmpty() && !seen.contains(key.toLower()) &&
                 line.mid(eq + 1).trimmed() == paths[i].trimmed();
        seen.insert(key.toLower());
        keys << key;
    }
    // A format that would lose programs (no "=", one key for all, a changed
    // path) gives way to numbered keys.
    if (!usable) {
        keys.clear();
        for (int i = 0; i < paths.size(); ++i)
            keys << QStringLiteral("app%1").arg(i);
    }
    const QString section = QString::fromLatin1(kBindAppSection);
    ini->eraseSection(section);
    bool ok = true;
    for (int i = 0; i < paths.size(); ++i)
        ok = ini->writeString(section, keys[i], paths[i].trimmed()) && ok;
    return ini->updateFile() && ok;
}

int StartBoundPrograms(TIniFile* ini, const std::function<bool(const QString& path)>& start,
                       const std::function<void(const QString& path)>& failed)
{
    int started = 0;
    for (const QString& path : ReadBindList(ini)) {
        if (path.trimmed().isEmpty())
            continue;
        if (start && start(path))
            ++started;
        else if (failed)
            failed(path);
    }
    return started;
}

} // namespace korv
