#pragma once

// Keeps a device's serial line settings in step with its virtual port: the
// parameter check the bridges run, and the command that pushes the settings.

#include "engine/bridge/paramcheck.h"
#include "engine/common/typedefcv2.h"
#include "engine/store/globalsettings.h"
#include "engine/sync/syn_tcp.h"

namespace korv
{

class TIniFile;

// Settings of the synchronisation. synprot and Syn_CmdReportMode come from
// the record read at start; the others are read from the settings store for
// every command (without writing defaults, so any thread may read).
struct TSyncConfig {
    bool SynRemoteDev = true;
    int Syn_SynDevMode = 1; // 1: also sync on every (re)connect
    int synprot = 0;        // 0 TCP, 1 UDP, other: nothing is sent
    int Syn_CmdReportMode = 0;
    int Syn_CmdExecTimeout = 50;
    TSynTcpSettings tcp; // its waitReply also asks UDP commands to wait
};

TSyncConfig ReadSyncConfig(TIniFile* ini, const TGlobalSettings& start);

// Builds and sends one command for the record's line settings. A setting
// without an index: State 120, nothing sent. A failed command: State 50
// (no channel), 41 (bad or missing reply), 42 (not done in time) or 254;
// false. Success leaves State as it was. With report mode other than 1 a TCP
// command runs on in its own thread and counts as successful.
bool SendLineParams(TIniFile* ini, const TSyncConfig& config, TVSPInfo& info);

// Reason sr_linechanged sends the settings; sr_reconnect only when
// Syn_SynDevMode is 1; nothing when SynRemoteDev is off. Always true.
bool SyncCheck(TIniFile* ini, const TGlobalSettings& start, TVSPInfo& info, int reason);
// The same with the process-wide settings store and record.
bool SyncCheck(TVSPInfo& info, int reason);

// Makes SyncCheck the bridges' parameter check. Call once at program start,
// after the settings are read and before ports start.
void InstallSyncCheck();

} // namespace korv
