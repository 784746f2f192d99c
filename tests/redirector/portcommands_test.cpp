/*
 * Checks the remote port setting helpers. The Build functions produce IAC SB 0x2C ... IAC SE
 * blocks in which any 0xFF value byte is doubled, and the Remote functions wrap those blocks in a
 * TRemotePortSetting with the bytes to send, optional labels, a log text and a log level. In the
 * cases tested, when not connected a setting sends nothing and logs at level 1. DecodeIoReply
 * turns a received block back into a code and a value.
 */
#include "redirector/portcommands.h"

#include <gtest/gtest.h>

using namespace korv;

namespace
{

// Each int is narrowed to char, so 0xFF becomes the single byte 0xFF.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

TEST(PortCommands, Builders)
{
    // The baud rate follows 0x01 as four big-endian bytes: 115200 = 0x0001C200 gives 00 01 C2 00,
    // and 9600 = 0x00002580 gives 00 00 25 80. For 0x0001FF00 the FF is doubled, so the block
    // grows to 11 bytes. The single-value builder doubles 0xFF the same way.
    const std::pair<QByteArray, QByteArray> cases[] = {
        {BuildBaudRateCommand(115200),
         bytes({0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x01, 0xC2, 0x00, 0xFF, 0xF0})},
        {BuildBaudRateCommand(9600),
         bytes({0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x00, 0x25, 0x80, 0xFF, 0xF0})},
        // 0xFF in a value is doubled.
        {BuildBaudRateCommand(0x0001FF00),
         bytes({0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x01, 0xFF, 0xFF, 0x00, 0xFF, 0xF0})},
        {BuildComPortCommand(kIoSetOutputs, 0xFF),
         bytes({0xFF, 0xFA, 0x2C, 0x33, 0xFF, 0xFF, 0xFF, 0xF0})},
        {BuildComPortCommand(kSetParity, 1), bytes({0xFF, 0xFA, 0x2C, 0x03, 0x01, 0xFF, 0xF0})},
        {BuildComPortCommand(kIoSetOutputs, 0x81),
         bytes({0xFF, 0xFA, 0x2C, 0x33, 0x81, 0xFF, 0xF0})},
        {BuildComPortCommand(kIoRead, 0x26), bytes({0xFF, 0xFA, 0x2C, 0x32, 0x26, 0xFF, 0xF0})},
        {BuildKeepConnectionMessage(), bytes({0xFF, 0xF1})},
    };
    for (const auto& [built, expected] : cases)
        EXPECT_EQ(built.toHex(' '), expected.toHex(' '));
}

TEST(PortCommands, BaudRate)
{
    // When connected, the block is sent, the label is the decimal rate and the log level is 0.
    const TRemotePortSetting on = RemoteBaudRate(115200, true);
    EXPECT_EQ(on.send, BuildBaudRateCommand(115200));
    EXPECT_EQ(on.baudLabel, QString("115200"));
    EXPECT_EQ(on.logText, "Remonte baudrate set 115200 Bd");
    EXPECT_EQ(on.logLevel, 0);

    // When not connected, nothing is sent and the optional label stays empty.
    const TRemotePortSetting off = RemoteBaudRate(9600, false);
    EXPECT_TRUE(off.send.isEmpty());
    EXPECT_FALSE(off.baudLabel);
    EXPECT_EQ(off.logText, "Remonte baudrate can't set, not connected to device");
    EXPECT_EQ(off.logLevel, 1);
}

// p and s are the expected parity and stop-size values in the sent blocks.
struct LineCase {
    int stopBits, parity, wordLength;
    int p, s;
    const char* parityLabel;
    const char* stopLabel; // nullptr: label unchanged
    const char* log;
};

TEST(PortCommands, LineControl)
{
    // Parity 0 to 4 maps to values 1 to 5 with labels none, odd, even, mark and space; any other
    // value, such as 5 or -1, sends 0 and reads unknown. Stop bits 0, 1 and 2 send 1, 2 and 3,
    // while 3 sends 4 with no stop label and a log ending after the parity letter, e.g. 8N.
    const LineCase cases[] = {
        {0, 0, 8, 1, 1, "none", "1", "Remonte control options set 8N1"},
        {1, 1, 7, 2, 2, "odd", "1 1/2", "Remonte control options set 7O1 1/2"},
        {2, 2, 5, 3, 3, "even", "2", "Remonte control options set 5E2"},
        {0, 3, 8, 4, 1, "mark", "1", "Remonte control options set 8M1"},
        {0, 4, 6, 5, 1, "space", "1", "Remonte control options set 6S1"},
        {0, 5, 8, 0, 1, "unknown", "1", "Remonte control options set 8U1"},
        {0, -1, 8, 0, 1, "unknown", "1", "Remonte control options set 8U1"},
        {3, 0, 8, 1, 4, "none", nullptr, "Remonte control options set 8N"},
    };
    for (const auto& c : cases) {
        const TRemotePortSetting r = RemoteLineControl(c.stopBits, c.parity, c.wordLength, true);
        // The three blocks must come in this order: parity, stop size, word length.
        const QByteArray expected = bytes({0xFF, 0xFA, 0x2C, 0x03, c.p, 0xFF, 0xF0}) +
                                    bytes({0xFF, 0xFA, 0x2C, 0x04, c.s, 0xFF, 0xF0}) +
                                    bytes({0xFF, 0xFA, 0x2C, 0x02, c.wordLength, 0xFF, 0xF0});
        EXPECT_EQ(r.send.toHex(' '), expected.toHex(' ')) << c.log;
        EXPECT_EQ(r.parityLabel, QString(c.parityLabel));
        EXPECT_EQ(r.stopBitsLabel.has_value(), c.stopLabel != nullptr) << c.log;
        if (c.stopLabel) {
            EXPECT_EQ(*r.stopBitsLabel, QString(c.stopLabel));
        }
        EXPECT_EQ(r.bitsLabel, QString::number(c.wordLength));
        EXPECT_EQ(r.logText, c.log);
        EXPECT_EQ(r.logLevel, 0);
    }

    const TRemotePortSetting off = RemoteLineControl(0, 0, 8, false);
    EXPECT_TRUE(off.send.isEmpty());
    // When not connected, none of the three labels is set.
    EXPECT_FALSE(off.parityLabel || off.stopBitsLabel || off.bitsLabel);
    EXPECT_EQ(off.logText, "Remonte control options couldn't be set, not connected to device");
    EXPECT_EQ(off.logLevel, 1);
}

struct FlowCase {
    int handShake, flowReplace;
    int f;
    const char* log; // nullptr: no log, labels and mode unchanged
    const char* label;
    int mode;
};

TEST(PortCommands, Handflow)
{
    // Only three pairs are recognised: (0, 0) sends 1, (0, 3) sends 2 and (8, 0x80) sends 3. Other
    // pairs, such as 8 without 0x80, or 1 with 0x40, still send a block with value 0 but log
    // nothing and leave the label and mode unset.
    const FlowCase cases[] = {
        {0, 0, 1, "Remonte handshake set NONE", "None", 0},
        {0, 3, 2, "Remonte handshake set Xon/Xoff", "Xon/Xoff", 2},
        {8, 0x80, 3, "Remonte handshake set RTS/CTS", "Rts/Cts", 1},
        {8, 0, 0, nullptr, nullptr, 0},
        {1, 0x40, 0, nullptr, nullptr, 0},
    };
    for (const auto& c : cases) {
        const TRemotePortSetting r = RemoteHandflow(c.handShake, c.flowReplace, true);
        EXPECT_EQ(r.send.toHex(' '), bytes({0xFF, 0xFA, 0x2C, 0x05, c.f, 0xFF, 0xF0}).toHex(' '));
        if (c.log) {
            EXPECT_EQ(r.logText, c.log);
            EXPECT_EQ(r.handshakeLabel, QString(c.label));
            EXPECT_EQ(r.handflowMode, c.mode);
        } else {
            EXPECT_TRUE(r.logText.isEmpty());
            EXPECT_FALSE(r.handshakeLabel);
            EXPECT_FALSE(r.handflowMode);
        }
    }

    // When not connected, nothing is sent even for a recognised pair.
    const TRemotePortSetting off = RemoteHandflow(8, 0x80, false);
    EXPECT_TRUE(off.send.isEmpty());
    EXPECT_FALSE(off.handflowMode);
    EXPECT_EQ(off.logText, "Remonte handshake couldn't be set, not connected to device");
    EXPECT_EQ(off.logLevel, 1);
}

TEST(PortCommands, DecodeIoReply)
{
    const std::uint8_t reply[] = {0xFF, 0xFA, 0x2C, 0x96, 0x05, 0xFF, 0xF0};
    // The code is the byte after 0x2C and the value is the byte after the code.
    const auto r = DecodeIoReply(reply, sizeof reply);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 0x96);
    EXPECT_EQ(r->value, 0x05);

    const std::uint8_t escaped[] = {0xFF, 0xFA, 0x2C, 0x97, 0xFF, 0xFF, 0xFF, 0xF0};
    // A doubled 0xFF in the value decodes to a single 0xFF.
    EXPECT_EQ(DecodeIoReply(escaped, sizeof escaped)->value, 0xFF);

    // A block with no value byte between the code and IAC SE is rejected.
    const std::uint8_t shortCommand[] = {0xFF, 0xFA, 0x2C, 0xFF, 0xF0};
    EXPECT_FALSE(DecodeIoReply(shortCommand, sizeof shortCommand));
}

} // namespace
