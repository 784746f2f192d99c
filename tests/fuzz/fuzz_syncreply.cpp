// The device's reply to a synchronisation command: any line is checked
// without a crash.
#include "engine/sync/syncmd.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    korv::TExecCmdInfo cmd;
    const QString reply = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    korv::CheckCmdReply(reply, cmd);
    return 0;
}
