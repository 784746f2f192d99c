/*
 * Tests the converter's 55-byte packet and its UDP session. The packet tests encode, decode and
 * alter a sample reply to check the byte layout. SessionTest binds a local QUdpSocket as the
 * device and points the session's converter port at it. It then checks what the session sends and
 * what datagramReceived delivers.
 */
#include "convcfg/telvar_2p.h"

#include "tests/common/testutil.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QUdpSocket>
#include <gtest/gtest.h>

using namespace korv;

namespace
{

QByteArray hex(const char* text)
{
    // Spaces are removed first, so the hex constants can be grouped by field.
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// The reply of the example device: MAC 00 1A 2B 0C 4D 5E, 192.168.1.50, DIN 12345, DLL.
QByteArray exampleReply()
{
    // Bytes not filled below, including the spare bytes 33 to 52, stay zero.
    QByteArray r(55, '\0');
    // The reply starts with 24 23, the reverse of a request's 23 24, and carries type code 00 43
    // at offsets 17 and 18. ReplyChecks alters these bytes.
    const QByteArray head = hex("24 23 00 001A2B0C4D5E C0A80132 00003039 0043 07 02 01 01"
                                "FFFFFF00 C0A80101 05 0A");
    r.replace(0, head.size(), head);
    r[53] = 0x3C;
    r[54] = 0x3E;
    return r;
}

} // namespace

TEST(DevicePacket, EncodesEveryFieldAtItsOffset)
{
    Device_Packet p = makeSettingCommand();
    p.MAC = {0x00, 0x1A, 0x2B, 0x0C, 0x4D, 0x5E};
    p.IP = {10, 0, 0, 7};
    p.DIN = {0x7F, 0xFF, 0xFF, 0xFF};
    p.Baud_Index = 7;
    p.Parity_Index = 2;
    p.Interface_Index = 1;
    p.Mode = 1;
    p.Subnet = {255, 255, 254, 0};
    p.Gateway = {10, 0, 0, 1};
    p.Socket_Alive_Time = 200;
    p.Packetization_Time = 30;
    // The layout follows from the fields set above: order bytes at 0 and 1, command at 2, MAC at
    // 3, IP at 9, DIN at 13, type code at 17, the four indexes at 19 to 22, subnet at 23, gateway
    // at 27, and the two times at 31 and 32 (200 = C8, 30 = 1E).
    QByteArray expected = hex("23 24 01 001A2B0C4D5E 0A000007 7FFFFFFF 0043 07 02 01 01"
                              "FFFFFE00 0A000001 C8 1E");
    expected.append(QByteArray(20, '\0'));
    expected.append("<>");
    EXPECT_EQ(p.encode().toHex(' '), expected.toHex(' '));

    const auto back = Device_Packet::decode(expected);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, p);
}

TEST(DevicePacket, SearchRequestsDifferOnlyInMacByte)
{
    QByteArray broadcast(55, '\0');
    broadcast[0] = 0x23;
    broadcast[1] = 0x24;
    // Byte 3 is the first MAC byte: 01 for the broadcast search and 00 for the search sent to an
    // address.
    broadcast[3] = 0x01;
    broadcast[53] = 0x3C;
    broadcast[54] = 0x3E;
    QByteArray byAddress = broadcast;
    byAddress[3] = 0x00;
    EXPECT_EQ(makeSearchRequest(true).encode(), broadcast);
    EXPECT_EQ(makeSearchRequest(false).encode(), byAddress);
}

TEST(DevicePacket, DecodeNeeds55BytesAndReadsOnlyThem)
{
    // A 54-byte reply is refused. Bytes after the 55th are ignored, so re-encoding gives back the
    // original reply.
    EXPECT_FALSE(Device_Packet::decode(exampleReply().left(54)).has_value());
    const auto p = Device_Packet::decode(exampleReply() + "extra");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->encode(), exampleReply());
}

TEST(DevicePacket, ReplyChecks)
{
    const struct {
        const char* name;
        int offset; // -1: no change; -2: drop the last byte; -3: append bytes
        char value;
        bool valid;
    } cases[] = {
        {"valid", -1, 0, true},
        {"54 bytes", -2, 0, false},
        {"longer than 55", -3, 0, true},
        {"request order 0", 0, 0x23, false},
        {"request order 1", 1, 0x24, false},
        {"type code high", 17, 0x01, false},
        {"type code low", 18, 0x42, false},
        {"end 1", 53, 0x3D, false},
        {"end 2", 54, 0x3C, false},
        {"any command", 2, 0x7F, true},
    };
    for (const auto& c : cases) {
        QByteArray d = exampleReply();
        if (c.offset == -2)
            d.chop(1);
        else if (c.offset == -3)
            d.append("\x01\x02\x03", 3);
        else if (c.offset >= 0)
            d[c.offset] = c.value;
        EXPECT_EQ(isValidSearchReply(d), c.valid) << c.name;
    }
    EXPECT_FALSE(isValidSearchReply(QByteArray()));
}

TEST(DevicePacket, StoringAReplyKeepsBytes33To54)
{
    Device_Packet entry;
    entry.Spare.fill(0xAA);
    entry.End1 = 0x11;
    QByteArray reply = exampleReply();
    // Marks the reply's spare area so the test can show that it is not copied.
    reply.replace(33, 20, QByteArray(20, '\x55'));
    entry.storeReplyHead(reply);
    EXPECT_EQ(entry.Spare[0], 0xAA);
    EXPECT_EQ(entry.Spare[19], 0xAA);
    EXPECT_EQ(entry.End1, 0x11);
    // Only the first 33 bytes, up to the two time fields, come from the reply; the spare bytes and
    // End1 keep the entry's own values.
    EXPECT_EQ(entry.encode().left(33), reply.left(33));
}

TEST(DevicePacket, ColumnTexts)
{
    Device_Packet p;
    p.storeReplyHead(exampleReply());
    // The DIN bytes 00 00 30 39 read as 12345.
    EXPECT_EQ(p.dinValue(), 12345);
    EXPECT_EQ(p.ipText(), "192.168.1.50");
    EXPECT_EQ(p.macText(), "00-1A-2B-0C-4D-5E");
    EXPECT_EQ(p.modeText(), "DLL");
    p.Mode = 0;
    EXPECT_EQ(p.modeText(), "VIRTUAL");
    // Any mode other than 0 shows as DLL, as 0xFF does here.
    p.Mode = 0xFF;
    EXPECT_EQ(p.modeText(), "DLL");
    p.DIN = {0x80, 0, 0, 0};
    // 0x80000000 is read as a signed 32-bit value, the lowest int.
    EXPECT_EQ(p.dinValue(), -2147483647 - 1);
}

class SessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Port 0 lets the system pick a free port. The session then sends there instead of to
        // 3040, the default seen in MenusAndSelection.
        ASSERT_TRUE(device.bind(QHostAddress::LocalHost, 0));
        session.setConverterPort(device.localPort());
    }

    // Waits for the next datagram at the device end.
    QNetworkDatagram receive()
    {
        // An invalid, default-built datagram means waitUntil's 10 s default passed with nothing
        // received.
        if (!korvtest::waitUntil([&] { return device.hasPendingDatagrams(); }))
            return {};
        return device.receiveDatagram();
    }

    QUdpSocket device;
    TTelvarSession session;
};

TEST_F(SessionTest, SendsToTheConverterPortAndDeliversAnswers)
{
    QSignalSpy received(&session, &TTelvarSession::datagramReceived);
    ASSERT_TRUE(session.Send_Packet(makeSearchRequest(false), QStringLiteral("127.0.0.1")));
    EXPECT_TRUE(session.socketOpen());
    const QNetworkDatagram request = receive();
    ASSERT_TRUE(request.isValid());
    EXPECT_EQ(request.data(), makeSearchRequest(false).encode());

    // The answer goes to the source of the request; each datagram is one emission.
    const QByteArray reply = exampleReply();
    // A reply with trailing bytes is still delivered whole; the session does not cut it to 55
    // bytes.
    device.writeDatagram(reply, request.senderAddress(), quint16(request.senderPort()));
    device.writeDatagram(reply + "tail", request.senderAddress(), quint16(request.senderPort()));
    // waitUntil runs the event loop, which the session needs in order to read its socket.
    ASSERT_TRUE(korvtest::waitUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received[0][0].toByteArray(), reply);
    EXPECT_EQ(received[1][0].toByteArray(), reply + "tail");
}

TEST_F(SessionTest, ClosedSocketReceivesNothingAndReopensOnSend)
{
    QSignalSpy received(&session, &TTelvarSession::datagramReceived);
    ASSERT_TRUE(session.Send_Packet(makeSearchRequest(false), QHostAddress::LocalHost));
    const QNetworkDatagram first = receive();
    ASSERT_TRUE(first.isValid());
    session.Close_Socket();
    EXPECT_FALSE(session.socketOpen());
    // This answer goes to the port of the closed socket and must not arrive.
    device.writeDatagram(exampleReply(), first.senderAddress(), quint16(first.senderPort()));

    // The next send opens a new socket; an answer to it arrives, the late one did not.
    ASSERT_TRUE(session.Send_Packet(makeSearchRequest(false), QHostAddress::LocalHost));
    const QNetworkDatagram second = receive();
    ASSERT_TRUE(second.isValid());
    device.writeDatagram(exampleReply(), second.senderAddress(), quint16(second.senderPort()));
    // Waits for the first delivery, then checks that the late answer to the old socket did not add
    // a second one.
    ASSERT_TRUE(korvtest::waitUntil([&] { return received.size() >= 1; }));
    EXPECT_EQ(received.size(), 1);
}

TEST_F(SessionTest, RefusesHostsThatAreNotDottedDecimalIPv4)
{
    // The cases cover empty text, three or five parts, an octet over 255, letters, IPv6 text and
    // an empty part.
    for (const char* host : {"", "1.2.3", "1.2.3.256", "a.b.c.d", "::1", "1.2.3.4.5", "1..2.3"})
        EXPECT_FALSE(session.Send_Packet(makeSearchRequest(false), QString::fromLatin1(host)))
            << host;
    EXPECT_FALSE(session.Send_Packet(makeSearchRequest(false), QHostAddress::LocalHostIPv6));
}

TEST_F(SessionTest, LeadingZerosInAHostAreDecimal)
{
    // "127.000.000.001" is 127.0.0.1, not an octal reading.
    ASSERT_TRUE(session.Send_Packet(makeSearchRequest(false), QStringLiteral("127.000.000.001")));
    EXPECT_TRUE(receive().isValid());
}

TEST(TelvarSessionState, MenusAndSelection)
{
    TTelvarSession session;
    QSignalSpy changed(&session, &TTelvarSession::menusEnabledChanged);
    EXPECT_TRUE(session.menusEnabled());
    session.Disable_All_Menus();
    EXPECT_FALSE(session.menusEnabled());
    session.Enable_All_Menus();
    EXPECT_TRUE(session.menusEnabled());
    // Each change emits once with the new state: false, then true.
    ASSERT_EQ(changed.size(), 2);
    EXPECT_FALSE(changed[0][0].toBool());
    EXPECT_TRUE(changed[1][0].toBool());

    EXPECT_EQ(session.selectedDevice(), nullptr);
    // Selected_Dev counts from 1 here: 3 selects Dev_List[2].
    session.Selected_Dev = 3;
    EXPECT_EQ(session.selectedDevice(), &session.Dev_List[2]);
    EXPECT_EQ(session.converterPort(), 3040);
    EXPECT_EQ(session.broadcastAddress(), QHostAddress(QStringLiteral("255.255.255.255")));
}
