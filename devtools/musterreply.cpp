/*
 * Encodes and decodes the detector's fixed 344-byte datagram and formats its address fields as
 * text. DecodeMusterReply and EncodeMusterReply use the same offsets, so moving a field means
 * changing both. The helpers read and write 32-bit little-endian integers, fixed-width zero-padded
 * text and raw byte arrays.
 */
#include "devtools/musterreply.h"

#include <algorithm>
#include <cstdio>

namespace korv
{

namespace
{

// Little-endian: bytes 01 00 00 00 give 1.
std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void putLe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// Stops at the first zero byte or after size bytes, so a 12-byte name with no zero comes back
// whole.
std::string zeroText(const std::uint8_t* p, std::size_t size)
{
    const std::uint8_t* end = std::find(p, p + size, std::uint8_t(0));
    return std::string(reinterpret_cast<const char*>(p), std::size_t(end - p));
}

template <std::size_t N> std::array<std::uint8_t, N> bytes(const std::uint8_t* p)
{
    std::array<std::uint8_t, N> out{};
    std::copy(p, p + N, out.begin());
    return out;
}

} // namespace

std::optional<TMusterReply> DecodeMusterReply(const std::uint8_t* data, std::size_t size)
{
    // Only the length and the type byte are checked; bytes 0 to 3 are not read.
    if (!data || size != kMusterPacketSize || data[4] != kMusterReplyType)
        return std::nullopt;
    TMusterReply r;
    r.name = zeroText(data + 6, 12);
    r.mac = bytes<6>(data + 18);
    r.ip = bytes<4>(data + 24);
    r.mask = bytes<4>(data + 28);
    r.gateway = bytes<4>(data + 32);
    r.workMode = le32(data + 40);
    r.portCount = le32(data + 44);
    r.firmware = zeroText(data + 52, 24);
    // A count of 40 reads 32 entries. Entry i's address is at 88+4i and its port at 216+4i, so
    // entry 31 ends at byte 343, the last of the packet.
    const std::uint32_t n = std::min<std::uint32_t>(r.portCount, kMusterMaxPorts);
    r.ports.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        TMusterSerialPort p;
        p.ip = bytes<4>(data + 88 + 4 * i);
        p.port = le32(data + 216 + 4 * i);
        r.ports.push_back(p);
    }
    return r;
}

std::vector<std::uint8_t> EncodeMusterReply(const TMusterReply& reply)
{
    std::vector<std::uint8_t> b(kMusterPacketSize, 0);
    putLe32(b, 0, kMusterMarker);
    b[4] = kMusterReplyType;
    // Names longer than 12 bytes are cut. A name of exactly 12 bytes has no terminating zero,
    // which zeroText still reads back whole.
    std::copy_n(reply.name.begin(), std::min<std::size_t>(reply.name.size(), 12), b.begin() + 6);
    std::copy(reply.mac.begin(), reply.mac.end(), b.begin() + 18);
    std::copy(reply.ip.begin(), reply.ip.end(), b.begin() + 24);
    std::copy(reply.mask.begin(), reply.mask.end(), b.begin() + 28);
    std::copy(reply.gateway.begin(), reply.gateway.end(), b.begin() + 32);
    putLe32(b, 40, reply.workMode);
    // portCount is written unchanged, so a count of 5 with 2 ports decodes as 5 entries, the last
    // 3 zero.
    putLe32(b, 44, reply.portCount);
    std::copy_n(reply.firmware.begin(), std::min<std::size_t>(reply.firmware.size(), 24),
                b.begin() + 52);
    const std::size_t n = std::min<std::size_t>(reply.ports.size(), kMusterMaxPorts);
    for (std::size_t i = 0; i < n; ++i) {
        std::copy(reply.ports[i].ip.begin(), reply.ports[i].ip.end(), b.begin() + 88 + 4 * i);
        putLe32(b, 216 + 4 * i, reply.ports[i].port);
    }
    return b;
}

std::vector<std::uint8_t> MusterSearchRequest()
{
    // All zero, so the type byte equals kMusterRequestType.
    return std::vector<std::uint8_t>(kMusterPacketSize, 0);
}

std::string MusterIpText(const std::array<std::uint8_t, 4>& ip)
{
    char buf[20];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
    return buf;
}

std::string MusterMacText(const std::array<std::uint8_t, 6>& mac)
{
    char buf[24];
    // %2.2X pads each byte to two uppercase hex digits: 0x0A prints as "0A".
    std::snprintf(buf, sizeof buf, "%2.2X-%2.2X-%2.2X-%2.2X-%2.2X-%2.2X", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return buf;
}

const char* MusterWorkModeText(std::uint32_t mode)
{
    switch (mode) {
    case 1:
        return "Server";
    case 2:
        return "Client";
    case 3:
        return "UDP_BC";
    default:
        return "Unknown";
    }
}

} // namespace korv
