#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace korv
{

// Commands the redirector sends to a device: RFC 2217 COM-PORT-OPTION (44)
// sub-negotiations for the line settings, vendor I/O sub-negotiations of the
// same shape, and the keep-connection IAC NOP. They follow the 10-byte
// template FF FA 2C 01 00 FF F0 00 FF F0. A value byte 0xFF is sent doubled,
// as Telnet requires inside a sub-negotiation; unescaped, a device would take
// IAC IAC as a data 0xFF and keep reading the following data as part of the
// command.

inline constexpr std::uint8_t kComPortOption = 44;

// COM-PORT-OPTION sub-option codes sent by the redirector.
enum TComPortCode : std::uint8_t {
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
    kSetControl = 5,
    kIoRead = 0x32,       // I/O controller / relay read and relay set steps
    kIoSetOutputs = 0x33, // I/O controller outputs
};

// Codes an I/O device sends back.
enum TIoReplyCode : std::uint8_t {
    kIoInputChange = 0x34,
    kIoInputs = 0x96,
    kIoOutputs = 0x97,
};

// FF FA 2C code value FF F0 (7 bytes; 8 when value is 0xFF).
QByteArray BuildComPortCommand(std::uint8_t code, std::uint8_t value);
// FF FA 2C 01 b3 b2 b1 b0 FF F0: the rate as a 32-bit big-endian number
// (10 bytes, more when a byte of it is 0xFF).
QByteArray BuildBaudRateCommand(std::uint32_t baudRate);
// FF F1.
QByteArray BuildKeepConnectionMessage();

// Values on the wire for the line settings of the port events (Win32 codes:
// parity 0..4 none/odd/even/mark/space, stop bits 0/1/2 one/one and a
// half/two).
std::uint8_t ParityValue(int eventParity);     // 1..5, 0 for an unknown parity
std::uint8_t StopSizeValue(int eventStopBits); // event value + 1 (1, 2, 3)
// 1 none, 2 XON/XOFF, 3 RTS/CTS, 0 for any other combination.
std::uint8_t FlowControlValue(int controlHandShake, int flowReplace);

// What the window does for one line-setting event of the virtual port:
// send `send` on the device socket (nothing when empty), log `logText` at
// `logLevel` (0 information, 1 warning, 2 error; nothing when empty), and
// set every label that has a value. handflowMode, when set, is the window's
// new flow-control mode (0 none, 1 RTS/CTS, 2 XON/XOFF).
struct TRemotePortSetting {
    QByteArray send;
    QString logText;
    int logLevel = 0;
    std::optional<QString> baudLabel;
    std::optional<QString> bitsLabel;
    std::optional<QString> parityLabel;
    std::optional<QString> stopBitsLabel;
    std::optional<QString> handshakeLabel;
    std::optional<int> handflowMode;
};

// `enabled`: "NVT Port Setup" is checked and a device socket exists.
TRemotePortSetting RemoteBaudRate(int baudRate, bool enabled);
TRemotePortSetting RemoteLineControl(int stopBits, int parity, int wordLength, bool enabled);
TRemotePortSetting RemoteHandflow(int controlHandShake, int flowReplace, bool enabled);

// The sub-option code (byte 3) and value (byte 4) of a sub-negotiation the
// NVT filter delivered. nullopt for a command too short to hold them
// (anything under IAC SB option code value IAC SE).
struct TIoReply {
    std::uint8_t code;
    std::uint8_t value;
};
std::optional<TIoReply> DecodeIoReply(const std::uint8_t* command, std::size_t length);

} // namespace korv
