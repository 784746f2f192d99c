// libFuzzer target: arbitrary datagrams into the detector's reply codec.
// Aborts when a decoded reply breaks its limits or does not survive a
// re-encode; the sanitizers catch any access outside the datagram.

#include "devtools/musterreply.h"

#include <cstdlib>

using namespace korv;

namespace
{

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto reply = DecodeMusterReply(data, size);
    check(reply.has_value() == (size == kMusterPacketSize && data[4] == kMusterReplyType));
    if (!reply)
        return 0;
    check(reply->name.size() <= 12 && reply->firmware.size() <= 24);
    check(reply->ports.size() <= std::size_t(kMusterMaxPorts));
    check(reply->ports.size() == std::min<std::size_t>(reply->portCount, kMusterMaxPorts));
    MusterIpText(reply->ip);
    MusterMacText(reply->mac);
    check(MusterWorkModeText(reply->workMode) != nullptr);
    const auto again = EncodeMusterReply(*reply);
    const auto second = DecodeMusterReply(again.data(), again.size());
    check(second.has_value() && second->name == reply->name && second->ip == reply->ip &&
          second->portCount == reply->portCount && second->ports.size() == reply->ports.size());
    for (std::size_t i = 0; i < reply->ports.size(); ++i)
        check(second->ports[i].port == reply->ports[i].port &&
              second->ports[i].ip == reply->ports[i].ip);
    return 0;
}
