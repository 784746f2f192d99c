#pragma once

// Line-settings commands over TCP: one short connection per command, run by
// a one-shot command thread. Commands of all ports run one at a time under a
// process-wide lock.

#include "engine/sync/syncmd.h"
#include "engine/threads/namedevent.h"

#include <memory>

namespace korv
{

// Signalled (auto-reset) by every finished TCP command, process-wide.
inline constexpr const char* kCmdRecEventName = "GCmdRecEvent";
// Exists for the whole run; nothing signals it.
inline constexpr const char* kStartCmdRecEventName = "GStartCmdRecEvent";

std::shared_ptr<TEvent> GCmdRecEvent();
std::shared_ptr<TEvent> GStartCmdRecEvent();

// Settings of one TCP command, in milliseconds.
struct TSynTcpSettings {
    int connectTimeout = 500; // "Syn_CmdTimeout"
    int readTimeout = 50;     // "Syn_CmdReadTimeout"
    bool waitReply = false;   // "Syn_WaiteExecResult": read and check the reply
    bool keepAlive = true;    // "enablekeepalive", with the two times below
    int keepAliveTime = 2000;
    int keepAliveInterval = 1000;
};

// The command thread's work, on the calling thread: under the process-wide
// lock, connect to CmdHost:CmdPort (one retry), send CmdLine with CR LF
// CR LF, read and check the reply when asked, disconnect. Sets ResultCode
// (and Reply), then signals GCmdRecEvent. Blocks for at most about two
// connect time-outs plus two read time-outs, plus the wait for the lock.
void RunTcpCmd(TExecCmdInfo& cmd, const TSynTcpSettings& settings);

// The requester: starts a command thread with a copy of cmd. With
// waitCompletion the caller waits at most execTimeoutMs for that command to
// finish and takes its ResultCode and Reply (cr_notdone when it is late);
// otherwise it returns at once with cr_success and the command runs on.
void ExecTcpCmd(TExecCmdInfo& cmd, const TSynTcpSettings& settings, bool waitCompletion,
                int execTimeoutMs);

} // namespace korv
