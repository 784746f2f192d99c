/*
 * Reads and writes section "GlobalSet" as a TGlobalSettings record. GlobalReader wraps the typed
 * reads: a stored value outside its range yields the default, and each default it writes back is
 * put only in memory, so ReadGlobalSettings ends with at most one file update through finish().
 * WriteGlobalSettings puts every field back as text and updates the file once. SaveGlobalSettings
 * adds the start-with-desktop entry. GlobalSettings() hands out one function-local static record.
 */
#include "engine/store/globalsettings.h"

#include "engine/store/inifilefuncv2.h"
#include "platform/os/autostart.h"

#include <limits>

namespace korv
{

namespace
{

const QString kSection = QString::fromLatin1(kGlobalSection);

// Reads one "GlobalSet" key with its write-back rules; values outside the
// key's range read as the default (the file is left as the user wrote it).
class GlobalReader
{
public:
    explicit GlobalReader(TIniFile* ini) : m_ini(ini) {}

    // When ReadIntDef returns false, the default is put into memory for write-back. The range
    // check then decides: a stored process_priority of 9 with range 0..5 returns def and leaves
    // the 9 in the file.
    int integer(const char* key, int def, int min, int max)
    {
        int v = def;
        if (!ReadIntDef(m_ini, kSection, QString::fromLatin1(key), false, def, v))
            setDefault(key, QString::number(def));
        return v >= min && v <= max ? v : def;
    }

    bool boolean(const char* key, bool def)
    {
        // An absent key and an empty value both read as empty here, so either gets the default
        // written back before the boolean is read.
        if (m_ini->readString(kSection, QString::fromLatin1(key)).isEmpty())
            setDefault(key, def ? QStringLiteral("1") : QStringLiteral("0"));
        return ReadBoolDef(m_ini, kSection, QString::fromLatin1(key), false, def);
    }

    QString text(const char* key, const QString& def)
    {
        QString v = def;
        if (!ReadStrDef(m_ini, kSection, QString::fromLatin1(key), false, def, v))
            setDefault(key, def);
        return v;
    }

    // Missing defaults are collected in memory and saved by one update, so
    // the first start rewrites the file once instead of once per key.
    bool finish() { return !m_missing || m_ini->updateFile(); }

private:
    // The value goes into memory only; m_missing tells finish() that an update is needed.
    void setDefault(const char* key, const QString& value)
    {
        m_ini->writeString(kSection, QString::fromLatin1(key), value);
        m_missing = true;
    }

    TIniFile* m_ini;
    bool m_missing = false;
};

constexpr int kMaxInt = std::numeric_limits<int>::max();
constexpr int kMaxSeconds = 3600;

} // namespace

std::optional<int> parseFileMode(const QString& text)
{
    bool ok = false;
    // Parsed as base 8: "0660" and "660" both give 0660. "0778" fails to parse, and "1777" parses
    // but is above 0777, so both give nullopt.
    const int v = text.trimmed().toInt(&ok, 8);
    if (!ok || v < 0 || v > 0777)
        return std::nullopt;
    return v;
}

bool ReadGlobalSettings(TIniFile* ini, TGlobalSettings& s)
{
    // Every field starts at its default, so a null ini returns true with an untouched default
    // record.
    const TGlobalSettings d;
    s = d;
    if (!ini)
        return true;
    GlobalReader r(ini);

    QString token;
    // Read directly, not through r, so nothing is put back when the key is absent and RunMode
    // stays rm_none unless a token was read.
    if (ReadStrDef(ini, kSection, QStringLiteral("RunMode"), false, {}, token))
        s.RunMode = runModeFromToken(token);

    s.process_priority = r.integer("process_priority", d.process_priority, 0, 5);
    s.thread_priority = r.integer("thread_priority", d.thread_priority, 0, 4);
    s.AutoStartWithWindows = r.boolean("AutoStartWithWindows", d.AutoStartWithWindows);
    s.boot_initvsp = r.boolean("boot_initvsp", d.boot_initvsp);
    s.Start_restvsp = r.boolean("Start_restvsp", d.Start_restvsp);
    s.Start_FormMode = r.integer("Start_FormMode", d.Start_FormMode, 0, 3);
    s.Exit_IgnoreOpenVSP = r.boolean("Exit_IgnoreOpenVSP", d.Exit_IgnoreOpenVSP);
    s.endevscan = r.boolean("endevscan", d.endevscan);
    // Stored in seconds; a zero or negative period would refresh without pause.
    s.GUIUpdateInterval =
        r.integer("GUIUpdateInterval", d.GUIUpdateInterval / 1000, 1, kMaxSeconds) * 1000;
    s.Networktimeout = r.integer("Networktimeout", d.Networktimeout, 0, kMaxInt);
    s.enablekeepalive = r.boolean("enablekeepalive", d.enablekeepalive);
    s.keepalivetime = r.integer("keepalivetime", d.keepalivetime, 0, kMaxInt);
    s.keepaliveinterval = r.integer("keepaliveinterval", d.keepaliveinterval, 0, kMaxInt);
    s.enKeepConnect = r.boolean("enKeepConnect", d.enKeepConnect);
    s.RetryCntinterval = r.integer("RetryCntinterval", d.RetryCntinterval, 0, kMaxInt);
    s.SynRemoteDev = r.boolean("SynRemoteDev", d.SynRemoteDev);
    s.Syn_SynDevMode = r.integer("Syn_SynDevMode", d.Syn_SynDevMode, 0, 1);
    s.Syn_CmdPort = r.integer("Syn_CmdPort", d.Syn_CmdPort, 1, 65535);
    s.Syn_CmdTimeout = r.integer("Syn_CmdTimeout", d.Syn_CmdTimeout, 0, kMaxInt);
    s.Syn_CmdReadTimeout = r.integer("Syn_CmdReadTimeout", d.Syn_CmdReadTimeout, 0, kMaxInt);
    s.Syn_CmdExecTimeout = r.integer("Syn_CmdExecTimeout", d.Syn_CmdExecTimeout, 0, kMaxInt);
    s.Syn_CmdReportMode = r.integer("Syn_CmdReportMode", d.Syn_CmdReportMode, 0, 2);
    // 0 TCP, 1 UDP; any other value switches the synchronisation off.
    s.synprot = r.integer("synprot", d.synprot, std::numeric_limits<int>::min(), kMaxInt);

    // Keys read again where they are used; written now so that those later
    // reads (some on worker threads) find them and never write.
    r.integer("STNWait", 10, 0, kMaxInt);
    // These return values are dropped; the calls only make sure the keys exist before the file is
    // updated.
    r.integer("NTSWait", 10, 0, kMaxInt);
    r.text("ExtDll", QStringLiteral("extdllp.so"));
    r.integer("ScanDevPort", 6799, 1, 65535);
    r.integer("Customize_Page", 0, 0, 65535);
    r.boolean("Syn_WaiteExecResult", false);

    s.vsp_group = r.text("vsp_group", d.vsp_group);
    // "0660" is the text written when the key is missing. Text that is not valid octal, or is
    // above 0777, gives the record's default instead.
    s.vsp_mode = parseFileMode(r.text("vsp_mode", QStringLiteral("0660"))).value_or(d.vsp_mode);
    return r.finish();
}

bool WriteGlobalSettings(TIniFile* ini, const TGlobalSettings& s)
{
    if (!ini)
        return false;
    bool ok = true;
    // writeString runs before the && ok, so every key is still tried after one is refused, and ok
    // records that some failed.
    auto put = [&](const char* key, const QString& value) {
        ok = ini->writeString(kSection, QString::fromLatin1(key), value) && ok;
    };
    auto putInt = [&](const char* key, int v) { put(key, QString::number(v)); };
    auto putBool = [&](const char* key, bool v) {
        put(key, v ? QStringLiteral("1") : QStringLiteral("0"));
    };

    // An unchosen mode is not written, so the key keeps whatever the file already had.
    if (s.RunMode != rm_none)
        put("RunMode", runModeToken(s.RunMode));
    putInt("process_priority", s.process_priority);
    putInt("thread_priority", s.thread_priority);
    putBool("AutoStartWithWindows", s.AutoStartWithWindows);
    putBool("boot_initvsp", s.boot_initvsp);
    putBool("Start_restvsp", s.Start_restvsp);
    putInt("Start_FormMode", s.Start_FormMode);
    putBool("Exit_IgnoreOpenVSP", s.Exit_IgnoreOpenVSP);
    putBool("endevscan", s.endevscan);
    // Milliseconds become whole seconds, truncating: 2500 is written as "2" and read back as 2000.
    putInt("GUIUpdateInterval", s.GUIUpdateInterval / 1000);
    putInt("Networktimeout", s.Networktimeout);
    putBool("enablekeepalive", s.enablekeepalive);
    putInt("keepalivetime", s.keepalivetime);
    putInt("keepaliveinterval", s.keepaliveinterval);
    putBool("enKeepConnect", s.enKeepConnect);
    putInt("RetryCntinterval", s.RetryCntinterval);
    putBool("SynRemoteDev", s.SynRemoteDev);
    putInt("Syn_SynDevMode", s.Syn_SynDevMode);
    putInt("Syn_CmdPort", s.Syn_CmdPort);
    putInt("Syn_CmdTimeout", s.Syn_CmdTimeout);
    putInt("Syn_CmdReadTimeout", s.Syn_CmdReadTimeout);
    putInt("Syn_CmdExecTimeout", s.Syn_CmdExecTimeout);
    putInt("Syn_CmdReportMode", s.Syn_CmdReportMode);
    putInt("synprot", s.synprot);
    put("vsp_group", s.vsp_group);
    // Written as three zero-padded octal digits after "0", with bits above 0777 dropped: 0660
    // gives "0660" and 7 gives "0007".
    put("vsp_mode", QStringLiteral("0%1").arg(s.vsp_mode & 0777, 3, 8, QLatin1Char('0')));
    // The file is updated even when some put failed, so the accepted keys are still saved.
    return ini->updateFile() && ok;
}

bool SaveGlobalSettings(TIniFile* ini, const TGlobalSettings& settings)
{
    // Both steps run whatever the other's result.
    const bool written = WriteGlobalSettings(ini, settings);
    const bool entry = setAutoStart(QStringLiteral("KORV"), settings.AutoStartWithWindows);
    return written && entry;
}

TGlobalSettings& GlobalSettings()
{
    static TGlobalSettings settings;
    return settings;
}

} // namespace korv
