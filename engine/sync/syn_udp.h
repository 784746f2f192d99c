#pragma once

// Line-settings commands over UDP: one 15-byte datagram, sent on the
// calling thread.

#include "engine/sync/syncmd.h"

namespace korv
{

// How long a command waits for the device's answer when asked to (its content
// is not used and its absence is no error).
inline constexpr int kSynUdpReplyWaitMs = 10;

// Sends BuildUdpCmdDatagram(cmd) to CmdHost:CmdPort. With waitReply, waits
// at most kSynUdpReplyWaitMs for any datagram. ResultCode: cr_nochannel when
// the host does not resolve or the send fails, else cr_success.
void ExecUdpCmd(TExecCmdInfo& cmd, bool waitReply);

} // namespace korv
