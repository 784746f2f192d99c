// libFuzzer target: the Base64 decoder on arbitrary text, and the TEA
// challenge answer on arbitrary first blocks.

#include "redirector/base64.h"
#include "redirector/teaauth.h"

#include <cstdlib>
#include <string_view>

using namespace korv;

namespace
{

// Aborting turns a broken property into a crash that libFuzzer records with its input.
void check(bool ok)
{
    if (!ok)
        std::abort();
}

// The standard Base64 alphabet without '='; the count of these characters fixes the expected
// decoded length.
bool inAlphabet(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t alphabet = 0;
    for (const char c : text)
        alphabet += inAlphabet(static_cast<unsigned char>(c));

    const std::vector<std::uint8_t> decoded = Base64Decode(text);
    // Requires characters outside the alphabet to be ignored and an incomplete group to give
    // nothing: 10 alphabet characters decode to 10 / 4 * 3 = 6 bytes.
    check(decoded.size() == alphabet / 4 * 3);
    const std::string encoded = Base64Encode(decoded);
    // The decoded length is always a multiple of 3, so the encoding needs no padding.
    check(encoded.size() == decoded.size() / 3 * 4);
    check(Base64Decode(encoded) == decoded);

    // The fuzz input is the challenge under a fixed key; any input may be refused.
    const auto answer =
        AnswerTeaChallenge({0x7A31C9E4, 0xB05D2F68, 0x4E9A13C7, 0xD2680B5F}, {data, size});
    if (answer) {
        const auto reply = Base64Decode({answer->data(), answer->size()});
        // An accepted answer decodes to nine bytes whose uint8_t sum wraps to zero.
        check(reply.size() == 9);
        std::uint8_t sum = 0;
        for (const auto b : reply)
            sum += b;
        check(sum == 0);
    }
    return 0;
}
