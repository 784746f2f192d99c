/*
 * Covers the device search from reply bytes up to a live UDP socket. TSearchReply reads the fields
 * of a 48-byte reply and checks its tag over the first 40 bytes. TDeviceTable keeps the first
 * reply per MAC up to kCapacity and hands each new record out once through TakeUnshown. TUDPThread
 * binds a socket on its own thread, broadcasts the request and fills its table, reporting to the
 * caller through queued signals. The local helpers build replies the way a device does and run
 * simulated search devices as child processes, so real datagrams are exchanged.
 */
#include "redirector/udpthread.h"

#include "tests/common/sandbox.h"
#include "tests/common/testutil.h"

#include <QProcess>
#include <QSet>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace korv;

namespace
{

using Bytes = TSearchReply::Bytes;

Bytes fromHex(const char* hex)
{
    // A hex string of the wrong length is recorded as a failure but still returns: only the bytes
    // that fit are copied and the rest stay zero.
    const QByteArray raw = QByteArray::fromHex(hex);
    Bytes b{};
    EXPECT_EQ(raw.size(), qsizetype(b.size()));
    std::copy_n(raw.begin(), std::min<size_t>(b.size(), raw.size()), b.begin());
    return b;
}

// A reply as a device builds it: fields, then the tag over bytes 0-39.
Bytes deviceReply(std::array<std::uint8_t, 6> mac, quint32 ip, std::uint8_t flags = 0,
                  std::uint16_t port = 10001)
{
    // Follows the layout checked in the Fields test: MAC at 0–5, address big-endian at 6–9, flags
    // at 28, and the port big-endian at 30–31. For example, 10001 = 0x2711 puts 0x27 in byte 30
    // and 0x11 in byte 31. All other bytes stay zero.
    Bytes b{};
    std::copy(mac.begin(), mac.end(), b.begin());
    for (int i = 0; i < 4; ++i)
        b[6 + i] = std::uint8_t(ip >> (24 - 8 * i));
    b[28] = flags;
    b[30] = std::uint8_t(port >> 8);
    b[31] = std::uint8_t(port);
    // The tag is computed over bytes 0–39 and stored in 40–47, so every field must be written
    // before this call.
    const auto tag = TSearchReply::Tag(std::span<const std::uint8_t, 40>(b.data(), 40));
    std::copy(tag.begin(), tag.end(), b.begin() + 40);
    return b;
}

std::array<std::uint8_t, 6> mac(std::uint8_t last)
{
    // These MACs differ only in the last byte, so mac(0x40) prints as 02:00:00:00:00:40.
    return {0x02, 0x00, 0x00, 0x00, 0x00, last};
}

// Tagged independently by the device simulator: MAC 02:00:00:00:00:01,
// 192.168.1.60/255.255.255.0, gateway 192.168.1.1, port 10001.
const char* const kSimulatorReply = "020000000001c0a8013cffffff0000000000000000000000c0a80101"
                                    "0000271100000000000000000bc78d3fa367c4d3";

// A devsim brantel-search process, stopped (by its pid) when the object goes.
class SearchDevice
{
public:
    explicit SearchDevice(const QStringList& args)
    {
        m_process.setProgram(korvtest::binPath("devsim"));
        m_process.setArguments(QStringList{"brantel-search"} + args);
        // Each complete line is stored trimmed as it arrives. The list only grows while an event
        // loop runs, and waitFor, count and find all read it.
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine())
                m_lines << QString::fromUtf8(m_process.readLine()).trimmed();
        });
        m_process.start();
    }
    ~SearchDevice()
    {
        // Kills the child and then reaps it, so no simulator keeps answering after its object is
        // gone.
        m_process.kill();
        m_process.waitForFinished();
    }
    // Returns true once at least `times` lines start with the prefix. Counting lines lets the
    // second search round wait for its second "replied " line.
    bool waitFor(const QString& prefix, int times = 1)
    {
        return korvtest::waitFor(m_lines, prefix, times, korvtest::Match::StartsWith);
    }
    int count(const QString& prefix) const
    {
        int n = 0;
        for (const QString& l : m_lines)
            n += l.startsWith(prefix);
        return n;
    }
    QString find(const QString& prefix) const
    {
        for (const QString& l : m_lines)
            if (l.startsWith(prefix))
                return l;
        return {};
    }

private:
    QProcess m_process;
    QStringList m_lines;
};

QSet<QString> macsOf(const TDeviceTable& table)
{
    // Returns the MACs as a set, so comparisons ignore arrival order.
    QSet<QString> out;
    for (const TDeviceRecord& r : table.Snapshot())
        out << r.reply.macText();
    return out;
}

} // namespace

TEST(SearchReply, Fields)
{
    Bytes b{};
    const std::uint8_t head[] = {0x02, 0x00, 0x00, 0x12, 0x3A, 0xBC, // MAC
                                 192,  168,  1,    60,               // address
                                 255,  255,  255,  0,                // mask
                                 10,   0,    0,    0,                // range
                                 255,  0,    0,    0,                // rmask
                                 0,    0,    192,  168,  1,    1,    // unused, gateway
                                 0x05, 0,    0x27, 0x11};            // flags, -, port
    // Only the first 32 bytes are set, and the tag bytes stay zero. Field reading does not depend
    // on the tag.
    std::copy(std::begin(head), std::end(head), b.begin());
    const TSearchReply r(b);
    EXPECT_EQ(r.macText(), "02:00:00:12:3A:BC");
    EXPECT_EQ(r.address().toString(), "192.168.1.60");
    EXPECT_EQ(r.mask().toString(), "255.255.255.0");
    EXPECT_EQ(r.range().toString(), "10.0.0.0");
    EXPECT_EQ(r.rmask().toString(), "255.0.0.0");
    EXPECT_EQ(r.gateway().toString(), "192.168.1.1");
    EXPECT_EQ(r.dataPort(), 10001);

    struct FlagCase {
        std::uint8_t flags;
        bool tea, nvt, tcpSetup;
    };
    // Bit 0 is TEA, bit 1 is NVT and bit 2 is TCP setup, so the 0x05 above means TEA and TCP
    // setup. The 0xF8 case shows the upper five bits are ignored.
    const FlagCase flagCases[] = {{0x00, false, false, false}, {0x01, true, false, false},
                                  {0x02, false, true, false},  {0x04, false, false, true},
                                  {0xFF, true, true, true},    {0xF8, false, false, false}};
    for (const auto& c : flagCases) {
        b[28] = c.flags;
        const TSearchReply f(b);
        EXPECT_EQ(f.teaEnabled(), c.tea) << int(c.flags);
        EXPECT_EQ(f.nvtEnabled(), c.nvt) << int(c.flags);
        EXPECT_EQ(f.tcpSetupEnabled(), c.tcpSetup) << int(c.flags);
    }
}

TEST(SearchReply, RequestLayout)
{
    const auto request = searchprotocol::searchRequest();
    const QByteArray bytes(reinterpret_cast<const char*>(request.data()), request.size());
    // The request is 48 bytes long and opens with six 0xFF bytes, followed by fixed text at
    // offsets 6–31 and 32–34.
    EXPECT_EQ(bytes.left(6), QByteArray(6, '\xFF'));
    EXPECT_EQ(bytes.mid(6, 26), "IIIIMMMMFFFFWWWWUC12345678");
    EXPECT_EQ(bytes.mid(32, 3), "(c)");
    EXPECT_EQ(bytes.size(), 48);
}

// Only exact 48-byte replies tagged with the search key pass; one changed byte
// anywhere fails.
TEST(SearchReply, TagCheck)
{
    const Bytes good = fromHex(kSimulatorReply);
    EXPECT_TRUE(TSearchReply::IsAuthentic(good));
    const auto tag = TSearchReply::Tag(std::span<const std::uint8_t, 40>(good.data(), 40));
    EXPECT_TRUE(std::equal(tag.begin(), tag.end(), good.begin() + 40))
        << "tag differs from the simulator's";

    // Bit 6 of each byte is flipped in turn, tag bytes included, and every such change must fail
    // the check.
    for (size_t i = 0; i < good.size(); ++i) {
        Bytes bad = good;
        bad[i] ^= 0x40;
        EXPECT_FALSE(TSearchReply::IsAuthentic(bad)) << "byte " << i;
    }
    std::vector<std::uint8_t> sized(good.begin(), good.end());
    // Every size other than 48 fails, even when a larger buffer begins with the good reply.
    for (const size_t size : {0, 1, 40, 47, 49, 64, 128}) {
        sized.resize(size, 0);
        if (size > 48)
            std::copy(good.begin(), good.end(), sized.begin());
        EXPECT_FALSE(TSearchReply::IsAuthentic(sized)) << "size " << size;
    }
}

TEST(DeviceTable, FirstReplyPerMacUpToCapacity)
{
    TDeviceTable table;
    const QHostAddress sender("10.231.0.1");
    // Add returns true only for a MAC not yet present while the table is below capacity.
    EXPECT_TRUE(table.Add(TSearchReply(deviceReply(mac(1), 0x0A000001)), sender, 9999));
    // Same MAC, other address: the first one stays.
    EXPECT_FALSE(table.Add(TSearchReply(deviceReply(mac(1), 0x0A000002)), sender, 9999));
    EXPECT_TRUE(table.Add(TSearchReply(deviceReply(mac(2), 0x0A000002)), sender, 9998));
    ASSERT_EQ(table.Count(), 2);
    const auto records = table.Snapshot();
    EXPECT_EQ(records[0].reply.address().toString(), "10.0.0.1");
    EXPECT_EQ(records[1].senderPort, 9998);

    // Listing takes each record once, in arrival order.
    auto listed = table.TakeUnshown();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].first, 0);
    EXPECT_EQ(listed[1].second.reply.macText(), "02:00:00:00:00:02");
    EXPECT_TRUE(table.TakeUnshown().empty());

    // MACs 3 to 70 are offered, and each i up to kCapacity is accepted while the rest are refused.
    // The last listed MAC ends in 0x40, so these checks expect kCapacity to be 64.
    for (int i = 3; i <= 70; ++i)
        EXPECT_EQ(table.Add(TSearchReply(deviceReply(mac(std::uint8_t(i)), 0x0A000000 + i)), sender,
                            9999),
                  i <= TDeviceTable::kCapacity)
            << i;
    EXPECT_EQ(table.Count(), TDeviceTable::kCapacity);
    listed = table.TakeUnshown();
    ASSERT_EQ(listed.size(), size_t(TDeviceTable::kCapacity - 2));
    EXPECT_EQ(listed.back().second.reply.macText(), "02:00:00:00:00:40");

    // A new search starts empty; records come back unlisted.
    table.Clear();
    EXPECT_EQ(table.Count(), 0);
    EXPECT_TRUE(table.Add(TSearchReply(deviceReply(mac(1), 0x0A000009)), sender, 9999));
    listed = table.TakeUnshown();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].second.reply.address().toString(), "10.0.0.9");
}

TEST(UDPThread, LocalAddressIsLoopback)
{
    const std::pair<const char*, bool> cases[] = {
        {"localhost", true},   {"127.0.0.1", true},      {"127.0.1.1", false},
        {"10.231.0.1", false}, {"bad host name", false}, {"", false},
    };
    for (const auto& [host, loopback] : cases)
        EXPECT_EQ(LocalAddressIsLoopback(host), loopback) << host;
}

// One broadcast reaches every simulated device; the two that answer correctly
// are listed, a wrong tag and wrong sizes are not.
TEST(UDPThread, SearchFindsTaggedDevices)
{
    REQUIRE_TEST_NETWORK();
    SearchDevice first(
        {"--port", "0", "--mac", "02:00:00:00:00:01", "--ip", "10.231.0.11", "--nvt", "--tea"});
    ASSERT_TRUE(first.waitFor("ready "));
    // mid(6) drops "ready " and leaves the port the first simulator bound. The other four are
    // started on the same port, so one broadcast reaches all five.
    const QString port = first.find("ready ").mid(6);
    std::vector<std::unique_ptr<SearchDevice>> others;
    const QStringList otherArgs[] = {
        {"--mac", "02:00:00:00:00:02", "--ip", "10.231.0.12", "--data-port", "4001"},
        {"--mac", "02:00:00:00:00:03", "--wrong-tag"},
        {"--mac", "02:00:00:00:00:04", "--size", "47"},
        {"--mac", "02:00:00:00:00:05", "--size", "64"},
    };
    for (const QStringList& args : otherArgs) {
        others.push_back(std::make_unique<SearchDevice>(QStringList{"--port", port} + args));
        ASSERT_TRUE(others.back()->waitFor("ready " + port));
    }

    // Using receiver as the context object makes the lambdas run on this thread, as queued calls
    // delivered by the event loop that waitUntil spins.
    QObject receiver; // outlives the thread's queued signals
    TUDPThread search(port.toUShort());
    QStringList failures;
    int found = 0;
    QObject::connect(&search, &TUDPThread::setupFailed, &receiver,
                     [&](const QString& t) { failures << t; });
    QObject::connect(&search, &TUDPThread::deviceFound, &receiver, [&] { ++found; });
    search.start();
    // boundPort reads 0 until the worker thread has bound its socket, so the first search waits
    // for it.
    ASSERT_TRUE(korvtest::waitUntil([&] { return search.boundPort() != 0; }));

    // Two rounds show that StartSearch clears the table. The second round ends with only the two
    // genuine devices, because the sentinel is sent in round one only.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first search" : "second search");
        search.StartSearch();
        ASSERT_TRUE(first.waitFor("replied ", round + 1));
        for (auto& d : others)
            ASSERT_TRUE(d->waitFor("replied ", round + 1));
        if (round == 0) {
            // The socket reads in order: once this last reply is listed, every
            // earlier one was checked.
            QUdpSocket sentinel;
            // A correctly tagged reply sent straight to the bound port is accepted like any
            // device, and becomes the third entry.
            const Bytes last = deviceReply(mac(0xEE), 0x0A0000EE);
            sentinel.writeDatagram(reinterpret_cast<const char*>(last.data()), last.size(),
                                   QHostAddress::LocalHost, search.boundPort());
            // Three entries means the wrong tag and both wrong sizes were refused while the two
            // genuine replies were kept.
            ASSERT_TRUE(korvtest::waitUntil([&] { return search.devices().Count() == 3; }));
            EXPECT_EQ(
                macsOf(search.devices()),
                QSet<QString>({"02:00:00:00:00:01", "02:00:00:00:00:02", "02:00:00:00:00:EE"}));
        } else {
            ASSERT_TRUE(korvtest::waitUntil([&] { return search.devices().Count() == 2; }));
        }
        EXPECT_TRUE(korvtest::waitUntil([&] { return found > 0; }));
        for (const auto& [row, record] : search.devices().TakeUnshown()) {
            const TSearchReply& r = record.reply;
            if (r.macText() == "02:00:00:00:00:01") {
                EXPECT_EQ(r.address().toString(), "10.231.0.11");
                EXPECT_TRUE(r.nvtEnabled() && r.teaEnabled() && !r.tcpSetupEnabled());
                EXPECT_EQ(r.dataPort(), 10001);
                EXPECT_EQ(record.senderPort, port.toUShort());
            } else if (r.macText() == "02:00:00:00:00:02") {
                EXPECT_EQ(r.dataPort(), 4001);
                EXPECT_FALSE(r.nvtEnabled() || r.teaEnabled());
            }
        }
        // Resets the counter so the second round must see its own deviceFound signal.
        found = 0;
    }
    EXPECT_TRUE(failures.isEmpty()) << failures.join('|').toStdString();
}

// The socket takes the first free port of the hundred below the search port;
// with none free the set-up fails with its message.
TEST(UDPThread, BindFallsBackToLowerPorts)
{
    constexpr quint16 kFirst = 21099;
    // Blockers bind downwards from kFirst. With one occupied the thread must land on kFirst - 1 =
    // 21098; with a hundred occupied, all attempts fail.
    for (const int occupied : {1, 100}) {
        SCOPED_TRACE(occupied);
        std::vector<std::unique_ptr<QUdpSocket>> blockers;
        for (int i = 0; i < occupied; ++i) {
            blockers.push_back(std::make_unique<QUdpSocket>());
            if (!blockers.back()->bind(QHostAddress::AnyIPv4, quint16(kFirst - i)))
                GTEST_SKIP() << "port " << kFirst - i << " is in use";
        }
        QObject receiver;
        TUDPThread search(9, QHostAddress::LocalHost, kFirst);
        QStringList failures;
        QObject::connect(&search, &TUDPThread::setupFailed, &receiver,
                         [&](const QString& t) { failures << t; });
        search.start();
        if (occupied < searchprotocol::kBindAttempts) {
            ASSERT_TRUE(korvtest::waitUntil([&] { return search.boundPort() != 0; }));
            // The thread takes the first free port counting down from kFirst, so the expected port
            // is kFirst minus the number of blockers.
            EXPECT_EQ(search.boundPort(), kFirst - occupied);
            EXPECT_TRUE(failures.isEmpty());
        } else {
            // On bind failure the thread ends by itself. The failure message is queued, so
            // waitUntil has to run the event loop to receive it.
            ASSERT_TRUE(search.wait(10000));
            ASSERT_TRUE(korvtest::waitUntil([&] { return !failures.isEmpty(); }));
            EXPECT_EQ(failures, QStringList{"Error bind socket"});
            EXPECT_EQ(search.boundPort(), 0);
            search.StartSearch(); // does nothing, must not hang or crash
        }
    }
}
