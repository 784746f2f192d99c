/*
 * Base64 with the standard alphabet: the encoder indexes kAlphabet with 6-bit slices of each
 * 24-bit group, and the decoder maps characters back through sextet() and packs every four values
 * into three bytes.
 */
#include "redirector/base64.h"

namespace korv
{

namespace
{

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    // The decoder skips any character given -1.
    return -1;
}

} // namespace

std::vector<std::uint8_t> Base64Decode(std::string_view text)
{
    std::vector<std::uint8_t> out;
    // A size estimate; skipped characters only leave spare capacity.
    out.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    int have = 0;
    for (const char ch : text) {
        const int v = sextet(static_cast<unsigned char>(ch));
        if (v < 0)
            continue;
        // After four characters the group holds 24 bits: "TWFu" gives 19, 22, 5, 46, that is
        // 0x4D616E, the bytes 'M', 'a', 'n'.
        group = (group << 6) | static_cast<std::uint32_t>(v);
        if (++have == 4) {
            out.push_back(static_cast<std::uint8_t>(group >> 16));
            out.push_back(static_cast<std::uint8_t>(group >> 8));
            out.push_back(static_cast<std::uint8_t>(group));
            group = 0;
            have = 0;
        }
    }
    return out;
}

std::string Base64Encode(std::span<const std::uint8_t> bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t g =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kAlphabet[(g >> 18) & 63];
        out += kAlphabet[(g >> 12) & 63];
        out += kAlphabet[(g >> 6) & 63];
        out += kAlphabet[g & 63];
    }
    // One or two bytes are left over; for example a single 0x4D gives "TQ==".
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t g = std::uint32_t{bytes[i]} << 16;
        if (rest == 2)
            g |= std::uint32_t{bytes[i + 1]} << 8;
        out += kAlphabet[(g >> 18) & 63];
        out += kAlphabet[(g >> 12) & 63];
        out += rest == 2 ? kAlphabet[(g >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

} // namespace korv
