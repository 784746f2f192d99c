/*
 * Wraps a TIniFile with typed read, write and section helpers that share one default policy. Reads
 * parse the in-memory value and, when asked, store a default; writes that must reach disk are
 * followed by a single updateFile call. Section rewrites and the default port-set copy erase the
 * target section, write every entry in memory, then update the file once. A process-wide pointer
 * to the settings store is kept in an atomic, so any thread can fetch it once start-up has set it.
 */
#include "engine/store/inifilefuncv2.h"

#include "engine/common/typedefcv2.h"
#include "platform/vsport/portdir.h"

#include "engine/store/comnames.h"

#include <atomic>

namespace korv
{

namespace
{

// Blanks around the number are ignored, so " 42 " gives 42. An empty string, "4x" or a value
// outside the int range gives nullopt.
std::optional<int> parseInt(const QString& text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    return ok ? std::optional<int>(v) : std::nullopt;
}

std::atomic<TIniFile*> g_configIni{nullptr};

} // namespace

bool ReadIntDef(TIniFile* ini, const QString& section, const QString& key, bool writeDefault,
                int def, int& value)
{
    if (!ini)
        return false;
    const std::optional<int> stored = parseInt(ini->readString(section, key));
    // A stored -1 is handled like a missing key. For example, "-1" with writeDefault and def 9
    // yields value 9 and rewrites the key as "9".
    if (stored && *stored != -1) {
        value = *stored;
        return true;
    }
    if (!writeDefault)
        return false;
    value = def;
    // updateFile is skipped when the in-memory write fails. In either case the default is already
    // in value.
    if (ini->writeString(section, key, QString::number(def)))
        ini->updateFile();
    return true;
}

bool ReadStrDef(TIniFile* ini, const QString& section, const QString& key, bool writeDefault,
                const QString& def, QString& value)
{
    if (!ini)
        return false;
    const QString stored = ini->readString(section, key);
    if (!stored.isEmpty()) {
        value = stored;
        return true;
    }
    // An empty default is never returned, since reading it back would count as missing again.
    if (!writeDefault || def.isEmpty())
        return false;
    value = def;
    if (ini->writeString(section, key, def))
        ini->updateFile();
    return true;
}

bool ReadBoolDef(TIniFile* ini, const QString& section, const QString& key, bool writeDefault,
                 bool def)
{
    if (!ini)
        return false;
    const QString stored = ini->readString(section, key);
    if (stored.isEmpty()) {
        if (writeDefault)
            ini->writeString(section, key, def ? QStringLiteral("1") : QStringLiteral("0"));
        return def;
    }
    const std::optional<int> v = parseInt(stored);
    // Any non-zero integer is true, so "2" or "-1" give true and "0" gives false. Text such as
    // "yes" gives def rather than true.
    return v ? *v != 0 : def;
}

bool WriteStr(TIniFile* ini, const QString& section, const QString& key, const QString& text)
{
    // Short-circuit order matters here. A null ini calls nothing, and a failed in-memory write
    // skips the disk update.
    return ini && ini->writeString(section, key, text) && ini->updateFile();
}

bool WriteInt(TIniFile* ini, const QString& section, const QString& key, int value)
{
    return WriteStr(ini, section, key, QString::number(value));
}

bool WriteBool(TIniFile* ini, const QString& section, const QString& key, bool value)
{
    return WriteStr(ini, section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool DeleteKey(TIniFile* ini, const QString& section, const QString& key)
{
    if (!ini)
        return false;
    // The result of deleteKey is not checked; only the file update decides the return value.
    ini->deleteKey(section, key);
    return ini->updateFile();
}

QStringList ReadSectionLines(TIniFile* ini, const QString& section)
{
    return ini ? ini->sectionLines(section) : QStringList();
}

QStringList ReadSectionValues(TIniFile* ini, const QString& section, QChar separator)
{
    QStringList values;
    // Each line adds exactly one entry, even when its value part is empty. The result therefore
    // lines up index by index with ReadSectionLines.
    for (const QString& line : ReadSectionLines(ini, section))
        values << SplitNameValue(line, separator).value;
    return values;
}

bool RewriteSection(TIniFile* ini, const QString& section, const QStringList& lines,
                    QChar separator)
{
    if (!ini)
        return false;
    // Erasing first drops every key that is absent from lines. When lines holds no usable key, the
    // section ends up empty.
    ini->eraseSection(section);
    bool ok = true;
    for (const QString& line : lines) {
        const TNameValue nv = SplitNameValue(line, separator);
        if (nv.name.isEmpty())
            continue;
        // ok is evaluated last so that a failed write does not stop the remaining lines from being
        // written.
        ok = ini->writeString(section, nv.name, nv.value) && ok;
    }
    return ini->updateFile() && ok;
}

TIniFile* GConfigIni()
{
    // Only the pointer is shared; the store object itself is neither copied nor owned here.
    return g_configIni.load();
}

void SetGConfigIni(TIniFile* ini)
{
    g_configIni.store(ini);
}

namespace
{

// Maps device kinds 1 to 4 to the section holding their defaults. Any other kind gives an empty
// name, which CopyDefaultSet treats as having no default set.
QString defaultSetSection(int deviceKind)
{
    switch (deviceKind) {
    case 1:
        return QStringLiteral("RTS_Def");
    case 2:
        return QStringLiteral("RTC_Def");
    case 3:
        return QStringLiteral("LUMQS_Def");
    case 4:
        return QStringLiteral("LUMQC_Def");
    default:
        return {};
    }
}

} // namespace

bool CopyDefaultSet(TIniFile* ini, int deviceKind)
{
    const QString source = defaultSetSection(deviceKind);
    if (!ini || source.isEmpty())
        return false;
    const QString vsp = QStringLiteral("VSP");
    ini->eraseSection(vsp);

    // Collects the names already placed in VSP, so each name is used at most once in one copy.
    QStringList written;
    bool ok = true;
    for (const QString& line : ini->sectionLines(source)) {
        const TNameValue nv = SplitNameValue(line, u'=');
        if (nv.name.isEmpty() || nv.value.isEmpty())
            continue;
        QString name = nv.name;
        // A valid, unused name is kept as it is. Otherwise a replacement is sought from
        // FindFreeComName, and the line is dropped when none is found.
        if ((!isValidPortName(name) || isComNameUsed(name, written)) &&
            !FindFreeComName(name, written))
            continue;
        written << name;
        ok = ini->writeString(vsp, name, nv.value) && ok;
    }
    return ini->updateFile() && ok;
}

} // namespace korv
