/*
 * Checks the text helpers for IPv4 and MAC addresses and the list of local IPv4 addresses.
 */
#include "engine/net/netaddr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

using namespace korv;

TEST(NetAddr, IpTextUsesMemoryOrder)
{
    in_addr a{};
    ASSERT_EQ(inet_pton(AF_INET, "192.168.1.60", &a), 1);
    // inet_pton stores s_addr in network byte order, so ipText must read the four bytes in memory
    // order to give back the same text.
    EXPECT_EQ(ipText(a.s_addr), "192.168.1.60");
    EXPECT_EQ(ipText(0), "0.0.0.0");
    EXPECT_EQ(ipText(0xffffffffu), "255.255.255.255");
}

TEST(NetAddr, MacAndHexText)
{
    QString text = "stale";
    // Five bytes are too few for a MAC: the call fails and clears the output instead of leaving
    // "stale".
    EXPECT_FALSE(macText(QByteArray::fromHex("0011aabbcc"), text));
    EXPECT_TRUE(text.isEmpty());
    // With seven bytes, only the first six are used.
    ASSERT_TRUE(macText(QByteArray::fromHex("0011aabbccff99"), text));
    EXPECT_EQ(text, "00-11-AA-BB-CC-FF");
    EXPECT_EQ(hexText(QByteArray::fromHex("00ff7a0b")), "00FF7A0B");
    EXPECT_EQ(hexText({}), "");
}

TEST(NetAddr, LocalAddressesPutLoopbackLast)
{
    const QStringList all = localIPv4Addresses();
    ASSERT_TRUE(all.contains("127.0.0.1")) << all.join(' ').toStdString();
    QStringList unique = all;
    EXPECT_EQ(unique.removeDuplicates(), 0);
    const qsizetype lo = all.indexOf("127.0.0.1");
    for (qsizetype i = lo; i < all.size(); ++i)
        EXPECT_TRUE(all.at(i).startsWith("127.")) << all.at(i).toStdString();
    EXPECT_EQ(firstLocalAddress(), all.first());
}
