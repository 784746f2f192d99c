#pragma once

// Wire constants of the redirector's UDP device search, shared by the
// redirector and the device simulator. Header-only, no dependencies.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korv
{

namespace searchprotocol
{

inline constexpr std::uint16_t kSearchPort = 9999;
// The search socket binds kSearchPort, else the next lower ports down to 9900.
inline constexpr int kBindAttempts = 100;
// Request and reply are both exactly this long.
inline constexpr std::size_t kPacketSize = 48;

inline constexpr std::string_view kRequestText = "IIIIMMMMFFFFWWWWUC12345678";
// "(c)" and the 13-character maker domain.
inline constexpr std::string_view kRequestTag = "(c)brantel.local";
static_assert(6 + kRequestText.size() + kRequestTag.size() == kPacketSize);

// The TEA key the devices tag their replies with (words k0..k3).
inline constexpr std::array<std::uint32_t, 4> kSearchKey = {0x5A17C3E9, 0x0B8D4F62, 0xC3E1A975,
                                                            0x6F2B8D14};

// Reply layout: byte offsets of the fields.
inline constexpr std::size_t kMacOffset = 0;
inline constexpr std::size_t kAddressOffset = 6;
inline constexpr std::size_t kMaskOffset = 10;
inline constexpr std::size_t kRangeOffset = 14;
inline constexpr std::size_t kRmaskOffset = 18;
inline constexpr std::size_t kGatewayOffset = 24;
inline constexpr std::size_t kFlagsOffset = 28;
inline constexpr std::size_t kDataPortOffset = 30; // big-endian
inline constexpr std::size_t kTaggedLength = 40;   // bytes covered by the tag
inline constexpr std::size_t kTagOffset = 40;      // chain value, two big-endian words

inline constexpr std::uint8_t kFlagTea = 0x01;
inline constexpr std::uint8_t kFlagNvt = 0x02;
inline constexpr std::uint8_t kFlagTcpSetup = 0x04;

constexpr std::array<std::uint8_t, kPacketSize> searchRequest()
{
    std::array<std::uint8_t, kPacketSize> request{};
    std::size_t at = 0;
    for (int i = 0; i < 6; ++i)
        request[at++] = 0xFF;
    for (const char c : kRequestText)
        request[at++] = std::uint8_t(c);
    for (const char c : kRequestTag)
        request[at++] = std::uint8_t(c);
    return request;
}

} // namespace searchprotocol

} // namespace korv
