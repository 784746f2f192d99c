/*
 * Byte, number and address helpers shared by the forms: conversions between four bytes and a
 * 32-bit value, subnet mask and address/mask checks, datagram sending, and reading numbers out of
 * typed text. Number_Value, Is_Numeric and Text_To_Long all rest on leadingNumber, a scanner that
 * copies the recognised number into a plain string with '.' as the point and hands it to strtod.
 * The address part rules are one static table shared by reference.
 */
#include "convcfg/utitlity_functions.h"

#include "convcfg/telvar_2p.h"

#include <QUdpSocket>

#include <cmath>
#include <cstdlib>
#include <string>

namespace korv
{

QString Byte_To_Hex(quint8 value)
{
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

qint32 Bytes_To_Long(const Four_Bytes& bytes)
{
    // Built in unsigned arithmetic so shifting a byte into the top bit is well defined; the cast
    // then yields the two's-complement value.
    const quint32 u = (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) |
                      (quint32(bytes[2]) << 8) | quint32(bytes[3]);
    return static_cast<qint32>(u);
}

Four_Bytes Long_To_Bytes(qint32 value)
{
    const auto u = static_cast<quint32>(value);
    return {quint8(u >> 24), quint8(u >> 16), quint8(u >> 8), quint8(u)};
}

bool Check_Mask_Byte(quint8 maskByte, bool& zeroSeen)
{
    for (int bit = 7; bit >= 0; --bit) {
        const bool one = (maskByte >> bit) & 1;
        if (!one)
            zeroSeen = true;
        else if (zeroSeen)
            return false;
    }
    return true;
}

bool Check_Subnet_Mask(const Four_Bytes& mask)
{
    bool zeroSeen = false;
    for (quint8 b : mask) {
        if (!Check_Mask_Byte(b, zeroSeen))
            return false;
    }
    return true;
}

IP_Mask_Result Classify_IP_Mask_Combination(const Four_Bytes& address, const Four_Bytes& mask)
{
    Four_Bytes hostMask{};
    Four_Bytes host{};
    for (int i = 0; i < 4; ++i) {
        hostMask[i] = quint8(~mask[i]);
        host[i] = address[i] & hostMask[i];
    }
    if (Bytes_To_Long(host) == 0)
        return IP_Mask_Result::Host_All_Zero;
    if (host == hostMask)
        return IP_Mask_Result::Host_All_One;
    return IP_Mask_Result::Valid;
}

QString IP_Mask_Message(IP_Mask_Result result)
{
    switch (result) {
    case IP_Mask_Result::Host_All_Zero:
        return QStringLiteral(
            "The combination of Device IP address and subnet mask is invalid. All of the bits "
            "in host address portion of the IP address are set to 0. Please enter a valid "
            "combination of Device IP address and Subnet Mask");
    case IP_Mask_Result::Host_All_One:
        return QStringLiteral(
            "The combination of Device IP address and subnet mask is invalid. All of the bits "
            "in host address portion of the IP address are set to 1. Please enter a valid "
            "combination of Device IP address and Subnet Mask");
    case IP_Mask_Result::Valid:
        break;
    }
    // Valid has no message and gets an empty string.
    return {};
}

bool Send_Packet(const Device_Packet& packet, QUdpSocket& socket, const QHostAddress& host,
                 quint16 port)
{
    const QByteArray bytes = packet.encode();
    // writeDatagram returns -1 on error, which never equals the size, so that also gives false.
    return socket.writeDatagram(bytes, host, port) == bytes.size();
}

namespace
{

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// Collects the leading number of `text` (blanks skipped) in C locale form.
// `consumedAll` tells whether nothing but blanks follows it.
std::string leadingNumber(const QString& text, bool& consumedAll, bool& hasDigits)
{
    std::string out;
    hasDigits = false;
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto skipBlanks = [&] {
        while (i < n && isBlank(text[i]))
            ++i;
    };
    auto digits = [&] {
        bool any = false;
        // Blanks are skipped between digits too, so "1 2" yields "12"; Is_Numeric rejects inner
        // blanks itself for that reason.
        for (skipBlanks(); i < n && text[i] >= u'0' && text[i] <= u'9'; skipBlanks()) {
            out.push_back(char(text[i].unicode()));
            ++i;
            any = true;
        }
        return any;
    };
    skipBlanks();
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        out.push_back(char(text[i++].unicode()));
    hasDigits = digits();
    // A fraction with no integer digits still counts ("." followed by 5 gives 0.5), while a lone
    // point or sign leaves hasDigits false.
    if (i < n && text[i] == u'.') {
        out.push_back('.');
        ++i;
        hasDigits = digits() || hasDigits;
    }
    // The exponent is kept only when digits follow: for "2e" or "2e+" the output is cut back to
    // "2" and i returns to the 'e', so consumedAll ends false.
    if (hasDigits && i < n && (text[i] == u'e' || text[i] == u'E')) {
        const qsizetype mark = i;
        const std::size_t outMark = out.size();
        out.push_back('e');
        ++i;
        if (i < n && (text[i] == u'+' || text[i] == u'-'))
            out.push_back(char(text[i++].unicode()));
        if (!digits()) {
            i = mark;
            out.resize(outMark);
        }
    }
    skipBlanks();
    consumedAll = i == n;
    return out;
}

} // namespace

double Number_Value(const QString& text)
{
    bool all = false;
    bool digits = false;
    const std::string number = leadingNumber(text, all, digits);
    // No digits at all gives 0 without calling strtod.
    if (!digits)
        return 0.0;
    const double v = std::strtod(number.c_str(), nullptr);
    // Overflow such as "1e999" makes strtod return infinity, which is turned into 0 here.
    return std::isfinite(v) ? v : 0.0;
}

bool Is_Numeric(const QString& text)
{
    // Blanks inside the number make it a different text than typed: not numeric.
    const QString trimmed = text.trimmed();
    // Checked on the trimmed text, so only blanks between characters fail here; leading and
    // trailing ones are allowed.
    for (QChar c : trimmed) {
        if (isBlank(c))
            return false;
    }
    bool all = false;
    bool digits = false;
    leadingNumber(trimmed, all, digits);
    return digits && all;
}

std::optional<qint32> Text_To_Long(const QString& text)
{
    if (!Is_Numeric(text))
        return std::nullopt;
    // nearbyint follows the current rounding mode, by default to nearest with halves to even:
    // "2.5" gives 2, "3.5" gives 4.
    const double rounded = std::nearbyint(Number_Value(text));
    if (rounded < -2147483648.0 || rounded > 2147483647.0)
        return std::nullopt;
    return static_cast<qint32>(rounded);
}

quint8 Text_To_Byte(const QString& text)
{
    // Fractions are cut off by the cast: "12.9" gives 12, "-3" gives 0, "300" gives 255, and text
    // like "7x" is read as its leading 7.
    const double v = Number_Value(text);
    if (v <= 0)
        return 0;
    if (v >= 255)
        return 255;
    return static_cast<quint8>(v);
}

Four_Bytes Parts_To_Bytes(const std::array<QString, 4>& parts)
{
    Four_Bytes out{};
    for (int i = 0; i < 4; ++i)
        out[i] = Text_To_Byte(parts[i]);
    return out;
}

bool IP_Part_Valid(const QString& partText, const TIPPartRule& rule)
{
    const double v = Number_Value(partText);
    // An empty part reads as 0, so it fails the first part's 1..223 rule and passes the other
    // three.
    return v >= rule.low && v <= rule.high;
}

const std::array<TIPPartRule, 4>& Device_IP_Rules()
{
    // A function-local static, built on the first call and returned by reference, so every caller
    // shares one table.
    static const std::array<TIPPartRule, 4> rules{{
        {1, 223,
         " is not a valid entry. Please specify a value between 1 to 223 for FIRST byte of "
         "Device IP address.",
         "Error:- Invalid Device IP Byte 1", "223"},
        {0, 255,
         " is not a valid entry. Please specify a value between 0 to 255 for SECOND byte of "
         "Device IP address.",
         "Error:- Invalid Device IP Byte 2", "255"},
        {0, 255,
         " is not a valid entry. Please specify a value between 0 to 255 for THIRD byte of "
         "Device IP address.",
         "Error:- Invalid Device IP Byte 3", "255"},
        {0, 255,
         " is not a valid entry. Please specify a value between 0 to 255 for FOURTH byte of "
         "Device IP address.",
         "Error:- Invalid Device IP Byte 4", "255"},
    }};
    return rules;
}

} // namespace korv
