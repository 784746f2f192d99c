/*
 * Implements TEA encryption of one 64-bit block held as two 32-bit words, with chaining and byte
 * conversion around it, parsing of hex key words, and the answer to a base64 challenge. Words are
 * read from and written to bytes big-endian throughout. AnswerTeaChallenge decodes the challenge,
 * requires its first nine bytes to sum to zero mod 256, enciphers the first eight from a zero
 * chain, and base64-encodes the eight result bytes plus a ninth byte that makes their sum zero
 * again.
 */
#include "redirector/teaauth.h"

#include "redirector/base64.h"

#include <algorithm>
#include <cstring>

namespace korv
{

namespace
{

std::uint32_t wordAt(std::span<const std::uint8_t, 8> block, std::size_t offset)
{
    return (std::uint32_t{block[offset]} << 24) | (std::uint32_t{block[offset + 1]} << 16) |
           (std::uint32_t{block[offset + 2]} << 8) | std::uint32_t{block[offset + 3]};
}

} // namespace

void TeaContext::SetKey(std::uint32_t k0, std::uint32_t k1, std::uint32_t k2, std::uint32_t k3)
{
    m_key = {k0, k1, k2, k3};
}

void TeaContext::Encipher(std::uint32_t& y, std::uint32_t& z) const
{
    // 32 rounds; sum grows by m_delta before each round uses it, and all arithmetic wraps mod 2^32
    // as unsigned.
    std::uint32_t sum = 0;
    for (int round = 0; round < 32; ++round) {
        sum += m_delta;
        y += ((z << 4) + m_key[0]) ^ (z + sum) ^ ((z >> 5) + m_key[1]);
        z += ((y << 4) + m_key[2]) ^ (y + sum) ^ ((y >> 5) + m_key[3]);
    }
}

void TeaContext::ChainEncipher(std::uint32_t& y, std::uint32_t& z,
                               std::span<const std::uint8_t, 8> block) const
{
    // XOR with the previous chain value before enciphering is what links each block to all earlier
    // ones.
    XorBlock(y, z, block);
    Encipher(y, z);
}

void TeaContext::XorBlock(std::uint32_t& y, std::uint32_t& z,
                          std::span<const std::uint8_t, 8> block)
{
    y ^= wordAt(block, 0);
    z ^= wordAt(block, 4);
}

void TeaContext::WordsToBytes(std::uint32_t y, std::uint32_t z, std::span<std::uint8_t, 8> out)
{
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(y >> (24 - 8 * i));
        out[4 + i] = static_cast<std::uint8_t>(z >> (24 - 8 * i));
    }
}

std::optional<std::uint32_t> TeaKeyWordFromText(std::string_view text)
{
    constexpr std::string_view blanks = " \t";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return std::nullopt;
    // Blank text gives no value; otherwise spaces and tabs are trimmed from both ends, and at most
    // 8 hex digits fit in 32 bits, so " 1aF " gives 0x1AF and "123456789" is refused.
    text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
    if (text.size() > 8)
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
}

std::optional<std::array<char, kTeaAnswerLength>>
AnswerTeaChallenge(const std::array<std::uint32_t, 4>& key, std::span<const std::uint8_t> block)
{
    // Reads at most kTeaChallengeLength bytes and stops at the first NUL, so a NUL-terminated
    // buffer works.
    std::size_t length = std::min(block.size(), kTeaChallengeLength);
    const auto nul = std::find(block.begin(), block.begin() + length, std::uint8_t{0});
    length = static_cast<std::size_t>(nul - block.begin());

    const std::vector<std::uint8_t> challenge =
        Base64Decode({reinterpret_cast<const char*>(block.data()), length});
    // Nine bytes are needed: eight to encipher and a ninth that brings the sum to zero.
    if (challenge.size() < 9)
        return std::nullopt;
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < 9; ++i)
        sum += challenge[i];
    if (sum != 0)
        return std::nullopt;

    TeaContext tea;
    tea.SetKey(key);
    std::uint32_t y = 0;
    std::uint32_t z = 0;
    tea.ChainEncipher(y, z, std::span<const std::uint8_t, 8>(challenge.data(), 8));

    std::array<std::uint8_t, 9> reply{};
    TeaContext::WordsToBytes(y, z, std::span<std::uint8_t, 8>(reply.data(), 8));
    std::uint8_t replySum = 0;
    for (std::size_t i = 0; i < 8; ++i)
        replySum += reply[i];
    // For result bytes summing to 0x2C5, replySum is 0xC5 and reply[8] is 0x3B, so all nine bytes
    // sum to 0x300, which is zero mod 256.
    reply[8] = static_cast<std::uint8_t>(0 - replySum);

    const std::string text = Base64Encode(reply);
    std::array<char, kTeaAnswerLength> answer{};
    std::memcpy(answer.data(), text.data(), answer.size());
    return answer;
}

} // namespace korv
