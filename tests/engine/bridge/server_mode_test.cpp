// Server run mode: the Server-mode port set manager with real virtual ports
// (a serial program on the pty link) and devices played by sockets of this
// test that connect to the manager's listening bindings.

#include "engine/portset/buildlv_slavec.h"

#include "engine/bridge/paramcheck.h"
#include "engine/bridge/trans_slavec.h"
#include "engine/ext/extdlldef.h"
#include "engine/store/inifile.h"
#include "tests/common/heldparamcheck.h"
#include "tests/common/serialapp.h"
#include "tests/common/testutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using korvtest::waitUntil;
using namespace korv;

namespace
{

// A device: a TCP client connected to address:port, or -1.
int connectDevice(const char* address, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(port));
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    // The connect blocks until done, so a return of 0 means the handshake finished. The manager
    // may not have linked the device yet; linkDevice waits for that.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Appends what fd has now without waiting; false once the peer closed.
bool drain(int fd, QByteArray& into)
{
    char buffer[65536];
    for (;;) {
        // Reads without waiting until the socket is empty. A positive count is appended and the
        // loop goes on. A return of 0 means the peer closed. EAGAIN, EWOULDBLOCK and EINTR mean
        // the peer is still open, and any other error also gives false.
        const ssize_t r = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (r > 0) {
            into.append(buffer, r);
            continue;
        }
        if (r == 0)
            return false;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE. A result of 0, or an error other than EINTR, gives false.
bool sendAll(int fd, const QByteArray& data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t w =
            ::send(fd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        done += w;
    }
    return true;
}

// Counts entries, including special ones via QDir::System but not . and .., which on /proc/self/fd
// and /proc/self/task gives open descriptors and threads.
int countEntries(const char* dir)
{
    return int(QDir(QString::fromLatin1(dir))
                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                   .size());
}

// One TCP/IP event as the manager reported it, with the row's caption, so tests can check which
// port raised which message.
struct Event {
    QString port;
    TTCPIPEventType type;
    QString msg;
};

class ServerMode : public ::testing::Test
{
protected:
    // Each test gets a fresh home and a fresh KORV_PORT_DIR, so links from earlier tests cannot
    // clash. The handlers record every TCP/IP event, count serial-not-open events and collect each
    // state shown.
    void SetUp() override
    {
        m_home = korvtest::makeTempDir();
        // link() builds port paths from this same variable, so the ports the manager makes are
        // expected under it.
        qputenv("KORV_PORT_DIR", korvtest::makeTempDir().toLocal8Bit());
        m_ini = std::make_unique<TIniFile>(QDir(m_home).filePath("KORV.INI"));
        m_mgr = std::make_unique<TSlaveBuildIntf_LV>();
        m_mgr->setGConfig_ini(m_ini.get());
        m_mgr->OnIntfTCPIPEvent = [this](QObject*, TIntfItem* row, TTCPIPEventType type,
                                         const TEventData& data, bool&) {
            m_events.push_back({row->Caption, type, data.Msg});
        };
        m_mgr->OnIntfSerialEvent = [this](QObject*, TIntfItem*, TSerialEventType type,
                                          const TEventData&, bool&) {
            if (type == tset_serialnotopen)
                ++m_notOpen;
        };
        m_mgr->OnIntfVSPStateUpdate = [this](QObject*, TIntfItem*, const TVSPInfo& info) {
            m_states.push_back(info.State);
        };
    }

    // Destroys the manager before clearing the parameter-check hook and unloading the extension,
    // so nothing the manager runs is left using them.
    void TearDown() override
    {
        m_mgr.reset();
        SetParamCheck({});
        UnloadExtDll();
    }

    // Adds an active Server-mode (rm_slave) port. It returns the port's transport, or nullptr when
    // the manager refuses the port or the row's data is not a TSlaveTransClass.
    TSlaveTransClass* addPort(const QString& name, const QString& address, int port)
    {
        TVSPInfo info;
        info.PortName = name;
        info.IPAddr = address;
        info.IPPort = port;
        info.MapMode = rm_slave;
        info.Active = true;
        if (!m_mgr->AddOrReplacePort(info, false, true))
            return nullptr;
        TIntfItem* row = m_mgr->FindRow(name);
        return row ? qobject_cast<TSlaveTransClass*>(row->Data) : nullptr;
    }

    QString link(const QString& name) const
    {
        return QDir(QString::fromLocal8Bit(qgetenv("KORV_PORT_DIR"))).filePath(name);
    }

    // The serial program opens the port raw; returns once the port knows.
    std::unique_ptr<korvtest::SerialApp> openApp(const QString& name, speed_t speed = B9600)
    {
        // Any failure gives nullptr: the open, the line setup, a missing row, or the port never
        // reporting VSPisOpen. Waiting for the port matters: bytes a device sends before the port
        // knows would be dropped as having no application.
        auto app = std::make_unique<korvtest::SerialApp>(link(name));
        TIntfItem* row = m_mgr->FindRow(name);
        if (!app->isOpen() || !app->setLine(speed, 0, 0) || !row || !row->Data ||
            !waitUntil([&] { return row->Data->VSPisOpen(); }))
            return nullptr;
        return app;
    }

    // Counts recorded events of one type, scanning every event seen so far.
    int eventCount(TTCPIPEventType type) const
    {
        int n = 0;
        for (const Event& e : m_events)
            n += e.type == type ? 1 : 0;
        return n;
    }

    // A device connected to the port and linked (its connect event seen).
    int linkDevice(int port, const char* address = "127.0.0.1")
    {
        // Counting first tells a new link apart from earlier ones: the wait ends only once one
        // more tet_clientcnt has arrived than before.
        const int before = eventCount(tet_clientcnt);
        const int fd = connectDevice(address, port);
        // On timeout the socket is closed, so a half-linked device does not linger into the next
        // step.
        if (fd < 0 || !waitUntil([&] { return eventCount(tet_clientcnt) > before; })) {
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
        return fd;
    }

    QString m_home;
    std::unique_ptr<TIniFile> m_ini;
    std::unique_ptr<TSlaveBuildIntf_LV> m_mgr;
    // Filled by the manager's handler; tests read back() for the latest message and its port.
    std::vector<Event> m_events;
    // Stored as int so they compare directly with int(vs_...) through std::count and std::find.
    std::vector<int> m_states;
    // Counts tset_serialnotopen events, which the tests below expect when device data arrives with
    // no application holding the port.
    int m_notOpen = 0;
};

// The device and the application each write from their own thread while the main loop drains both
// ends, so neither side's buffers fill and stall the other. The two sizes differ by one byte, so a
// swap of directions shows as a size mismatch.
TEST_F(ServerMode, MegabyteCrossesIntactBothWaysAtOnce)
{
    const int port = korvtest::freeTcpPort();
    ASSERT_NE(addPort("COM5", "0.0.0.0", port), nullptr);
    auto appPtr = openApp("COM5", B115200);
    ASSERT_NE(appPtr, nullptr);
    korvtest::SerialApp& app = *appPtr;
    const int dev = linkDevice(port);
    ASSERT_GE(dev, 0);
    // The one linked device counts as one client, and its connect event carries the text
    // msg_clientcnt.
    EXPECT_EQ(m_mgr->ClientCount(), 1);
    EXPECT_EQ(m_events.back().msg, "msg_clientcnt");

    const QByteArray toApp = korvtest::randomBytes(1 << 20, 1 << 20);
    const QByteArray toDevice = korvtest::randomBytes((1 << 20) + 1, (1 << 20) + 1);
    std::thread deviceWriter([&] { sendAll(dev, toApp); });
    std::thread appWriter([&] { app.writeAll(toDevice, std::chrono::seconds(60)); });
    QByteArray atApp, atDevice;
    // Waits only until each side has at least the expected count; the contents are compared after
    // both writers have joined.
    const bool done = waitUntil(
        [&] {
            app.readAvailable(atApp);
            drain(dev, atDevice);
            return atApp.size() >= toApp.size() && atDevice.size() >= toDevice.size();
        },
        std::chrono::seconds(60));
    deviceWriter.join();
    appWriter.join();
    ASSERT_TRUE(done) << atApp.size() << " / " << atDevice.size();
    EXPECT_TRUE(atApp == toApp);
    EXPECT_TRUE(atDevice == toDevice);

    ::close(dev);
    // Closing the device must give exactly one disconnect event and bring the client count back to
    // zero.
    EXPECT_TRUE(waitUntil([&] { return eventCount(tet_clientdiscnt) == 1; }));
    EXPECT_EQ(m_mgr->ClientCount(), 0);
    EXPECT_EQ(m_events.back().msg, "msg_clientdiscnt");
}

// Only one device is served at a time. A second connection takes over, the bytes it sent before
// the takeover are kept, and the replaced device's later bytes are dropped.
TEST_F(ServerMode, NewestDeviceWinsAndNothingOfItIsLost)
{
    const int port = korvtest::freeTcpPort();
    ASSERT_NE(addPort("COM5", "127.0.0.1", port), nullptr);
    auto appPtr = openApp("COM5");
    ASSERT_NE(appPtr, nullptr);
    korvtest::SerialApp& app = *appPtr;
    const int first = linkDevice(port);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(sendAll(first, "one;"));
    QByteArray atApp;
    ASSERT_TRUE(waitUntil([&] {
        app.readAvailable(atApp);
        return atApp == "one;";
    }));

    // The second device talks before it is linked: none of it may be lost.
    const int second = connectDevice("127.0.0.1", port);
    ASSERT_GE(second, 0);
    ASSERT_TRUE(sendAll(second, "two;"));
    ASSERT_TRUE(waitUntil([&] { return eventCount(tet_clientcnt) == 2; }));
    // Two connect events but only one client: the newest connection replaced the first.
    EXPECT_EQ(m_mgr->ClientCount(), 1);
    ASSERT_TRUE(sendAll(first, "stale;"));
    ASSERT_TRUE(sendAll(second, "three;"));
    ASSERT_TRUE(waitUntil([&] {
        app.readAvailable(atApp);
        return atApp.endsWith("three;");
    }));
    // "stale;" from the replaced device must not appear among the bytes the application reads.
    EXPECT_EQ(atApp, "one;two;three;");

    // The application's bytes go to the newest device only.
    ASSERT_TRUE(app.writeAll("reply"));
    QByteArray atSecond, atFirst;
    EXPECT_TRUE(waitUntil([&] {
        drain(second, atSecond);
        return atSecond == "reply";
    }));
    // drain does not wait, so this checks what the first device holds by the time the second has
    // the reply.
    drain(first, atFirst);
    EXPECT_TRUE(atFirst.isEmpty());
    ::close(first);
    ::close(second);
    EXPECT_TRUE(waitUntil([&] { return m_mgr->ClientCount() == 0; }));
}

// The extension library in Server mode: its bytes for the device while no
// application holds the port, and the application's bytes through it.
TEST_F(ServerMode, ExtensionGreetsTheDeviceAndSeesTheData)
{
    // LoadExtDll returns 0 when the library loads. The checks below expect this library to greet
    // the device and to turn application bytes into upper case.
    ASSERT_EQ(LoadExtDll(korvtest::binPath("extsample.so")), 0);
    const int port = korvtest::freeTcpPort();
    ASSERT_NE(addPort("COM5", "127.0.0.1", port), nullptr);
    // The greeting owed since the port was made finds no device yet.
    ASSERT_TRUE(waitUntil([&] { return eventCount(tet_errorSend) > 0; }));
    const int dev = linkDevice(port);
    ASSERT_GE(dev, 0);
    // A port closed by its application owes the device a greeting: the
    // application opens again only once it has arrived.
    openApp("COM5").reset();
    const QByteArray greeting = "hello from COM5\r\n";
    QByteArray atDevice;
    EXPECT_TRUE(waitUntil([&] {
        drain(dev, atDevice);
        return atDevice == greeting;
    })) << atDevice.constData();
    auto app = openApp("COM5");
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(app->writeAll("abc"));
    EXPECT_TRUE(waitUntil([&] {
        drain(dev, atDevice);
        // "abc" arrives as "ABC" after the greeting, so the library rewrites application bytes
        // before they reach the device.
        return atDevice == greeting + "ABC";
    })) << atDevice.constData();
    ::close(dev);
}

TEST_F(ServerMode, ConnectRunsTheParameterCheckTowardsTheDevice)
{
    TVSPInfo checked;
    int reason = 0;
    // The hook copies the record it is given and reports a failed check. That state should then
    // reach the row's state handler.
    SetParamCheck([&](TVSPInfo& info, TSyncReason why) {
        checked = info;
        reason = why;
        info.State = vs_notsupportlineparam;
    });
    const int port = korvtest::freeTcpPort();
    TSlaveTransClass* transport = addPort("COM7", "127.0.0.1", port);
    ASSERT_NE(transport, nullptr);
    const int dev = linkDevice(port);
    ASSERT_GE(dev, 0);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ::getsockname(dev, reinterpret_cast<sockaddr*>(&local), &len);
    EXPECT_EQ(reason, sr_reconnect);
    EXPECT_EQ(checked.SynHost, "127.0.0.1");
    EXPECT_EQ(checked.SynPort, ntohs(local.sin_port));
    EXPECT_EQ(transport->VSPInfo().SynHost, "127.0.0.1");
    // Keep-alive from the settings (2000 ms idle, 1000 ms interval by default).
    const auto conn = transport->IntfTCPIP();
    ASSERT_NE(conn, nullptr);
    int on = 0, idle = 0, interval = 0;
    socklen_t size = sizeof on;
    ::getsockopt(conn->fd(), SOL_SOCKET, SO_KEEPALIVE, &on, &size);
    ::getsockopt(conn->fd(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size);
    ::getsockopt(conn->fd(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, &size);
    EXPECT_EQ(on, 1);
    // TCP_KEEPIDLE and TCP_KEEPINTVL are read in seconds, so 2000 ms and 1000 ms come back as 2
    // and 1.
    EXPECT_EQ(idle, 2);
    EXPECT_EQ(interval, 1);
    // A check that failed shows its state on the port's row.
    EXPECT_TRUE(waitUntil([&] {
        return std::find(m_states.begin(), m_states.end(), int(vs_notsupportlineparam)) !=
               m_states.end();
    }));
    ::close(dev);
}

// A device that connects while the main thread shows an open: the state the
// open shows for a moment must not come back once the connect's check is
// done, or later opens and closes are no longer shown.
TEST_F(ServerMode, ConnectDuringAnOpenLeavesLaterClosesShown)
{
    // Holds the worker's sr_reconnect check until release(), so the test decides when the
    // connect's check ends.
    korvtest::THeldParamCheck check(sr_reconnect);
    const int port = korvtest::freeTcpPort();
    ASSERT_NE(addPort("COM5", "127.0.0.1", port), nullptr);
    // While the open is shown, a device connects and its check begins.
    int dev = -1;
    // Wraps the fixture's handler so states are still recorded. On the first vs_openserial it
    // connects a device and waits until the check has begun, all inside the handler that shows the
    // open.
    m_mgr->OnIntfVSPStateUpdate = [&, shown = m_mgr->OnIntfVSPStateUpdate](
                                      QObject* sender, TIntfItem* row, const TVSPInfo& info) {
        shown(sender, row, info);
        if (info.State != vs_openserial || dev >= 0)
            return;
        dev = connectDevice("127.0.0.1", port);
        check.waitEntered();
    };
    auto app = openApp("COM5");
    ASSERT_NE(app, nullptr);
    // The open has been shown: now the check ends.
    ASSERT_TRUE(waitUntil([&] { return dev >= 0 && check.entered(); }));
    check.release();
    ASSERT_TRUE(waitUntil([&] { return eventCount(tet_clientcnt) == 1; }));

    app.reset();
    // Exactly one close shown means the open's passing state did not return and hide the close.
    EXPECT_TRUE(waitUntil(
        [&] { return std::count(m_states.begin(), m_states.end(), int(vs_closeserial)) == 1; }));
    ::close(dev);
}

TEST_F(ServerMode, DataWithoutApplicationIsDroppedWithItsEvent)
{
    const int port = korvtest::freeTcpPort();
    ASSERT_NE(addPort("COM5", "127.0.0.1", port), nullptr);
    const int dev = linkDevice(port);
    ASSERT_GE(dev, 0);
    ASSERT_TRUE(sendAll(dev, "nobody listens"));
    // The device's bytes find no application, so the not-open event is raised for them.
    EXPECT_TRUE(waitUntil([&] { return m_notOpen > 0; }));
    // A later application sees none of it.
    korvtest::SerialApp app(link("COM5"));
    ASSERT_TRUE(app.isOpen());
    // Nothing readable within 100 ms shows the dropped bytes were not kept for the next opener.
    EXPECT_FALSE(app.waitReadable(std::chrono::milliseconds(100)));
    ::close(dev);
}

TEST_F(ServerMode, ApplicationBytesWithoutDeviceRaiseSendError)
{
    const int port = korvtest::freeTcpPort();
    ASSERT_NE(addPort("COM5", "127.0.0.1", port), nullptr);
    auto appPtr = openApp("COM5");
    ASSERT_NE(appPtr, nullptr);
    korvtest::SerialApp& app = *appPtr;
    ASSERT_TRUE(app.writeAll("lost"));
    // Application bytes with no device raise tet_errorSend, with the text error_tcpipsenderror.
    EXPECT_TRUE(waitUntil([&] { return eventCount(tet_errorSend) > 0; }));
    EXPECT_EQ(m_events.back().msg, "error_tcpipsenderror");
    // A device linked afterwards gets only what is written from then on.
    const int dev = linkDevice(port);
    ASSERT_GE(dev, 0);
    ASSERT_TRUE(app.writeAll("kept"));
    QByteArray atDevice;
    EXPECT_TRUE(waitUntil([&] {
        drain(dev, atDevice);
        // Only "kept" arrives: "lost" was not held and sent once the device linked.
        return atDevice == "kept";
    })) << atDevice.constData();
    ::close(dev);
}

TEST_F(ServerMode, BindingRules)
{
    const int port = korvtest::freeTcpPort();
    ASSERT_NE(addPort("COM5", "0.0.0.0", port), nullptr);
    const QString any = QStringLiteral("0.0.0.0");
    struct Probe {
        const char* address;
        int port;
        bool found;
    };
    for (const Probe& p : {Probe{"127.0.0.1", port, true}, Probe{"192.168.1.10", port, true},
                           Probe{"0.0.0.0", port, true}, Probe{"127.0.0.1", port + 1, false}}) {
        const auto binding = m_mgr->FindBinding(p.address, p.port);
        EXPECT_EQ(binding.has_value(), p.found) << p.address << ":" << p.port;
        if (binding) {
            EXPECT_EQ(binding->address, any);
        }
    }
    // A second port on an address the first already covers is refused.
    EXPECT_EQ(addPort("COM6", "127.0.0.1", port), nullptr);
    EXPECT_FALSE(m_mgr->Exists("COM6"));
    // Entries that do not parse change nothing.
    for (const char* bad :
         {"127.0.0.1", ":4001", "127.0.0.1:", "127.0.0.1:x", "127.0.0.1:0", "127.0.0.1:70000"}) {
        EXPECT_FALSE(m_mgr->AddBinding({QString::fromLatin1(bad)}, false)) << bad;
        EXPECT_TRUE(m_mgr->ActiveServer()) << bad;
    }
    EXPECT_EQ(m_mgr->IdTCPServer()->bindings().size(), 1u);
    // Removing a binding that does not exist fails and leaves the server listening.
    EXPECT_FALSE(m_mgr->RemoveBinding("127.0.0.1", port + 1));
    EXPECT_TRUE(m_mgr->ActiveServer());

    // A port reached on any local address is served.
    const int dev = linkDevice(port, "127.0.0.2");
    EXPECT_GE(dev, 0);
    if (dev >= 0)
        ::close(dev);
}

// Two ports on one port number, each on its own local address: a device is
// served by the port of the address it reached, both ways.
TEST_F(ServerMode, OnePortNumberOnTwoAddressesRoutesByTheAddressReached)
{
    const int port = korvtest::freeTcpPort();
    ASSERT_NE(addPort("COM5", "127.0.0.1", port), nullptr);
    ASSERT_NE(addPort("COM6", "127.0.0.2", port), nullptr);
    // One binding per address rather than a single wildcard binding.
    EXPECT_EQ(m_mgr->IdTCPServer()->bindings().size(), 2u);

    struct Side {
        const char* portName;
        const char* address;
        QByteArray toApp;
        QByteArray toDevice;
    };
    // COM6 is linked first, against the order the ports were added, so correct routing cannot come
    // from the add order.
    const Side sides[] = {{"COM6", "127.0.0.2", "device of six;", "application of six;"},
                          {"COM5", "127.0.0.1", "device of five;", "application of five;"}};
    struct Seen {
        std::unique_ptr<korvtest::SerialApp> app;
        int device = -1;
        QByteArray atApp;
        QByteArray atDevice;
    };
    Seen seen[std::size(sides)];
    for (size_t i = 0; i < std::size(sides); ++i) {
        seen[i].app = openApp(sides[i].portName);
        ASSERT_NE(seen[i].app, nullptr) << sides[i].portName;
        seen[i].device = linkDevice(port, sides[i].address);
        ASSERT_GE(seen[i].device, 0) << sides[i].address;
        // The caption on the latest event names the port that took the device.
        EXPECT_EQ(m_events.back().port.toStdString(), sides[i].portName) << sides[i].address;
    }
    EXPECT_EQ(m_mgr->ClientCount(), 2);
    for (size_t i = 0; i < std::size(sides); ++i) {
        ASSERT_TRUE(sendAll(seen[i].device, sides[i].toApp));
        ASSERT_TRUE(seen[i].app->writeAll(sides[i].toDevice));
    }
    // Waits for all four flows together, then compares contents per port so a mix-up names the
    // port.
    const bool arrived = waitUntil([&] {
        bool all = true;
        for (size_t i = 0; i < std::size(sides); ++i) {
            seen[i].app->readAvailable(seen[i].atApp);
            drain(seen[i].device, seen[i].atDevice);
            all = all && seen[i].atApp.size() >= sides[i].toApp.size() &&
                  seen[i].atDevice.size() >= sides[i].toDevice.size();
        }
        return all;
    });
    for (size_t i = 0; i < std::size(sides); ++i) {
        EXPECT_TRUE(arrived) << sides[i].portName << ": " << seen[i].atApp.constData() << " / "
                             << seen[i].atDevice.constData();
        EXPECT_EQ(seen[i].atApp.toStdString(), sides[i].toApp.toStdString()) << sides[i].portName;
        EXPECT_EQ(seen[i].atDevice.toStdString(), sides[i].toDevice.toStdString())
            << sides[i].portName;
        ::close(seen[i].device);
    }
}

TEST_F(ServerMode, BindingHeldByAnotherProgramIsRefusedAndNothingElseChanges)
{
    const int port = korvtest::freeTcpPort();
    ASSERT_NE(addPort("COM5", "127.0.0.1", port), nullptr);
    const int dev = linkDevice(port);
    ASSERT_GE(dev, 0);

    // Another program listens on a port this manager wants.
    const int other = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(other, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(other, reinterpret_cast<sockaddr*>(&addr), &len);
    const int taken = ntohs(addr.sin_port);

    // The information goes to standard error without a display.
    const QString errFile = QDir(m_home).filePath("stderr.txt");
    // Standard error is pointed at a file around the refused add, so the message printed without a
    // display can be read back. Flushing before each swap keeps buffered output on the right
    // descriptor.
    std::fflush(stderr);
    const int saved = ::dup(2);
    FILE* capture = std::fopen(errFile.toLocal8Bit().constData(), "w");
    ::dup2(::fileno(capture), 2);
    TSlaveTransClass* refused = addPort("COM6", "127.0.0.1", taken);
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::fclose(capture);
    ::close(other);

    // The refused port leaves no row. The first port's binding, its client and its data path stay
    // as they were.
    EXPECT_EQ(refused, nullptr);
    EXPECT_FALSE(m_mgr->Exists("COM6"));
    QFile err(errFile);
    ASSERT_TRUE(err.open(QIODevice::ReadOnly));
    EXPECT_TRUE(err.readAll().contains("msg_sockusederror"));
    // The first port still listens and its device is still served.
    EXPECT_TRUE(m_mgr->ActiveServer());
    EXPECT_EQ(m_mgr->ClientCount(), 1);
    EXPECT_EQ(m_mgr->IdTCPServer()->bindings().size(), 1u);
    auto appPtr = openApp("COM5");
    ASSERT_NE(appPtr, nullptr);
    korvtest::SerialApp& app = *appPtr;
    ASSERT_TRUE(sendAll(dev, "still here"));
    QByteArray atApp;
    EXPECT_TRUE(waitUntil([&] {
        app.readAvailable(atApp);
        return atApp == "still here";
    }));
    ::close(dev);
}

TEST_F(ServerMode, DeletingOnePortDropsEveryConnection)
{
    const int portA = korvtest::freeTcpPort();
    const int portB = korvtest::freeTcpPort();
    ASSERT_NE(addPort("COM5", "127.0.0.1", portA), nullptr);
    ASSERT_NE(addPort("COM6", "127.0.0.1", portB), nullptr);
    const int devA = linkDevice(portA);
    const int devB = linkDevice(portB);
    ASSERT_GE(devA, 0);
    ASSERT_GE(devB, 0);
    EXPECT_EQ(m_mgr->ClientCount(), 2);

    TVSPInfo gone;
    gone.PortName = "COM5";
    // Only the port name is set, and that is enough for the delete to succeed.
    ASSERT_TRUE(m_mgr->DeleteByRecord(gone));
    QByteArray ignored;
    // Deleting COM5 also drops COM6's device. drain returning false means devB's peer closed it.
    EXPECT_TRUE(waitUntil([&] { return !drain(devB, ignored); }));
    EXPECT_TRUE(waitUntil([&] { return m_mgr->ClientCount() == 0; }));
    ::close(devA);
    ::close(devB);
    // The remaining port listens again; its device reconnects.
    EXPECT_TRUE(m_mgr->ActiveServer());
    const int again = linkDevice(portB);
    EXPECT_GE(again, 0);
    EXPECT_EQ(m_mgr->ClientCount(), 1);
    ::close(again);
}

TEST_F(ServerMode, ConnectionToNoPortIsClosed)
{
    const int port = korvtest::freeTcpPort();
    // A binding with no port behind it: the manager accepts the connection and closes it, which
    // drain sees as false.
    ASSERT_TRUE(m_mgr->AddBinding({QStringLiteral("127.0.0.1:%1").arg(port)}, false));
    m_mgr->setActiveServer(true);
    const int dev = connectDevice("127.0.0.1", port);
    ASSERT_GE(dev, 0);
    QByteArray ignored;
    EXPECT_TRUE(waitUntil([&] { return !drain(dev, ignored); }));
    ::close(dev);
    // The server's connection count returns to 0 once the accepted socket is gone.
    EXPECT_TRUE(waitUntil([&] { return m_mgr->IdTCPServer()->connectionCount() == 0; }));
}

TEST_F(ServerMode, ConnectAndCloseChurnLeaksNothing)
{
    const int port = korvtest::freeTcpPort();
    ASSERT_NE(addPort("COM5", "127.0.0.1", port), nullptr);
    auto appPtr = openApp("COM5");
    ASSERT_NE(appPtr, nullptr);
    korvtest::SerialApp& app = *appPtr;
    // Warm up once so lazily made resources exist before counting.
    const int warm = linkDevice(port);
    ASSERT_GE(warm, 0);
    ::close(warm);
    ASSERT_TRUE(waitUntil([&] { return eventCount(tet_clientdiscnt) == 1; }));
    ASSERT_EQ(m_mgr->IdTCPServer()->connectionCount(), 0);
    // Baselines taken after the warm-up. Each of the 300 connect-and-close rounds below must give
    // back its descriptor and any thread.
    const int fds = countEntries("/proc/self/fd");
    const int threads = countEntries("/proc/self/task");

    for (int i = 0; i < 300; ++i) {
        const int fd = connectDevice("127.0.0.1", port);
        ASSERT_GE(fd, 0);
        ::close(fd);
        // Every 50 rounds, handles events queued on this thread so they do not pile up during the
        // churn.
        if (i % 50 == 0)
            QCoreApplication::processEvents();
    }
    EXPECT_TRUE(waitUntil(
        [&] { return m_mgr->IdTCPServer()->connectionCount() == 0 && m_mgr->ClientCount() == 0; }));
    // Counts may take a moment to settle, so this waits for both to return to the baseline.
    EXPECT_TRUE(waitUntil([&] {
        return countEntries("/proc/self/fd") == fds && countEntries("/proc/self/task") == threads;
    })) << countEntries("/proc/self/fd")
        << " fds (was " << fds << "), " << countEntries("/proc/self/task") << " threads (was "
        << threads << ")";

    // The port still works afterwards.
    const int dev = linkDevice(port);
    ASSERT_GE(dev, 0);
    ASSERT_TRUE(sendAll(dev, "after"));
    QByteArray atApp;
    EXPECT_TRUE(waitUntil([&] {
        app.readAvailable(atApp);
        return atApp.endsWith("after");
    }));
    ::close(dev);
}

} // namespace
