// Port line parser and validators: any text is answered without a crash;
// an accepted line formats back to a line that reads as the same record.
#include "engine/common/typedefcv2.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const korv::TRunMode mode : {korv::rm_master, korv::rm_slave, korv::rm_udpb}) {
        QString why;
        const auto info = korv::ReadVSPLine(text, mode, korv::kDefaultSynCmdPort, &why);
        if (!info) {
            if (why.isEmpty())
                std::abort(); // every refusal says why
            continue;
        }
        if (info->IPPort < 1 || info->IPPort > 65535)
            std::abort();
        if (info->MapMode != mode)
            continue;
        const auto line = korv::FormatVSPLine(*info, mode, true);
        if (!line)
            continue;
        const auto back = korv::ReadVSPLine(*line, mode);
        if (!back || back->PortName != info->PortName || back->IPAddr != info->IPAddr ||
            back->IPPort != info->IPPort)
            std::abort();
    }
    int port = 0;
    if (korv::IsValidPortText(text, &port) && (port < 1 || port > 65535))
        std::abort();
    for (int kind : {korv::ipk_connect, korv::ipk_listen, korv::ipk_multicast, korv::ipk_udp})
        korv::IsValidIPText(text, kind);
    return 0;
}
