/*
 * Checks and builds the 8-byte tag of a 48-byte search reply, and decodes the reply's fields. The
 * tag is a CBC-style chain: starting from two zero words, each 8-byte block of the first 40 bytes
 * is XORed into the chain value, which is then TEA-enciphered under the search key. IsAuthentic
 * recomputes that chain and XORs the received tag into it, so a match shows as both words being
 * zero. Tag returns the same chain value as big-endian bytes.
 */
#include "redirector/searchreply.h"

#include "redirector/teaauth.h"

#include <QStringList>

namespace korv
{

namespace
{

// The chain value over the tagged bytes, with the search key.
void chain(std::span<const std::uint8_t, 40> tagged, std::uint32_t& y, std::uint32_t& z)
{
    TeaContext tea;
    tea.SetKey(searchprotocol::kSearchKey);
    y = z = 0;
    // Five steps of 8 bytes each cover the 40 tagged bytes.
    for (std::size_t at = 0; at < tagged.size(); at += 8)
        tea.ChainEncipher(y, z, std::span<const std::uint8_t, 8>(tagged.data() + at, 8));
}

} // namespace

bool TSearchReply::IsAuthentic(std::span<const std::uint8_t> datagram)
{
    if (datagram.size() != searchprotocol::kPacketSize)
        return false;
    std::uint32_t y, z;
    chain(datagram.first<40>(), y, z);
    TeaContext::XorBlock(
        y, z, std::span<const std::uint8_t, 8>(datagram.data() + searchprotocol::kTagOffset, 8));
    return y == 0 && z == 0;
}

std::array<std::uint8_t, 8> TSearchReply::Tag(std::span<const std::uint8_t, 40> tagged)
{
    std::uint32_t y, z;
    chain(tagged, y, z);
    std::array<std::uint8_t, 8> tag{};
    TeaContext::WordsToBytes(y, z, tag);
    return tag;
}

QString TSearchReply::macText() const
{
    QStringList parts;
    for (const std::uint8_t b : mac())
        parts << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(QLatin1Char(':'));
}

std::uint16_t TSearchReply::dataPort() const
{
    // Big-endian: bytes 0x12, 0x34 at offsets 30 and 31 give port 0x1234 (4660).
    return std::uint16_t(m_bytes[searchprotocol::kDataPortOffset] << 8 |
                         m_bytes[searchprotocol::kDataPortOffset + 1]);
}

QHostAddress TSearchReply::addressAt(std::size_t offset) const
{
    return QHostAddress(std::uint32_t(m_bytes[offset]) << 24 |
                        std::uint32_t(m_bytes[offset + 1]) << 16 |
                        std::uint32_t(m_bytes[offset + 2]) << 8 | m_bytes[offset + 3]);
}

} // namespace korv
