/*
 * Exercises TMasterTransClass, which keeps a virtual port under the fixture's port directory and
 * connects out to a device process over TCP. makeBridge wires the bridge's TCP/IP, serial and
 * state handlers into vectors that the tests count and inspect. record builds the COM5 record for
 * a device port. Each test starts a bridge, opens the port through PortApp and checks one of
 * these: data integrity, block sizes and totals, reconnects, Stop, the states shown on open and
 * close, or the extension library's effect on traffic.
 */
#include "engine/bridge/trans_masterc.h"

#include "engine/bridge/paramcheck.h"

#include "engine/common/showmsgc.h"
#include "engine/ext/extdlldef.h"
#include "engine/store/globalsettings.h"
#include "engine/store/inifile.h"
#include "platform/vsport/vsport.h"
#include "tests/common/bridgefixture.h"
#include "tests/common/bridgetestutil.h"
#include "tests/common/heldparamcheck.h"

#include <QFile>

#include <gtest/gtest.h>

#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace korv;
using korvtest::DeviceProcess;
using korvtest::PortApp;
using korvtest::waitUntil;

namespace
{

class MasterBridge : public korvtest::BridgeFixture
{
protected:
    void SetUp() override
    {
        BridgeFixture::SetUp();
        GlobalSettings().RetryCntinterval = 50;
        // Message text is the key followed by " %s", so a formatted text carries its key and
        // argument. DeviceDataWhileNoApplicationHoldsThePortIsDropped relies on the port name
        // appearing.
        setMessageTextLookup([](const QString& key) { return key + " %s"; });
    }
    void TearDown() override
    {
        // Unloads the extension and clears the lookup so neither carries into the next test.
        UnloadExtDll();
        setMessageTextLookup({});
    }

    std::unique_ptr<TMasterTransClass> makeBridge()
    {
        auto bridge = std::make_unique<TMasterTransClass>();
        bridge->setGConfig_ini(m_ini.get());
        bridge->OnTCPIPEvent = [this](QObject*, TTCPIPEventType type, const TEventData& data,
                                      bool& terminate) {
            m_tcpip.push_back(type);
            m_texts.push_back(data.Msg);
            // Asks the bridge to terminate on a connect error only when a test has set
            // m_terminateOnError.
            terminate = m_terminateOnError && type == tet_errorConnect;
        };
        bridge->OnSerialEvent = [this](QObject*, TSerialEventType type, const TEventData& data,
                                       bool&) {
            m_serial.push_back(type);
            m_texts.push_back(data.Msg);
        };
        bridge->OnVSPStateUpdate = [this](QObject*, const TVSPInfo& info) {
            m_states.push_back(info.State);
        };
        return bridge;
    }
    // Builds a COM5 record on loopback. With active false the connection is made only once the
    // application opens, as InactivePortConnectsWhenTheApplicationOpens shows.
    static TVSPInfo record(int port, bool active = true)
    {
        TVSPInfo info;
        info.PortName = "COM5";
        info.IPAddr = "127.0.0.1";
        info.IPPort = port;
        info.MapMode = rm_master;
        info.Active = active;
        return info;
    }
    QString link() const { return m_dir + "/ports/COM5"; }
    int count(TTCPIPEventType type) const
    {
        return int(std::count(m_tcpip.begin(), m_tcpip.end(), type));
    }
    int count(TSerialEventType type) const
    {
        return int(std::count(m_serial.begin(), m_serial.end(), type));
    }

    std::vector<TTCPIPEventType> m_tcpip;
    std::vector<TSerialEventType> m_serial;
    std::vector<QString> m_texts;
    std::vector<int> m_states;
    bool m_terminateOnError = false;
};

TEST_F(MasterBridge, PayloadCrossesBothWaysIntactInBlocksOfAtMost1024)
{
    const QString recordPath = m_dir + "/device.bin";
    DeviceProcess device({"--record", recordPath});
    ASSERT_TRUE(device.start());
    auto bridge = makeBridge();
    std::mutex mutex;
    std::vector<int> blocks;
    // One tracker serves both directions. A block whose count differs from its data size is stored
    // as -1, which the EXPECT_GE(n, 1) below rejects.
    const auto tracker = [&](QObject*, TSerialEventType, const QString&, int count,
                             const QByteArray& data) {
        std::lock_guard<std::mutex> lock(mutex);
        blocks.push_back(count == data.size() ? count : -1);
    };
    ASSERT_TRUE(bridge->Start(record(device.port()), true));
    EXPECT_TRUE(bridge->SetTrackers(tracker, tracker));
    EXPECT_EQ(bridge->TCPIPName(), QString("127.0.0.1:%1").arg(device.port()));

    PortApp app(link());
    ASSERT_TRUE(app.isOpen());
    const QByteArray payload = korvtest::randomBytes(1 << 20);
    // The device echoes and records, so the 1 MiB written comes back whole and also lands in
    // recordPath.
    const QByteArray back = app.exchange(payload, int(payload.size()), std::chrono::seconds(60));
    ASSERT_EQ(back.size(), payload.size());
    EXPECT_TRUE(back == payload);
    EXPECT_TRUE(waitUntil([&] { return korvtest::readFile(recordPath).size() == payload.size(); }));
    EXPECT_TRUE(korvtest::readFile(recordPath) == payload);
    EXPECT_TRUE(waitUntil([&] {
        return bridge->SerialToNetTotal() == quint32(payload.size()) &&
               bridge->NetToSerialTotal() == quint32(payload.size());
    }));
    std::lock_guard<std::mutex> lock(mutex);
    long long total = 0;
    for (const int n : blocks) {
        EXPECT_GE(n, 1);
        EXPECT_LE(n, kTransBlockSize);
        total += n;
    }
    // Both directions carry the whole payload, so the blocks sum to twice its size: 2 × 1,048,576
    // = 2,097,152 bytes.
    EXPECT_EQ(total, 2LL * payload.size());
    // No TCP/IP event at all was raised during the steady run.
    EXPECT_TRUE(m_tcpip.empty());
}

// One worker moves both directions: a port the application does not read
// must not hold up what the application writes, and nothing is lost.
TEST_F(MasterBridge, AnApplicationThatDoesNotReadHoldsBackOnlyTheDeviceData)
{
    // 2 << 20 is 2 MiB, far more than the 256 KiB the application writes, so device data is still
    // waiting while that write must finish.
    constexpr int kSource = 2 << 20;
    const QString recordPath = m_dir + "/device.bin";
    DeviceProcess device(
        {"--mode", "source", "--source-bytes", QString::number(kSource), "--record", recordPath});
    ASSERT_TRUE(device.start());
    auto bridge = makeBridge();
    // Inactive: the device starts sending once the application has the port.
    ASSERT_TRUE(bridge->Start(record(device.port(), false), true));
    PortApp app(link());
    ASSERT_TRUE(app.isOpen());

    const QByteArray out = korvtest::randomBytes(256 * 1024);
    EXPECT_TRUE(app.write(out, std::chrono::seconds(20)));
    EXPECT_TRUE(waitUntil([&] { return korvtest::readFile(recordPath).size() == out.size(); }));
    EXPECT_TRUE(korvtest::readFile(recordPath) == out);
    // Less than the source total has reached the port, so the device's data was held back while
    // the application's write went through.
    EXPECT_LT(bridge->NetToSerialTotal(), quint32(kSource));

    const QByteArray in = app.read(kSource, std::chrono::seconds(60));
    ASSERT_EQ(in.size(), kSource);
    int wrong = 0;
    // Checks each byte against the pattern the test expects from source mode: byte i equals the
    // low 8 bits of i*31+7, e.g. 7 at i=0 and 38 at i=1.
    for (int i = 0; i < kSource; ++i)
        wrong += in[i] != char(i * 31 + 7);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(count(tset_serialnotopen), 0);
}

TEST_F(MasterBridge, ReconnectsAfterADeviceRestart)
{
    DeviceProcess device;
    ASSERT_TRUE(device.start());
    auto bridge = makeBridge();
    ASSERT_TRUE(bridge->Start(record(device.port()), true));
    PortApp app(link());
    ASSERT_EQ(app.exchange("one", 3), "one");

    const int port = device.port();
    device.stop();
    // Down: the application's bytes are read and dropped, one event per block.
    ASSERT_TRUE(waitUntil([&] {
        app.write("x");
        return count(tet_errorSend) > 0 && count(tet_TryReConnect) > 1;
    }));
    ASSERT_TRUE(device.start(port));
    ASSERT_TRUE(waitUntil([&] { return count(tet_Connected) == 1; }));
    // A re-made connection carries bulk data as well as the first one.
    const QByteArray payload = korvtest::randomBytes(256 * 1024);
    EXPECT_TRUE(app.exchange(payload, int(payload.size())) == payload);
    // The whole outage raised send errors and retries but no connect error.
    EXPECT_EQ(count(tet_errorConnect), 0);
}

TEST_F(MasterBridge, UnreachableDeviceReportsAndRetriesWhileThePortIsOpen)
{
    DeviceProcess device;
    ASSERT_TRUE(device.start());
    const int port = device.port();
    device.stop();

    auto bridge = makeBridge();
    ASSERT_TRUE(bridge->Start(record(port), true));
    // The worker makes the first attempt; the port runs on after it failed.
    ASSERT_TRUE(waitUntil([&] { return count(tet_errorConnect) == 1; }));
    EXPECT_FALSE(bridge->VSPInfo().Connected);
    // The port map stays active after the failed first attempt, unlike when the handler asks to
    // terminate.
    EXPECT_TRUE(bridge->ActivePortMap());

    PortApp app(link());
    // With the application holding the port, attempts keep coming at the short retry interval.
    ASSERT_TRUE(waitUntil([&] { return count(tet_TryReConnect) >= 3; }));
    EXPECT_EQ(count(tet_Connected), 0);
    ASSERT_TRUE(device.start(port));
    ASSERT_TRUE(waitUntil([&] { return count(tet_Connected) == 1; }));
    EXPECT_EQ(app.exchange("late", 4), "late");
}

TEST_F(MasterBridge, ConnectErrorHandlerThatTerminatesDeletesThePort)
{
    DeviceProcess device;
    ASSERT_TRUE(device.start());
    const int port = device.port();
    device.stop();
    m_terminateOnError = true;
    auto bridge = makeBridge();
    ASSERT_TRUE(bridge->Start(record(port), true));
    // Setting terminate in the tet_errorConnect handler ends the port map and removes the link
    // after the single error.
    ASSERT_TRUE(waitUntil([&] { return !bridge->ActivePortMap(); }));
    EXPECT_FALSE(QFile::exists(link()));
    EXPECT_EQ(count(tet_errorConnect), 1);
}

TEST_F(MasterBridge, InactivePortConnectsWhenTheApplicationOpens)
{
    DeviceProcess device;
    ASSERT_TRUE(device.start());
    auto bridge = makeBridge();
    ASSERT_TRUE(bridge->Start(record(device.port(), false), true));
    // An inactive record makes no connection at Start; the application's open triggers it.
    EXPECT_EQ(device.connections(), 0);
    PortApp app(link());
    ASSERT_TRUE(waitUntil([&] { return count(tet_Connected) == 1; }));
    EXPECT_EQ(app.exchange("hi", 2), "hi");
}

TEST_F(MasterBridge, DeviceDataWhileNoApplicationHoldsThePortIsDropped)
{
    DeviceProcess device({"--greeting", "hello"});
    ASSERT_TRUE(device.start());
    auto bridge = makeBridge();
    ASSERT_TRUE(bridge->Start(record(device.port()), true));
    // The greeting finds no application, so it is dropped: nothing counts toward NetToSerialTotal,
    // and the event text names the port.
    ASSERT_TRUE(waitUntil([&] { return count(tset_serialnotopen) >= 1; }));
    EXPECT_EQ(bridge->NetToSerialTotal(), 0u);
    EXPECT_TRUE(m_texts.back().contains("COM5"));
    // The dropped bytes are not handed to the next application.
    PortApp app(link());
    EXPECT_EQ(app.exchange("ping", 4), "ping");
}

TEST_F(MasterBridge, WithoutKeepConnectTheStartConnectionCarriesDataUntilItDrops)
{
    // With enKeepConnect off, the connection made at Start carries data, but after it drops no
    // reconnect attempt follows the send error.
    GlobalSettings().enKeepConnect = false;
    DeviceProcess device;
    ASSERT_TRUE(device.start());
    auto bridge = makeBridge();
    ASSERT_TRUE(bridge->Start(record(device.port()), true));
    PortApp app(link());
    // Written right after opening: not dropped while the connection is up.
    EXPECT_EQ(app.exchange("early", 5), "early");
    device.stop();
    ASSERT_TRUE(waitUntil([&] {
        app.write("x");
        return count(tet_errorSend) > 0;
    }));
    EXPECT_EQ(count(tet_TryReConnect), 0);
}

TEST_F(MasterBridge, StopRefusesWhileAnApplicationHoldsThePort)
{
    DeviceProcess device;
    ASSERT_TRUE(device.start());
    auto bridge = makeBridge();
    auto other = makeBridge();
    // Two bridges return the same open event, so it is shared rather than made per bridge.
    EXPECT_EQ(bridge->SerialOpenEvent(), other->SerialOpenEvent());
    ASSERT_TRUE(bridge->Start(record(device.port()), true));
    auto app = std::make_unique<PortApp>(link());
    ASSERT_TRUE(waitUntil([&] { return bridge->VSPisOpen(); }));
    // Stop throws TKorvError while the application holds the port and leaves the link in place.
    EXPECT_THROW(bridge->Stop(), TKorvError);
    EXPECT_TRUE(QFile::exists(link()));
    app.reset();
    ASSERT_TRUE(waitUntil([&] { return !bridge->VSPisOpen(); }));
    EXPECT_NO_THROW(bridge->Stop());
    EXPECT_FALSE(QFile::exists(link()));
    EXPECT_FALSE(bridge->ActivePortMap());
    // A stopped bridge starts again.
    ASSERT_TRUE(bridge->Start(record(device.port()), true));
    PortApp again(link());
    EXPECT_EQ(again.exchange("again", 5), "again");
}

TEST_F(MasterBridge, OpenAndCloseReportStatesOnceAndKeepAnErrorState)
{
    DeviceProcess device;
    ASSERT_TRUE(device.start());
    auto bridge = makeBridge();
    ASSERT_TRUE(bridge->Start(record(device.port()), true));
    // The first connection's line check sets a state of its own: let it pass.
    ASSERT_TRUE(waitUntil([&] { return bridge->VSPInfo().Connected; }));
    {
        PortApp app(link());
        ASSERT_TRUE(waitUntil([&] { return bridge->VSPInfo().SerialOpen; }));
        ASSERT_TRUE(waitUntil(
            [&] { return std::count(m_states.begin(), m_states.end(), int(vs_openserial)) == 1; }));
        // The application's line settings arrive after the open; let them pass.
        ASSERT_TRUE(waitUntil([&] {
            return std::count(m_states.begin(), m_states.end(), int(vs_seriallineupdate)) >= 1;
        }));
        // An error state taken just before the close is shown in place of vs_closeserial. The
        // record's own state is back to vs_normal afterwards.
        TVSPInfo info = bridge->VSPInfo();
        info.State = vs_notsupportlineparam;
        bridge->TakeRecord(info);
        m_states.clear();
    }
    ASSERT_TRUE(waitUntil([&] { return !bridge->VSPInfo().SerialOpen; }));
    ASSERT_FALSE(m_states.empty());
    EXPECT_EQ(m_states.back(), int(vs_notsupportlineparam));
    EXPECT_EQ(std::count(m_states.begin(), m_states.end(), int(vs_closeserial)), 0);
    EXPECT_EQ(bridge->VSPInfo().State, int(vs_normal));
}

// A reconnect while the main thread shows a line change: the state shown for
// a moment must not come back once the reconnect's check is done, or later
// opens and closes are no longer shown.
TEST_F(MasterBridge, ReconnectDuringALineChangeLeavesLaterClosesShown)
{
    korvtest::THeldParamCheck check(sr_reconnect);
    const int port = korvtest::freeTcpPort();
    auto bridge = makeBridge();
    ASSERT_TRUE(bridge->Start(record(port), true)); // nobody listens yet
    auto app = std::make_unique<PortApp>(link());
    // The application's own settings have been shown and the device is
    // being looked for.
    ASSERT_TRUE(waitUntil([&] {
        return std::count(m_states.begin(), m_states.end(), int(vs_seriallineupdate)) >= 1 &&
               count(tet_TryReConnect) >= 1;
    }));

    // The main thread shows a line change (as the line-control handler does)
    // while the device comes up and the reconnect's check begins.
    TVSPInfo info = bridge->VSPInfo();
    info.State = vs_seriallineupdate;
    bridge->TakeRecord(info);
    // The device appears only now, as a bare listener on the port the bridge keeps retrying, so
    // the reconnect check begins while the line-change state is set.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(quint16(port));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    const bool checked = waitUntil([&] { return check.entered(); });
    // The change has been shown; then the check ends.
    info.State = vs_normal;
    bridge->TakeRecord(info);
    check.release();
    EXPECT_TRUE(checked);
    EXPECT_TRUE(waitUntil([&] { return count(tet_Connected) == 1; }));
    // After the check, the record keeps the main thread's vs_normal, not the state shown while the
    // check ran.
    EXPECT_EQ(bridge->VSPInfo().State, int(vs_normal));

    app.reset();
    EXPECT_TRUE(waitUntil(
        [&] { return std::count(m_states.begin(), m_states.end(), int(vs_closeserial)) == 1; }));
    bridge.reset();
    ::close(listener);
}

TEST_F(MasterBridge, CloseAfterALineChangeIsReportedAsAClose)
{
    DeviceProcess device;
    ASSERT_TRUE(device.start());
    auto bridge = makeBridge();
    ASSERT_TRUE(bridge->Start(record(device.port()), true));
    {
        PortApp app(link());
        ASSERT_TRUE(waitUntil([&] {
            return std::count(m_states.begin(), m_states.end(), int(vs_seriallineupdate)) >= 1;
        }));
        // Line updates are shown as a state while the record stays vs_normal, so the close is then
        // reported as vs_closeserial.
        EXPECT_EQ(bridge->VSPInfo().State, int(vs_normal));
        m_states.clear();
    }
    ASSERT_TRUE(waitUntil([&] { return !bridge->VSPInfo().SerialOpen; }));
    ASSERT_FALSE(m_states.empty());
    EXPECT_EQ(m_states.back(), int(vs_closeserial));
}

TEST_F(MasterBridge, ExtensionSeesAndReplacesTheData)
{
    const QString recordPath = m_dir + "/device.bin";
    DeviceProcess device({"--record", recordPath});
    ASSERT_TRUE(device.start());
    ASSERT_EQ(LoadExtDll(korvtest::binPath("extsample.so")), 0);
    auto bridge = makeBridge();
    ASSERT_TRUE(bridge->Start(record(device.port()), true));
    // Port created, nobody holds it: the library greets the device.
    ASSERT_TRUE(waitUntil([&] { return korvtest::readFile(recordPath) == "hello from COM5\r\n"; }));
    // The device echoes the greeting: let it be dropped before the port opens.
    ASSERT_TRUE(waitUntil([&] { return count(tset_serialnotopen) > 0; }));
    PortApp app(link());
    // The library turns application bytes into upper case, and the device echoes "ABC" back.
    EXPECT_EQ(app.exchange("abc", 3), "ABC");
}

// While the device is away the library may talk to the application.
TEST_F(MasterBridge, LibraryBytesReachTheApplicationWhileTheDeviceIsAway)
{
    ASSERT_EQ(LoadExtDll(korvtest::binPath("extfault_inject.so")), 0);
    auto bridge = makeBridge();
    // Nothing listens there: every connect attempt fails.
    ASSERT_TRUE(bridge->Start(record(korvtest::freeTcpPort(), false), true));
    PortApp app(link());
    ASSERT_TRUE(app.isOpen());
    // The fault-injection library's nine bytes reach the application with no device and count
    // toward NetToSerialTotal.
    EXPECT_EQ(app.read(9), "from-lib\n");
    EXPECT_TRUE(waitUntil([&] { return bridge->NetToSerialTotal() == 9; }));
}

TEST_F(MasterBridge, ThrowingExtensionIsDisabledAndTrafficContinues)
{
    DeviceProcess device;
    ASSERT_TRUE(device.start());
    ASSERT_EQ(LoadExtDll(korvtest::binPath("extfault_throw.so")), 0);
    auto bridge = makeBridge();
    ASSERT_TRUE(bridge->Start(record(device.port()), true));
    PortApp app(link());
    // The throwing library is unloaded at its fault and "abc" still passes unchanged. Later
    // traffic runs without it.
    EXPECT_EQ(app.exchange("abc", 3), "abc");
    EXPECT_FALSE(ExtDllLoaded());
    EXPECT_EQ(app.exchange("def", 3), "def");
}

TEST_F(MasterBridge, SilentExtensionStopsSerialToNetworkTraffic)
{
    const QString recordPath = m_dir + "/device.bin";
    const QString seenPath = m_dir + "/seen.bin";
    DeviceProcess device({"--record", recordPath});
    ASSERT_TRUE(device.start());
    // Tells the silent library where to write the blocks it sees.
    qputenv("EXTFAULT_SEEN", QFile::encodeName(seenPath));
    ASSERT_EQ(LoadExtDll(korvtest::binPath("extfault_silent.so")), 0);
    auto bridge = makeBridge();
    ASSERT_TRUE(bridge->Start(record(device.port()), true));
    PortApp app(link());
    // Bytes written before the connection is up are dropped anyway.
    ASSERT_TRUE(
        waitUntil([&] { return bridge->VSPInfo().Connected && device.connections() == 1; }));
    ASSERT_TRUE(app.write("dropped"));
    // Once the library has seen the block, a marker block it lets through
    // follows: blocks are handled in order, so when the marker arrives the
    // first one has been dealt with, and only the marker may have reached
    // the device.
    ASSERT_TRUE(waitUntil([&] { return korvtest::readFile(seenPath) == "dropped"; }))
        << korvtest::readFile(seenPath).constData();
    ASSERT_TRUE(app.write("pass"));
    ASSERT_TRUE(waitUntil([&] { return korvtest::readFile(recordPath).endsWith("pass"); }))
        << korvtest::readFile(recordPath).constData();
    qunsetenv("EXTFAULT_SEEN");
    // Only "pass" was recorded, so the silenced block never reached the device.
    EXPECT_EQ(korvtest::readFile(recordPath), "pass");
    // The counter follows the send.
    EXPECT_TRUE(waitUntil([&] { return bridge->SerialToNetTotal() == 4u; }))
        << bridge->SerialToNetTotal();
    EXPECT_TRUE(m_tcpip.empty());
}

} // namespace
