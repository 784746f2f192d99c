/*
 * Checks the TEA primitives, the challenge answer built on them, and the Base64 helpers that carry
 * it. TeaContext enciphers a pair of 32-bit words under a four-word key, and ChainEncipher folds
 * 8-byte blocks into a running pair. AnswerTeaChallenge decodes the first 12 Base64 characters
 * into nine bytes and refuses them unless they sum to zero. It then enciphers the first eight and
 * returns the Base64 of nine bytes that again sum to zero. The expected values are fixed vectors,
 * so a change to rounds, byte order or alphabet shows up here.
 */
#include "redirector/teaauth.h"

#include "redirector/base64.h"

#include <gtest/gtest.h>

#include <string>

using namespace korv;

namespace
{

const std::array<std::uint32_t, 4> kDefaultKey = {0x7A31C9E4, 0xB05D2F68, 0x4E9A13C7, 0xD2680B5F};

std::span<const std::uint8_t> bytesOf(const std::string& s)
{
    // Views the string's bytes without copying, so the string must outlive the span.
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string answerText(const std::string& block)
{
    const auto answer = AnswerTeaChallenge(kDefaultKey, bytesOf(block));
    return answer ? std::string(answer->data(), answer->size()) : std::string("<none>");
}

struct EncipherCase {
    std::array<std::uint32_t, 4> key;
    std::uint32_t y, z;
    std::uint32_t ey, ez;
};

TEST(TeaContext, EncipherMatchesReferenceVectors)
{
    const EncipherCase cases[] = {
        {{0, 0, 0, 0}, 0, 0, 0x41EA3A0A, 0x94BAA940},
        {kDefaultKey, 0x01234567, 0x89ABCDEF, 0xB936ECB0, 0x134A9FB5},
        {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
         0xFFFFFFFF,
         0xFFFFFFFF,
         0x319BBEFB,
         0x016ABDB2},
    };
    for (const auto& c : cases) {
        // Each case uses a fresh context, so no key or state carries over from the previous case.
        TeaContext tea;
        tea.SetKey(c.key);
        std::uint32_t y = c.y, z = c.z;
        tea.Encipher(y, z);
        EXPECT_EQ(y, c.ey);
        EXPECT_EQ(z, c.ez);
    }
}

TEST(TeaContext, ChainOfBlocksIsCbcWithZeroStart)
{
    TeaContext tea;
    tea.SetKey(kDefaultKey);
    const std::uint8_t data[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    std::uint32_t y = 0, z = 0;
    // The running pair starts at zero, so the first block is mixed with zero words and the second
    // with the first block's result. The final pair therefore depends on both blocks.
    tea.ChainEncipher(y, z, std::span<const std::uint8_t, 8>(data, 8));
    tea.ChainEncipher(y, z, std::span<const std::uint8_t, 8>(data + 8, 8));
    EXPECT_EQ(y, 0xFC8EA202u);
    EXPECT_EQ(z, 0x7915A653u);

    // A tag check: xor with the expected chain value gives zero words.
    std::uint8_t tag[8];
    // Words are written big-endian, y first: 0xFC8EA202 gives tag[0] = 0xFC, and z = 0x7915A653
    // gives tag[7] = 0x53.
    TeaContext::WordsToBytes(y, z, tag);
    EXPECT_EQ(tag[0], 0xFC);
    EXPECT_EQ(tag[7], 0x53);
    // Xoring the pair with its own bytes leaves zero words. This is how a received tag is compared
    // against the computed chain value.
    TeaContext::XorBlock(y, z, tag);
    EXPECT_EQ(y, 0u);
    EXPECT_EQ(z, 0u);
}

TEST(TeaContext, KeyWordFromText)
{
    // Accepted input is one to eight hex digits in either case, with surrounding spaces trimmed.
    // Empty or blank text, a 0x prefix, nine digits, a non-hex character, a sign or an inner space
    // all give nullopt.
    const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
        {"7A31C9E4", 0x7A31C9E4}, {"b05d2f68", 0xB05D2F68},
        {"FFFFFFFF", 0xFFFFFFFF}, {"12", 0x12},
        {" 12 ", 0x12},           {"0", 0},
        {"", std::nullopt},       {"   ", std::nullopt},
        {"0x12", std::nullopt},   {"123456789", std::nullopt},
        {"G1", std::nullopt},     {"-1", std::nullopt},
        {"1 2", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(TeaKeyWordFromText(text), expected) << '"' << text << '"';
}

// Challenge 10 20 30 40 50 60 70 80 + check byte, answered under the default
// key (reference values from an independent implementation).
const std::string kChallenge = "ECAwQFBgcIDA";
const std::string kAnswer = "2cavijpe/xh5";

TEST(TeaChallenge, Answers)
{
    // Only the first 12 characters are decoded, which is nine bytes. Anything after them is
    // ignored, even a NUL. A NUL, space or padding inside those 12 characters leaves fewer than
    // nine bytes, so the answer is refused.
    const std::pair<std::string, std::string> cases[] = {
        {kChallenge, kAnswer},
        // Only the first 12 characters count; the rest goes with the block.
        {kChallenge + "ABCDEFGH", kAnswer},
        {kChallenge + std::string(88, 'x'), kAnswer},
        {kChallenge + std::string("\0zz", 3), kAnswer},
        // Checksum 1 instead of 0.
        {"ECAwQFBgcIDB", "<none>"},
        // Too short to hold nine bytes.
        {"", "<none>"},
        {"ECAwQ", "<none>"},
        {"ECAwQFBgcID", "<none>"},
        // A NUL ends the text early, whatever follows.
        {std::string("ECAwQFBg\0cIDA", 13), "<none>"},
        // Characters outside the alphabet are walked but give no bits.
        {"ECAw QFBgcIDA", "<none>"},
        {"ECAwQFBgcI==", "<none>"},
    };
    for (const auto& [block, expected] : cases)
        EXPECT_EQ(answerText(block), expected) << '"' << block << '"';
}

TEST(TeaChallenge, AnswerIsEncipheredChallengeWithZeroSum)
{
    const std::array<std::uint32_t, 4> keys[] = {
        kDefaultKey, {0, 0, 0, 0}, {0xFFFFFFFF, 1, 0x80000000, 0x12345678}};
    // Each challenge sums to zero modulo 256. For example, eight 0xFF bytes total 0x7F8, and
    // adding 0x08 gives 0x800, whose low byte is 0. Likewise 1+2+…+8 = 0x24, and adding 0xDC gives
    // 0x100.
    const std::uint8_t challenges[][9] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x08},
        {1, 2, 3, 4, 5, 6, 7, 8, 0xDC},
    };
    for (const auto& key : keys) {
        TeaContext tea;
        tea.SetKey(key);
        for (const auto& c : challenges) {
            // Nine bytes encode to exactly 12 characters, the length AnswerTeaChallenge reads.
            const std::string text = Base64Encode(c);
            const auto answer = AnswerTeaChallenge(key, bytesOf(text));
            ASSERT_TRUE(answer) << text;
            const auto reply = Base64Decode({answer->data(), answer->size()});
            ASSERT_EQ(reply.size(), 9u);
            std::uint8_t sum = 0;
            for (const auto b : reply)
                sum += b;
            EXPECT_EQ(sum, 0);

            // The words are rebuilt big-endian from the first eight challenge bytes. The answer's
            // first eight bytes must equal their direct encipherment under the same key.
            std::uint32_t y = (std::uint32_t{c[0]} << 24) | (c[1] << 16) | (c[2] << 8) | c[3];
            std::uint32_t z = (std::uint32_t{c[4]} << 24) | (c[5] << 16) | (c[6] << 8) | c[7];
            tea.Encipher(y, z);
            std::uint8_t expected[8];
            TeaContext::WordsToBytes(y, z, expected);
            EXPECT_TRUE(std::equal(expected, expected + 8, reply.begin())) << text;
        }
    }
}

TEST(Base64, Decode)
{
    // Whitespace, NUL and bytes outside the alphabet are skipped, and only complete groups of four
    // characters yield bytes. So "QUJ" and "QQ==" give nothing, and "QUJDRA==" gives only ABC.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"QUJD", "ABC"},
        {"QUJDREVG", "ABCDEF"},
        {"Q U\r\nJ D", "ABC"},
        {"QUJ", ""},
        {"QQ==", ""},
        {"QUJDRA==", "ABC"},
        {"////", "\xFF\xFF\xFF"},
        {"+/+/", "\xFB\xFF\xBF"},
        {std::string("QU\0JD", 5), "ABC"},
        {"\x80\xFFQUJD", "ABC"},
    };
    for (const auto& [text, expected] : cases) {
        const auto out = Base64Decode(text);
        EXPECT_EQ(std::string(out.begin(), out.end()), expected) << '"' << text << '"';
    }
}

TEST(Base64, Encode)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},        {"A", "QQ=="},          {"AB", "QUI="},
        {"ABC", "QUJD"}, {"ABCDEF", "QUJDREVG"}, {"\xFF\xFF\xFF", "////"},
    };
    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ(Base64Encode(bytesOf(bytes)), expected) << '"' << bytes << '"';
}

TEST(Base64, RoundTripOfEveryByteValue)
{
    // 255 × 3 = 765 bytes, a multiple of three, so the encoding needs no padding. Since 7 is odd,
    // i*7 modulo 256 reaches every byte value in each run of 256 indices, and the i/256 term
    // shifts each pass.
    std::vector<std::uint8_t> all(255 * 3);
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
}

} // namespace
