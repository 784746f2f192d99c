#pragma once

#include "redirector/searchprotocol.h"

#include <QHostAddress>
#include <QString>

#include <array>
#include <cstdint>
#include <span>

namespace korv
{

// One device's answer to the search: the 48 reply bytes and their fields.
class TSearchReply
{
public:
    using Bytes = std::array<std::uint8_t, searchprotocol::kPacketSize>;

    TSearchReply() = default;
    explicit TSearchReply(const Bytes& bytes) : m_bytes(bytes) {}

    // True for a datagram of exactly 48 bytes whose bytes 40-47 are the
    // TEA-CBC chain value of bytes 0-39 under the search key.
    static bool IsAuthentic(std::span<const std::uint8_t> datagram);
    // The tag a device puts into bytes 40-47 for the first 40 bytes.
    static std::array<std::uint8_t, 8> Tag(std::span<const std::uint8_t, 40> tagged);

    const Bytes& bytes() const { return m_bytes; }
    std::span<const std::uint8_t, 6> mac() const
    {
        return std::span<const std::uint8_t, 6>(m_bytes.data() + searchprotocol::kMacOffset, 6);
    }
    // "02:00:00:12:3A:BC"
    QString macText() const;
    QHostAddress address() const { return addressAt(searchprotocol::kAddressOffset); }
    QHostAddress mask() const { return addressAt(searchprotocol::kMaskOffset); }
    QHostAddress range() const { return addressAt(searchprotocol::kRangeOffset); }
    QHostAddress rmask() const { return addressAt(searchprotocol::kRmaskOffset); }
    QHostAddress gateway() const { return addressAt(searchprotocol::kGatewayOffset); }
    std::uint16_t dataPort() const;
    bool teaEnabled() const { return flags() & searchprotocol::kFlagTea; }
    bool nvtEnabled() const { return flags() & searchprotocol::kFlagNvt; }
    bool tcpSetupEnabled() const { return flags() & searchprotocol::kFlagTcpSetup; }

private:
    std::uint8_t flags() const { return m_bytes[searchprotocol::kFlagsOffset]; }
    QHostAddress addressAt(std::size_t offset) const;

    Bytes m_bytes{};
};

} // namespace korv
