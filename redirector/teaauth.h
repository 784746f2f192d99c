#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace korv
{

// TEA (64-bit block, 128-bit key, 32 rounds), encipher direction only.
// Blocks are two 32-bit words y, z taken from 8 bytes big-endian.
// One context per use: the challenge answer and the device search each own
// one, so neither overwrites the other's key.
class TeaContext
{
public:
    static constexpr std::uint32_t kDelta = 0x9E3779B9;

    void SetKey(std::uint32_t k0, std::uint32_t k1, std::uint32_t k2, std::uint32_t k3);
    void SetKey(const std::array<std::uint32_t, 4>& key) { SetKey(key[0], key[1], key[2], key[3]); }

    void Encipher(std::uint32_t& y, std::uint32_t& z) const;
    // One step of a TEA-CBC chain: XorBlock, then Encipher. A chain starts
    // from y = z = 0.
    void ChainEncipher(std::uint32_t& y, std::uint32_t& z,
                       std::span<const std::uint8_t, 8> block) const;

    static void XorBlock(std::uint32_t& y, std::uint32_t& z,
                         std::span<const std::uint8_t, 8> block);
    static void WordsToBytes(std::uint32_t y, std::uint32_t z, std::span<std::uint8_t, 8> out);

private:
    std::array<std::uint32_t, 4> m_key{};
    std::uint32_t m_delta = kDelta;
};

// A key word as typed into a key edit: 1 to 8 hexadecimal digits without
// prefix (blanks around are ignored). nullopt when it is not such a number.
std::optional<std::uint32_t> TeaKeyWordFromText(std::string_view text);

inline constexpr std::string_view kTeaCrcErrorText = "Input TEA string CRC error";
inline constexpr std::size_t kTeaChallengeLength = 12;
inline constexpr std::size_t kTeaAnswerLength = 12;

// Answers the challenge in the first data block of a connection: the first
// 12 characters (a NUL ends them early) are Base64 of 9 bytes that sum to 0
// modulo 256. Returns the 12 Base64 characters to send, or nullopt when the
// check fails (log kTeaCrcErrorText and send nothing). A text that decodes to
// fewer than 9 bytes fails the check.
std::optional<std::array<char, kTeaAnswerLength>>
AnswerTeaChallenge(const std::array<std::uint32_t, 4>& key, std::span<const std::uint8_t> block);

} // namespace korv
