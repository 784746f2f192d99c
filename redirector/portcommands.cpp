/*
 * Builds the byte sequences for port-setting commands and turns the virtual port's line-setting
 * events into TRemotePortSetting records that the window applies. Every sub-negotiation goes
 * through subnegotiation, which frames option 44 and escapes the value bytes. The Remote*
 * functions share one pattern. When not enabled they return only a warning at logLevel 1, with
 * nothing to send and no labels. Otherwise they return the command bytes, the labels and a log
 * line.
 */
#include "redirector/portcommands.h"

namespace korv
{

namespace
{

QByteArray subnegotiation(std::uint8_t code, std::initializer_list<std::uint8_t> value)
{
    // IAC SB and option 44 (0x2C); the code byte that follows is appended without escaping.
    QByteArray cmd("\xFF\xFA\x2C", 3);
    cmd.append(static_cast<char>(code));
    for (const std::uint8_t b : value) {
        cmd.append(static_cast<char>(b));
        // Example: value 0xFF gives FF FA 2C code FF FF FF F0, 8 bytes instead of 7.
        if (b == 0xFF)
            cmd.append(static_cast<char>(b));
    }
    cmd.append("\xFF\xF0", 2);
    return cmd;
}

const char* const kParityTexts[] = {"none", "odd", "even", "mark", "space"};
const char* const kStopBitsTexts[] = {"1", "1 1/2", "2"};

} // namespace

QByteArray BuildComPortCommand(std::uint8_t code, std::uint8_t value)
{
    return subnegotiation(code, {value});
}

QByteArray BuildBaudRateCommand(std::uint32_t baudRate)
{
    // Big-endian by shifts: 9600 (0x00002580) gives value bytes 00 00 25 80, and each 0xFF byte of
    // a rate adds one escape byte.
    return subnegotiation(kSetBaudRate, {static_cast<std::uint8_t>(baudRate >> 24),
                                         static_cast<std::uint8_t>(baudRate >> 16),
                                         static_cast<std::uint8_t>(baudRate >> 8),
                                         static_cast<std::uint8_t>(baudRate)});
}

QByteArray BuildKeepConnectionMessage()
{
    return QByteArray("\xFF\xF1", 2);
}

std::uint8_t ParityValue(int eventParity)
{
    // Win32 parity 0..4 becomes 1..5 (2, even, gives 3); any other value gives 0, which
    // RemoteLineControl shows as "unknown".
    return eventParity >= 0 && eventParity <= 4 ? static_cast<std::uint8_t>(eventParity + 1) : 0;
}

std::uint8_t StopSizeValue(int eventStopBits)
{
    // No range check here: 0, 1, 2 give 1, 2, 3, and other values are converted to a byte as they
    // come.
    return static_cast<std::uint8_t>(eventStopBits + 1);
}

std::uint8_t FlowControlValue(int controlHandShake, int flowReplace)
{
    // Only these three exact pairs are recognised; any other pair gives 0.
    if (controlHandShake == 0 && flowReplace == 0)
        return 1;
    if (controlHandShake == 0 && flowReplace == 3)
        return 2;
    if (controlHandShake == 8 && flowReplace == 0x80)
        return 3;
    return 0;
}

TRemotePortSetting RemoteBaudRate(int baudRate, bool enabled)
{
    TRemotePortSetting r;
    if (!enabled) {
        r.logText = QStringLiteral("Remonte baudrate can't set, not connected to device");
        r.logLevel = 1;
        return r;
    }
    r.send = BuildBaudRateCommand(static_cast<std::uint32_t>(baudRate));
    r.baudLabel = QString::number(baudRate);
    r.logText = QStringLiteral("Remonte baudrate set %1 Bd").arg(baudRate);
    return r;
}

TRemotePortSetting RemoteLineControl(int stopBits, int parity, int wordLength, bool enabled)
{
    TRemotePortSetting r;
    if (!enabled) {
        r.logText =
            QStringLiteral("Remonte control options couldn't be set, not connected to device");
        r.logLevel = 1;
        return r;
    }
    const std::uint8_t p = ParityValue(parity);
    // p is 0 or 1..5, so p - 1 indexes the five texts only for a known parity.
    const QString parityText =
        p == 0 ? QStringLiteral("unknown") : QString::fromLatin1(kParityTexts[p - 1]);
    QString stopText;
    // Outside 0..2 stopText stays empty and the stop-bits label is left as it was, while the
    // command still carries StopSizeValue(stopBits).
    if (stopBits >= 0 && stopBits <= 2) {
        stopText = QString::fromLatin1(kStopBitsTexts[stopBits]);
        r.stopBitsLabel = stopText;
    }
    // Three sub-negotiations back to back (parity, stop size, data size); sendPortCommand in the
    // core splits them again for the standard RFC 2217 client.
    r.send = BuildComPortCommand(kSetParity, p) +
             BuildComPortCommand(kSetStopSize, StopSizeValue(stopBits)) +
             BuildComPortCommand(kSetDataSize, static_cast<std::uint8_t>(wordLength));
    r.parityLabel = parityText;
    r.bitsLabel = QString::number(wordLength);
    // Example: 8 bits, parity 2 and stop bits 0 log "...set 8E1"; an unknown parity gives "U" from
    // "unknown".
    r.logText = QStringLiteral("Remonte control options set ") + QString::number(wordLength) +
                parityText.left(1).toUpper() + stopText;
    return r;
}

TRemotePortSetting RemoteHandflow(int controlHandShake, int flowReplace, bool enabled)
{
    TRemotePortSetting r;
    if (!enabled) {
        r.logText = QStringLiteral("Remonte handshake couldn't be set, not connected to device");
        r.logLevel = 1;
        return r;
    }
    const std::uint8_t f = FlowControlValue(controlHandShake, flowReplace);
    r.send = BuildComPortCommand(kSetControl, f);
    // Wire value and window mode are numbered differently: wire 3 (RTS/CTS) is mode 1 and wire 2
    // (XON/XOFF) is mode 2. Wire value 0 is still sent, but with no log text, labels or mode.
    switch (f) {
    case 1:
        r.logText = QStringLiteral("Remonte handshake set NONE");
        r.handshakeLabel = QStringLiteral("None");
        r.handflowMode = 0;
        break;
    case 2:
        r.logText = QStringLiteral("Remonte handshake set Xon/Xoff");
        r.handshakeLabel = QStringLiteral("Xon/Xoff");
        r.handflowMode = 2;
        break;
    case 3:
        r.logText = QStringLiteral("Remonte handshake set RTS/CTS");
        r.handshakeLabel = QStringLiteral("Rts/Cts");
        r.handflowMode = 1;
        break;
    default:
        break;
    }
    return r;
}

std::optional<TIoReply> DecodeIoReply(const std::uint8_t* command, std::size_t length)
{
    // Seven bytes is the smallest IAC SB option code value IAC SE. Only bytes 3 and 4 are read;
    // the framing is not checked.
    if (command == nullptr || length < 7)
        return std::nullopt;
    return TIoReply{command[3], command[4]};
}

} // namespace korv
