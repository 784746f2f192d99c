/*
 * Connects the bridges' parameter check to the sending of line-settings commands. Each check reads
 * the sync settings from the global section of the store and decides by reason and device mode
 * whether to send. When it sends, it builds the command from the port record and dispatches it
 * over TCP or UDP. Failures show only in the record's State. InstallSyncCheck creates the named
 * TCP events and registers the check.
 */
#include "engine/sync/syncheck.h"

#include "engine/store/inifilefuncv2.h"
#include "engine/sync/syn_udp.h"

namespace korv
{

namespace
{

// value keeps def when the key is missing, unparsable or stored as -1, because ReadIntDef without
// writeDefault leaves value untouched.
int readInt(TIniFile* ini, const char* key, int def)
{
    int value = def;
    ReadIntDef(ini, QString::fromLatin1(kGlobalSection), QString::fromLatin1(key), false, def,
               value);
    return value;
}

bool readBool(TIniFile* ini, const char* key, bool def)
{
    // ReadBoolDef returns false for a null store, so the null case is caught here to return def
    // instead.
    if (!ini)
        return def;
    return ReadBoolDef(ini, QString::fromLatin1(kGlobalSection), QString::fromLatin1(key), false,
                       def);
}

int atLeastZero(int ms)
{
    return ms < 0 ? 0 : ms;
}

} // namespace

TSyncConfig ReadSyncConfig(TIniFile* ini, const TGlobalSettings& start)
{
    TSyncConfig c;
    c.synprot = start.synprot;
    c.Syn_CmdReportMode = start.Syn_CmdReportMode;
    c.SynRemoteDev = readBool(ini, "SynRemoteDev", true);
    c.Syn_SynDevMode = readInt(ini, "Syn_SynDevMode", 1);
    // Out-of-range modes fall back to 1; for example, 2 becomes 1.
    if (c.Syn_SynDevMode < 0 || c.Syn_SynDevMode > 1)
        c.Syn_SynDevMode = 1;
    // Negative time-outs are clamped to 0; the keep-alive times below are taken as read.
    c.Syn_CmdExecTimeout = atLeastZero(readInt(ini, "Syn_CmdExecTimeout", 50));
    c.tcp.connectTimeout = atLeastZero(readInt(ini, "Syn_CmdTimeout", 500));
    c.tcp.readTimeout = atLeastZero(readInt(ini, "Syn_CmdReadTimeout", 50));
    c.tcp.waitReply = readBool(ini, "Syn_WaiteExecResult", false);
    c.tcp.keepAlive = readBool(ini, "enablekeepalive", true);
    c.tcp.keepAliveTime = readInt(ini, "keepalivetime", 2000);
    c.tcp.keepAliveInterval = readInt(ini, "keepaliveinterval", 1000);
    return c;
}

bool SendLineParams(TIniFile* ini, const TSyncConfig& config, TVSPInfo& info)
{
    TExecCmdInfo cmd;
    if (!BuildExecCmd(ini, info, cmd)) {
        info.State = vs_notsupportlineparam;
        return false;
    }
    switch (config.synprot) {
    case 0:
        // Only report mode 1 makes the caller wait for the TCP command to finish.
        ExecTcpCmd(cmd, config.tcp, config.Syn_CmdReportMode == 1, config.Syn_CmdExecTimeout);
        break;
    case 1:
        ExecUdpCmd(cmd, config.tcp.waitReply);
        break;
    default:
        break;
    }
    if (cmd.ResultCode == cr_success)
        return true;
    info.State = ResultCodeState(cmd.ResultCode);
    return false;
}

bool SyncCheck(TIniFile* ini, const TGlobalSettings& start, TVSPInfo& info, int reason)
{
    const TSyncConfig config = ReadSyncConfig(ini, start);
    if (!config.SynRemoteDev)
        return true;
    if (reason == sr_linechanged || (reason == sr_reconnect && config.Syn_SynDevMode == 1))
        SendLineParams(ini, config, info);
    return true;
}

bool SyncCheck(TVSPInfo& info, int reason)
{
    return SyncCheck(GConfigIni(), GlobalSettings(), info, reason);
}

void InstallSyncCheck()
{
    // Creates the named events before the first check can run a command.
    GCmdRecEvent();
    SetParamCheck([](TVSPInfo& info, TSyncReason reason) { SyncCheck(info, reason); });
}

} // namespace korv
