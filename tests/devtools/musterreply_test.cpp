// The detector's datagram codec and its mapping to port configuration
// strings: the example reply, sizes and types that are dropped, port tables
// beyond 32 entries, and every run mode.

#include "devtools/musterconfig.h"
#include "devtools/musterreply.h"

#include "engine/common/typedefcv2.h"

#include <gtest/gtest.h>

using namespace korv;

namespace
{

// Builds the reference reply: work mode 1 and four ports, 4001 to 4004, on the device's own
// address.
TMusterReply example()
{
    TMusterReply r;
    r.name = "123456789ABC";
    r.ip = {192, 168, 192, 100};
    r.mask = {255, 255, 255, 0};
    r.gateway = {192, 168, 192, 1};
    r.mac = {0x00, 0x01, 0x02, 0x03, 0x04, 0x0B};
    r.workMode = 1;
    r.portCount = 4;
    for (std::uint32_t i = 0; i < 4; ++i)
        r.ports.push_back({{192, 168, 192, 100}, 4001 + i});
    return r;
}

// Adapts a byte vector to DecodeMusterReply's pointer-and-size form.
std::optional<TMusterReply> decode(const std::vector<std::uint8_t>& b)
{
    return DecodeMusterReply(b.data(), b.size());
}

TEST(MusterReply, ExampleDecodesToItsColumns)
{
    // A round trip through the encoder: the block is always 344 bytes and decodes back to the same
    // fields. The firmware was never set, so it decodes as an empty string.
    const auto bytes = EncodeMusterReply(example());
    ASSERT_EQ(bytes.size(), 344u);
    EXPECT_EQ(bytes[0], 0x15); // 123456789 little-endian
    EXPECT_EQ(bytes[3], 0x07);
    const auto r = decode(bytes);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, "123456789ABC"); // all twelve bytes, no terminator needed
    EXPECT_EQ(MusterIpText(r->ip), "192.168.192.100");
    EXPECT_EQ(MusterIpText(r->mask), "255.255.255.0");
    EXPECT_STREQ(MusterWorkModeText(r->workMode), "Server");
    EXPECT_EQ(r->portCount, 4u);
    EXPECT_EQ(r->firmware, "");
    EXPECT_EQ(MusterMacText(r->mac), "00-01-02-03-04-0B");
    ASSERT_EQ(r->ports.size(), 4u);
    EXPECT_EQ(r->ports[3].port, 4004u);
}

TEST(MusterReply, OnlyExactSizeAndReplyTypeAreTaken)
{
    // Each case copies the valid block and writes the type byte at offset 4. It then decodes only
    // c.size bytes. Only exactly 344 bytes with type 2 are accepted.
    auto bytes = EncodeMusterReply(example());
    struct Case {
        std::size_t size;
        std::uint8_t type;
        bool taken;
    } cases[] = {{343, 2, false}, {345, 2, false}, {344, 0, false}, {344, 1, false},
                 {344, 3, false}, {344, 2, true},  {0, 2, false}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> b = bytes;
        // The minimum of 5 keeps b[4] writable even for the size-0 case.
        b.resize(std::max<std::size_t>(c.size, 5), 0);
        b[4] = c.type;
        EXPECT_EQ(DecodeMusterReply(b.data(), c.size).has_value(), c.taken)
            << c.size << " type " << int(c.type);
    }
    // A null pointer and the search request are both rejected.
    EXPECT_FALSE(DecodeMusterReply(nullptr, 344));
    EXPECT_FALSE(decode(MusterSearchRequest()));
}

TEST(MusterReply, TextsStopAtZeroAndModesHaveNames)
{
    auto b = EncodeMusterReply(example());
    // The name starts at offset 6, so zeroing the byte at 6+3 cuts it to "123". The firmware text
    // copied to offset 52 is likewise read only up to a zero.
    b[6 + 3] = 0;
    const char fw[] = "V1.0 build 7";
    std::copy(fw, fw + sizeof fw - 1, b.begin() + 52);
    const auto r = decode(b);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, "123");
    EXPECT_EQ(r->firmware, "V1.0 build 7");
    // Only work modes 1 to 3 have names; 0 and 4 give "Unknown".
    const std::pair<std::uint32_t, const char*> modes[] = {
        {1, "Server"}, {2, "Client"}, {3, "UDP_BC"}, {0, "Unknown"}, {4, "Unknown"}};
    for (const auto& [mode, text] : modes)
        EXPECT_STREQ(MusterWorkModeText(mode), text);
}

TEST(MusterReply, PortCountBeyondTheTablesTakesThirtyTwo)
{
    TMusterReply r = example();
    // The count field keeps its raw value even when it is larger than the table. The decoded port
    // list is capped at 32 entries.
    r.portCount = 0xFFFFFFFFu;
    r.ports.clear();
    for (std::uint32_t i = 0; i < 32; ++i)
        r.ports.push_back({{10, 0, 0, std::uint8_t(i)}, 5000 + i});
    const auto d = decode(EncodeMusterReply(r));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->portCount, 0xFFFFFFFFu);
    ASSERT_EQ(d->ports.size(), 32u);
    EXPECT_EQ(d->ports[31].port, 5031u);
    EXPECT_EQ(MusterIpText(d->ports[31].ip), "10.0.0.31");
}

TEST(MusterConfig, EachRunModeMapsOnlyItsOwnDevices)
{
    QStringList out;
    // BuildMusterConfigs fills out and returns true only when the device's work mode fits the run
    // mode. A server device is mapped as Client in master mode, and a mismatch leaves out empty.
    TMusterReply r = example(); // work mode 1: rm_master
    ASSERT_TRUE(BuildMusterConfigs(r, rm_master, "10.231.0.1", out));
    EXPECT_EQ(
        out,
        QStringList({"192.168.192.100:4001;Active;Client", "192.168.192.100:4002;Active;Client",
                     "192.168.192.100:4003;Active;Client", "192.168.192.100:4004;Active;Client"}));
    EXPECT_FALSE(BuildMusterConfigs(r, rm_slave, "10.231.0.1", out));
    EXPECT_TRUE(out.isEmpty());

    // The same device in slave mode is mapped as Server.
    r.workMode = 2; // a client device can only be mapped in server mode
    EXPECT_FALSE(BuildMusterConfigs(r, rm_master, "10.231.0.1", out));
    ASSERT_TRUE(BuildMusterConfigs(r, rm_slave, "10.231.0.1", out));
    EXPECT_EQ(out.first(), "192.168.192.100:4001;Active;Server");

    r.workMode = 3;
    ASSERT_TRUE(BuildMusterConfigs(r, rm_udpb, "10.231.0.1", out));
    EXPECT_EQ(out, QStringList({"10.231.0.1:4001;255.255.255.255:4002;Active;UDP_BC"}));
    EXPECT_FALSE(BuildMusterConfigs(r, rm_udpb, "", out)) << "no local address";
    r.ports.resize(1);
    EXPECT_FALSE(BuildMusterConfigs(r, rm_udpb, "10.231.0.1", out)) << "one port entry";

    // Work mode 7 has no run mode, so nothing can be built.
    r.workMode = 7;
    EXPECT_FALSE(BuildMusterConfigs(r, rm_none, "10.231.0.1", out)) << "no token";
    EXPECT_EQ(MusterRunMode(7), rm_none);
}

TEST(MusterConfig, EveryStringParsesAsAPortRecord)
{
    QStringList out;
    TMusterReply r = example();
    const std::pair<std::uint32_t, TRunMode> modes[] = {
        {1, rm_master}, {2, rm_slave}, {3, rm_udpb}};
    for (const auto& [work, mode] : modes) {
        r.workMode = work;
        ASSERT_TRUE(BuildMusterConfigs(r, mode, "10.231.0.1", out));
        for (const QString& s : out) {
            // Each built string, behind a "COM1=" key, must parse through ReadVSPLine in the same
            // run mode.
            const auto info = ReadVSPLine("COM1=" + s, mode);
            ASSERT_TRUE(info) << s.toStdString();
            EXPECT_EQ(info->MapMode, mode);
        }
    }
}

} // namespace
