// The port set manager of every run mode, started from a settings file:
// events raised by network, connection and serial worker threads reach the
// manager's four handlers on the main thread only.

#include "engine/portset/buildintffactory.h"

#include "engine/portset/baseudpbuildintf_lv.h"
#include "engine/portset/portlistmodel.h"
#include "engine/store/globalsettings.h"
#include "engine/store/inifile.h"
#include "engine/store/inifilefuncv2.h"
#include "tests/common/bridgefixture.h"
#include "tests/common/bridgetestutil.h"
#include "tests/common/testutil.h"
#include "tests/common/udpnettestutil.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace korv;
using korvtest::DeviceProcess;
using korvtest::PortApp;
using korvtest::waitUntil;

namespace
{

// Builds the manager for one run mode through createBuildIntf, over a settings text with the
// single port line COM5. Every handler call is counted by kind, and any call made off the
// application's main thread is added to m_offMain, which each test expects to stay 0.
class MainThreadEvents : public korvtest::BridgeFixture
{
protected:
    void SetUp() override
    {
        BridgeFixture::SetUp();
        // m_ini is registered through SetGConfigIni before any manager exists. TearDown sets it
        // back to nullptr after the manager is gone.
        SetGConfigIni(m_ini.get());
    }
    void TearDown() override
    {
        if (m_manager) {
            // Closing the application first and waiting for COM5 to close matters, because StopAll
            // throws while a port is held open, as buildlv_masterc_test shows.
            m_app.reset();
            // Closed ports stop; the list keeps nothing running.
            waitUntil([&] { return !m_manager->FindRow("COM5")->Data->VSPisOpen(); });
            m_manager->StopAll();
            m_manager.reset();
        }
        SetGConfigIni(nullptr);
    }

    void start(TRunMode mode, const QString& line)
    {
        m_ini->loadFromData("[GlobalSet]\nRetryCntinterval=100\nSynRemoteDev=0\n[VSP]\nCOM5=" +
                            line.toUtf8() + "\n");
        // The settings are read from the loaded text, and RunMode is then overwritten so that the
        // mode passed in wins.
        ASSERT_TRUE(ReadGlobalSettings(m_ini.get(), GlobalSettings()));
        GlobalSettings().RunMode = mode;
        m_manager = createBuildIntf(mode, &m_list);
        ASSERT_NE(m_manager, nullptr);
        m_manager->setGConfig_ini(m_ini.get());
        m_manager->setRunmode(mode);
        m_manager->setVSPSec(QStringLiteral("VSP"));
        // note runs inside every handler. It bumps the count for its kind and, if not on the main
        // thread, m_offMain.
        const auto note = [this](const char* kind) {
            ++m_count[kind];
            if (QThread::currentThread() != QCoreApplication::instance()->thread())
                ++m_offMain;
        };
        m_manager->OnAfterAddVSP = [note](QObject*, TIntfItem*) { note("add"); };
        m_manager->OnIntfSerialEvent = [note](QObject*, TIntfItem*, TSerialEventType,
                                              const TEventData&, bool&) { note("serial"); };
        m_manager->OnIntfTCPIPEvent = [note](QObject*, TIntfItem*, TTCPIPEventType,
                                             const TEventData&, bool&) { note("tcpip"); };
        m_manager->OnIntfVSPStateUpdate = [note](QObject*, TIntfItem*, const TVSPInfo&) {
            note("state");
        };
        m_manager->StartAll();
        // The one COM5 line must have become the list model's only row.
        ASSERT_EQ(m_list.count(), 1);
        m_app = std::make_unique<PortApp>(m_dir + "/ports/COM5");
        ASSERT_TRUE(m_app->isOpen());
        // The application's open must be seen by the manager before the test drives any traffic.
        ASSERT_TRUE(waitUntil([&] { return m_manager->FindRow("COM5")->Data->VSPisOpen(); }));
    }
    // Waits until at least n more events of kind arrived than before.
    bool more(const char* kind, int before, int n = 1)
    {
        // before is a count taken earlier. For example, with before 3 and n 2 it waits until the
        // count reaches 5 or more.
        return waitUntil([&] { return m_count[kind] >= before + n; });
    }

    TPortListModel m_list;
    std::unique_ptr<TBaseBuildIntf_LV> m_manager;
    std::unique_ptr<PortApp> m_app;
    std::map<std::string, int> m_count;
    std::atomic<int> m_offMain{0};
};

TEST_F(MainThreadEvents, ClientReconnectEvents)
{
    DeviceProcess device;
    ASSERT_TRUE(device.start());
    const int port = device.port();
    start(rm_master, QStringLiteral("127.0.0.1:%1;Active;Client").arg(port));
    // A byte echoed by the device shows that the client link is up before it is broken.
    EXPECT_EQ(m_app->exchange("x", 1), "x");

    // Network thread: reconnect attempts, then the new connection.
    const int tcpip = m_count["tcpip"];
    // Stopping the device makes the client's reconnect attempts raise events on its network
    // thread.
    device.stop();
    ASSERT_TRUE(more("tcpip", tcpip));
    // The device restarts on the same port; one accepted connection and an echo show that the
    // reconnect worked.
    ASSERT_TRUE(device.start(port));
    ASSERT_TRUE(waitUntil([&] { return device.connections() == 1; }));
    EXPECT_EQ(m_app->exchange("y", 1), "y");
    EXPECT_EQ(m_offMain, 0);
}

TEST_F(MainThreadEvents, ServerConnectionEvents)
{
    const int port = korvtest::freeTcpPort();
    start(rm_slave, QStringLiteral("127.0.0.1:%1;Active;Server").arg(port));

    // Connection threads: connect and disconnect; serial thread: send
    // errors for application bytes with no device.
    const int tcpip = m_count["tcpip"];
    // A raw TCP client is used: its connect raises the first connection event and its close the
    // second.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_TRUE(more("tcpip", tcpip));
    ::close(fd);
    ASSERT_TRUE(more("tcpip", tcpip, 2));
    // With no client connected, the application's bytes fail to send, which is the third event.
    ASSERT_TRUE(m_app->write("nobody"));
    EXPECT_TRUE(more("tcpip", tcpip, 3));
    EXPECT_EQ(m_offMain, 0);
}

TEST_F(MainThreadEvents, UdpEvents)
{
    korvtest::UdpPeer device;
    const int port = korvtest::freeUdpPort();
    // The UDP line holds the local address and port first, then the device's address and port.
    start(rm_udpb,
          QStringLiteral("127.0.0.1:%1;127.0.0.1:%2;Active;UDP_BC").arg(port).arg(device.port()));
    // Serial thread: with the component inactive every send fails with its event.
    auto* udp = dynamic_cast<TBaseUDPBuildIntf_LV*>(m_manager.get());
    ASSERT_NE(udp, nullptr);
    // With the component inactive, the written byte cannot be sent and raises an event of kind
    // tcpip.
    udp->setActiveServer(false);
    const int tcpip = m_count["tcpip"];
    ASSERT_TRUE(m_app->write("x"));
    EXPECT_TRUE(more("tcpip", tcpip));
    udp->setActiveServer(true);
    // Datagrams for a port no application holds any more.
    m_app->close();
    const int serial = m_count["serial"];
    ASSERT_TRUE(waitUntil([&] { return !m_manager->FindRow("COM5")->Data->VSPisOpen(); }));
    // The datagram reaches a port no application has open, which raises a serial event.
    ASSERT_TRUE(device.sendTo("127.0.0.1", port, "lost"));
    EXPECT_TRUE(more("serial", serial));
    EXPECT_EQ(m_offMain, 0);
}

} // namespace
