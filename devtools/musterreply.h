#pragma once

// The device detector's 344-byte UDP datagram (search request and device
// reply). Pure code: no Qt, so the fuzz target builds without it.
//
// Layout (integers 32-bit little-endian, addresses first octet first):
//   0 marker, 4 type (0 request, 2 reply), 6 name[12], 18 MAC[6], 24 IP,
//   28 mask, 32 gateway, 40 work mode, 44 port count, 52 firmware[24],
//   88 port IPs[32], 216 port numbers[32].

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korv
{

inline constexpr std::size_t kMusterPacketSize = 344;
inline constexpr std::uint8_t kMusterRequestType = 0;
inline constexpr std::uint8_t kMusterReplyType = 2;
inline constexpr std::uint32_t kMusterMarker = 123456789;
inline constexpr int kMusterMaxPorts = 32;
inline constexpr int kMusterDefaultPort = 6799;

struct TMusterSerialPort {
    std::array<std::uint8_t, 4> ip{};
    std::uint32_t port = 0;
};

struct TMusterReply {
    std::string name; // up to the first zero byte, at most 12 bytes
    std::array<std::uint8_t, 6> mac{};
    std::array<std::uint8_t, 4> ip{};
    std::array<std::uint8_t, 4> mask{};
    std::array<std::uint8_t, 4> gateway{};
    std::uint32_t workMode = 0;
    std::uint32_t portCount = 0; // as sent, may exceed 32
    std::string firmware;        // up to the first zero byte, at most 24 bytes
    // min(portCount, 32) entries: the tables hold 32, so a larger count takes
    // the 32 that exist rather than reading past the datagram.
    std::vector<TMusterSerialPort> ports;
};

// A reply when data is exactly 344 bytes with type byte 2; otherwise none.
std::optional<TMusterReply> DecodeMusterReply(const std::uint8_t* data, std::size_t size);

// The 344 bytes of a reply (marker and type set; ports beyond 32 dropped,
// portCount written as given). Used by the device simulator and tests.
std::vector<std::uint8_t> EncodeMusterReply(const TMusterReply& reply);

// The search request: 344 zero bytes.
std::vector<std::uint8_t> MusterSearchRequest();

// "%u.%u.%u.%u"
std::string MusterIpText(const std::array<std::uint8_t, 4>& ip);
// "%2.2X-%2.2X-%2.2X-%2.2X-%2.2X-%2.2X"
std::string MusterMacText(const std::array<std::uint8_t, 6>& mac);
// 1 "Server", 2 "Client", 3 "UDP_BC", else "Unknown".
const char* MusterWorkModeText(std::uint32_t mode);

} // namespace korv
