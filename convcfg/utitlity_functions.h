#pragma once

#include <QHostAddress>
#include <QString>

#include <array>
#include <optional>

class QUdpSocket;

namespace korv
{

struct Device_Packet;

using Four_Bytes = std::array<quint8, 4>;

// Two upper-case hex digits ("0A", "FF").
QString Byte_To_Hex(quint8 value);

// Signed 32-bit number, first byte most significant (80 00 00 00 -> -2147483648).
qint32 Bytes_To_Long(const Four_Bytes& bytes);
// The inverse: most significant byte first (1 -> 00 00 00 01).
Four_Bytes Long_To_Bytes(qint32 value);

// One step of the mask walk over a byte, most significant bit first. `zeroSeen` carries
// over between the bytes; returns false when a 1 bit follows a 0 bit.
bool Check_Mask_Byte(quint8 maskByte, bool& zeroSeen);
// True when the 32 bits are contiguous ones followed by zeros (0.0.0.0 and
// 255.255.255.255 included).
bool Check_Subnet_Mask(const Four_Bytes& mask);

enum class IP_Mask_Result { Valid, Host_All_Zero, Host_All_One };
// The address / mask check without its message box (Check_IP_Mask_Combination in
// convcfg/ui shows it): host bits all 0, all 1, or neither.
IP_Mask_Result Classify_IP_Mask_Combination(const Four_Bytes& address, const Four_Bytes& mask);
// The message text of a failed combination (empty for Valid) and the common title.
QString IP_Mask_Message(IP_Mask_Result result);
inline constexpr const char* kIPMaskTitle = "Error:- Invalid Device IP/Subnet Mask Combination";

// Hands the 55 bytes of `packet` to `socket` as one datagram. Returns false when the
// socket did not take the whole datagram.
bool Send_Packet(const Device_Packet& packet, QUdpSocket& socket, const QHostAddress& host,
                 quint16 port);

// The leading number of a text, as the fields use it: blanks are skipped, then an optional
// sign, digits, an optional fraction and exponent; no number gives 0 ("12ab" -> 12,
// "" -> 0, " 7" -> 7).
double Number_Value(const QString& text);
// True when the whole text (blanks at both ends allowed) is one decimal number; an empty
// text is not numeric.
bool Is_Numeric(const QString& text);
// A numeric text rounded to the nearest whole number (halves to even) as a signed 32-bit
// value; nullopt when the text is not numeric or the result does not fit.
std::optional<qint32> Text_To_Long(const QString& text);
// Number_Value limited to 0..255, as an address part or a one-byte field is stored.
quint8 Text_To_Byte(const QString& text);
// The four parts of an address box as bytes (Text_To_Byte each).
Four_Bytes Parts_To_Bytes(const std::array<QString, 4>& parts);

// The check made when one part of an address box loses the focus: the part is valid when
// its value (Number_Value, empty = 0) lies in [low, high]; otherwise the message is the
// part's text followed by fixedText, and the part is then set to replacement.
struct TIPPartRule {
    int low;
    int high;
    const char* fixedText;
    const char* title;
    const char* replacement;
};
// The check without its message box (Check_IP_Part in convcfg/ui shows it).
bool IP_Part_Valid(const QString& partText, const TIPPartRule& rule);
// Rules of the four parts of a device address (first 1..223 else "223", others 0..255
// else "255"); the search address of the device list uses them too.
const std::array<TIPPartRule, 4>& Device_IP_Rules();

} // namespace korv
