/*
 * Drives TConnection through its states against a real local TCP server, a silent address and a
 * loopback address that a test can add and remove, and checks the labels it emits, its log lines
 * and how often it opens the client socket. ClientSocket plays the window: TConnection calls
 * OpenClientSocket and CloseClientSocket on it, and it reports a finished connect or a socket
 * error back through SignalConnected and SocketFailed, so attach must run before Activate.
 * Recorder collects stateTextChanged and logMessage on the test thread, and each test waits on
 * those labels against kDeadline instead of the design time-outs, which shortTimings shrinks.
 */
#include "redirector/connection.h"

#include "tests/common/sandbox.h"
#include "tests/common/testutil.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

using namespace korv;

namespace
{

// Waits long enough for the slowest path of a test (several short pings and
// connect attempts), far below the design time-outs the tests replace.
constexpr auto kDeadline = std::chrono::seconds(20);

// Pings every 100 ms with a 200 ms reply wait, so a whole ping count-down fits well inside
// kDeadline; the connect wait stays at 60 s unless a test passes a shorter one to reach that
// time-out.
TConnectionTimings shortTimings(int connectWaitMs = 60000)
{
    return {connectWaitMs, /*pingIntervalMs=*/100, /*pingReplyTimeoutMs=*/200};
}

// The device's data port: a real TCP server on every local address.
class Device
{
public:
    Device()
    {
        // Port 0 lets the system pick a free port, which port() reads back for the client.
        EXPECT_TRUE(m_server.listen(QHostAddress::AnyIPv4, 0));
        // Every pending connection is kept, in accept order, so tests can count accepts and ask
        // whether one peer is still open; the loop drains several connections that arrive
        // together.
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection())
                m_peers.push_back(s);
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    int accepted() const { return int(m_peers.size()); }
    bool peerOpen(int i) const
    {
        // Index i is the i-th accepted peer, so a test that notes accepted() before connecting
        // checks its own peer at that index; an index not yet accepted reads as not open.
        return i < accepted() && m_peers[i]->state() == QAbstractSocket::ConnectedState;
    }

private:
    QTcpServer m_server;
    std::vector<QTcpSocket*> m_peers; // children of the server
};

// An address of the test network that a test adds to and takes away from this
// machine: a device that can be unplugged (no ping replies, connection silent)
// and plugged in again.
class DeviceAddress
{
public:
    explicit DeviceAddress(const QString& address) : m_address(address) {}
    ~DeviceAddress() { unplug(); }
    const QString& text() const { return m_address; }
    // Adds the address as a /32 on the loopback device, which needs the ip tool and the right to
    // change addresses; the result also records whether the destructor has to remove it.
    bool plug()
    {
        m_present = ip("add");
        return m_present;
    }
    // An address that was never added reports success without running ip; if removal fails it
    // stays marked present, so the destructor tries again.
    bool unplug()
    {
        if (!m_present)
            return true;
        m_present = !ip("del");
        return !m_present;
    }

private:
    bool ip(const char* verb)
    {
        // QProcess::execute returns the program's exit code, or a negative value when it cannot
        // start, so only a zero exit counts as done.
        return QProcess::execute("ip", {"addr", verb, m_address + "/32", "dev", "lo"}) == 0;
    }
    QString m_address;
    bool m_present = false;
};

// The window side: owns the client socket and reports to the connection like
// the redirector's socket handlers do.
class ClientSocket : public QObject, public TConnectionSocket
{
public:
    // attach must be called before the connection opens the socket, since the signal handlers call
    // through m_connection.
    ClientSocket(const QString& host, quint16 port) : m_host(host), m_port(port) {}
    void attach(TConnection* connection) { m_connection = connection; }

    // Each open is counted so a test can tell a restart from a running connection; a new
    // QTcpSocket replaces the previous one, and its connections go with it.
    void OpenClientSocket() override
    {
        ++opens;
        m_socket = std::make_unique<QTcpSocket>();
        connect(m_socket.get(), &QTcpSocket::connected, this,
                [this] { m_connection->SignalConnected(); });
        connect(m_socket.get(), &QTcpSocket::errorOccurred, this,
                [this](QAbstractSocket::SocketError e) {
                    // A graceful close by the device is not reported.
                    if (e != QAbstractSocket::RemoteHostClosedError)
                        m_connection->SocketFailed(e);
                });
        // The connect is asynchronous: the outcome arrives later through the connected or
        // errorOccurred handler, on the test thread's event loop.
        m_socket->connectToHost(m_host, m_port);
    }
    void CloseClientSocket() override
    {
        // Counted even when no socket is open, so closes can exceed opens.
        ++closes;
        if (m_socket) {
            // Cutting this object's connections first means nothing the abort emits reaches the
            // connection as a failure.
            m_socket->disconnect(this);
            m_socket->abort();
            m_socket.reset();
        }
    }
    bool isConnected() const
    {
        return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
    }

    int opens = 0;
    int closes = 0;

private:
    QString m_host;
    quint16 m_port;
    TConnection* m_connection = nullptr;
    std::unique_ptr<QTcpSocket> m_socket;
};

// Records labels and log lines on the test thread, as the window would.
struct Recorder : QObject {
    explicit Recorder(TConnection& c)
    {
        // Comparing with only the last label drops consecutive repeats, so the expected lists in
        // the tests hold each state once per entry.
        connect(&c, &TConnection::stateTextChanged, this, [this](const QString& t) {
            if (labels.isEmpty() || labels.last() != t)
                labels << t; // a re-entered state counts once
        });
        // Each log line is kept as its level number, a space and the text, the form
        // KeepConnectionCountDown compares against.
        connect(&c, &TConnection::logMessage, this,
                [this](const QString& t, int level) { logs << QString::number(level) + " " + t; });
    }
    // from skips labels already seen, so waitFor("Closed", 1) waits for a Closed after the first
    // one at index 0.
    bool saw(const QString& label, int from = 0) const { return labels.indexOf(label, from) >= 0; }
    bool waitFor(const QString& label, int from = 0) const
    {
        return korvtest::waitUntil([&] { return saw(label, from); }, kDeadline);
    }
    QStringList labels;
    QStringList logs;
};

// Nine labels, 5 s to 45 s in steps of 5, in the form stateText gives for Suspended.
QStringList countDownLabels()
{
    QStringList out;
    for (int s = 5; s <= 45; s += 5)
        out << QString("Suspended (%1 s)").arg(s);
    return out;
}

// Borrows a port number the system just handed out, so a connect to it finds no listener and is
// refused.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort(); // free again once probe is gone
}

} // namespace

TEST(ConnectionText, StateTexts)
{
    // The seconds passed to stateText appear only in the Suspended text.
    const std::pair<int, QString> cases[] = {
        {TConnection::Closed, "Closed"},
        {TConnection::Connecting, "Connecting..."},
        {TConnection::Connected, "Connected"},
        {TConnection::Suspended, "Suspended (15 s)"},
        {TConnection::Disconnecting, "Disconnecting..."},
        {TConnection::Disconnected, "Disconnected"},
    };
    for (const auto& [state, text] : cases)
        EXPECT_EQ(TConnection::stateText(state, 15), text);
}

// Without ping: connect, or stop after a refusal or the connect time-out; a
// stopped connection starts again on ActivateIfStopped.
TEST(Connection, ConnectsOrStopsWithoutPing)
{
    REQUIRE_TEST_NETWORK();
    Device device;
    struct Case {
        const char* name;
        QString host;
        quint16 port;
        int connectWaitMs;
        bool connects;
    };
    // The refused port fails at once; the silent address never answers, so only the 500 ms connect
    // wait ends that attempt.
    const Case cases[] = {
        {"device listens", "127.0.0.1", device.port(), 60000, true},
        {"connection refused", "127.0.0.1", closedPort(), 60000, false},
        {"no answer until the connect wait ends", QString(korvtest::kSilentAddress), 9, 500, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The device is shared by all cases, so accepts are counted from the value before each
        // case.
        const int acceptedBefore = device.accepted();
        ClientSocket socket(c.host, c.port);
        TConnection connection(socket, shortTimings(c.connectWaitMs));
        socket.attach(&connection);
        Recorder rec(connection);

        // Every expected label list starts with Closed, which the recorder receives even though it
        // is attached after construction.
        EXPECT_TRUE(connection.isStopped());
        connection.Activate(c.host);
        if (c.connects) {
            ASSERT_TRUE(rec.waitFor("Connected"));
            EXPECT_EQ(rec.labels, QStringList({"Closed", "Connecting...", "Connected"}));
            EXPECT_TRUE(korvtest::waitUntil([&] { return device.accepted() > acceptedBefore; }));
            EXPECT_TRUE(socket.isConnected());
            // Must not restart a running connection: opens stays 1 below.
            connection.ActivateIfStopped(c.host); // running: no restart
            connection.Deactivate();
            ASSERT_TRUE(rec.waitFor("Closed", 1));
            EXPECT_EQ(rec.labels, QStringList({"Closed", "Connecting...", "Connected", "Closed"}));
            // Deactivate closes the TCP connection, seen from the device side as its peer no
            // longer open.
            EXPECT_TRUE(korvtest::waitUntil([&] { return !device.peerOpen(acceptedBefore); }));
            EXPECT_EQ(socket.opens, 1);
            // The Closed label can arrive before state() reads back 0, so this waits as well.
            EXPECT_TRUE(korvtest::waitUntil([&] { return connection.state() == 0; }));
        } else {
            ASSERT_TRUE(rec.waitFor("Closed", 1));
            EXPECT_EQ(rec.labels, QStringList({"Closed", "Connecting...", "Closed"}));
            EXPECT_TRUE(connection.isStopped());
            // A stopped connection restarts, so the socket is opened a second time and
            // Connecting... appears again at index 2.
            connection.ActivateIfStopped(c.host);
            ASSERT_TRUE(rec.waitFor("Connecting...", 2));
            EXPECT_EQ(socket.opens, 2);
        }
    }
}

// A device that stops answering pings while connected: the count-down from
// 5 s to 45 s, each step logged, then the socket closes. With renew, the
// connection comes back once the device answers again.
TEST(Connection, KeepConnectionCountDown)
{
    REQUIRE_TEST_NETWORK();
    Device device;
    // Each case adds its own address; the DeviceAddress destructor removes it at the end of the
    // iteration.
    const std::pair<bool, QString> cases[] = {{false, "10.231.0.71"}, {true, "10.231.0.72"}};
    for (const auto& [renew, address] : cases) {
        SCOPED_TRACE(renew ? "auto renew" : "no renew");
        DeviceAddress deviceAddress(address);
        // GTEST_SKIP inside the loop ends the whole test, including the renew case.
        if (!deviceAddress.plug())
            GTEST_SKIP() << "cannot add a test address (needs ip and root in the sandbox)";
        ClientSocket socket(address, device.port());
        TConnection connection(socket, shortTimings());
        socket.attach(&connection);
        Recorder rec(connection);
        connection.SetPingEnabled(true);
        connection.setAutoRenew(renew);
        connection.Activate(address);
        ASSERT_TRUE(rec.waitFor("Connected"));
        ASSERT_TRUE(korvtest::waitUntil([&] { return device.accepted() >= 1; }));
        // Noted after the first accept so the renewed connection can be told apart by a further
        // accept.
        const int acceptedBefore = device.accepted();

        // Removing the address silences both the pings and the open TCP connection, which starts
        // the count-down through the nine Suspended steps.
        ASSERT_TRUE(deviceAddress.unplug());
        QStringList expected =
            QStringList({"Closed", "Connecting...", "Connected"}) + countDownLabels();
        QStringList expectedLogs;
        // Each count-down step logs one level-0 line carrying the seconds of that step.
        for (int s = 5; s <= 45; s += 5)
            expectedLogs << QString("0 Keep connection test ping reply error (%1 s)").arg(s);
        if (!renew) {
            // Without renew the count-down ends in Closed and a stopped connection.
            ASSERT_TRUE(rec.waitFor("Closed", 1)) << rec.labels.join('|').toStdString();
            EXPECT_EQ(rec.labels, expected + QStringList{"Closed"});
            EXPECT_TRUE(connection.isStopped());
            EXPECT_FALSE(socket.isConnected());
            EXPECT_EQ(rec.logs, expectedLogs);
            continue;
        }
        // With renew the socket is closed and the connection waits in Disconnected for pings to be
        // answered again.
        ASSERT_TRUE(rec.waitFor("Disconnected")) << rec.labels.join('|').toStdString();
        EXPECT_FALSE(socket.isConnected());
        // Answered pings bring the connection back through Connecting... to Connected on a fresh
        // TCP connection.
        ASSERT_TRUE(deviceAddress.plug());
        ASSERT_TRUE(rec.waitFor("Connected", 3)) << rec.labels.join('|').toStdString();
        EXPECT_EQ(rec.labels, expected + QStringList({"Disconnecting...", "Disconnected",
                                                      "Connecting...", "Connected"}));
        EXPECT_EQ(rec.logs, expectedLogs);
        EXPECT_TRUE(korvtest::waitUntil([&] { return device.accepted() > acceptedBefore; }));
        EXPECT_FALSE(connection.isStopped());
    }
}

// With ping on, a device that does not answer is never connected: the thread
// stops, or with renew keeps waiting in Disconnected until deactivated.
TEST(Connection, SilentDeviceIsNotConnectedWithPing)
{
    REQUIRE_TEST_NETWORK();
    for (const bool renew : {false, true}) {
        SCOPED_TRACE(renew ? "auto renew" : "no renew");
        const QString host = QString(korvtest::kSilentAddress);
        ClientSocket socket(host, 9);
        TConnection connection(socket, shortTimings());
        socket.attach(&connection);
        Recorder rec(connection);
        connection.SetPingEnabled(true);
        connection.setAutoRenew(renew);
        connection.Activate(host);
        // Without renew the connection stops without leaving Closed in the labels.
        if (!renew) {
            ASSERT_TRUE(korvtest::waitUntil([&] { return connection.isStopped(); }, kDeadline));
            ASSERT_TRUE(korvtest::waitUntil([&] { return connection.state() == 0; }));
            EXPECT_EQ(rec.labels, QStringList({"Closed"}));
        } else {
            // With renew it passes through Disconnecting... to Disconnected and stays there until
            // deactivated.
            ASSERT_TRUE(rec.waitFor("Disconnected"));
            // Unanswered pings repeat, paced by the reply time-out.
            ASSERT_TRUE(korvtest::waitUntil(
                [&] { return connection.state() == TConnection::Disconnected; }));
            connection.Deactivate();
            ASSERT_TRUE(rec.waitFor("Closed", 1));
            EXPECT_EQ(rec.labels,
                      QStringList({"Closed", "Disconnecting...", "Disconnected", "Closed"}));
        }
        // With ping on, the socket is opened only after a ping is answered, so a silent host never
        // gets a TCP attempt in either case.
        EXPECT_EQ(socket.opens, 0);
    }
}

// A socket error while connected: with ping and renew a full reconnect,
// otherwise the connection stops.
TEST(Connection, SocketFailureWhileConnected)
{
    REQUIRE_TEST_NETWORK();
    Device device;
    for (const bool renew : {false, true}) {
        SCOPED_TRACE(renew ? "auto renew" : "no renew");
        ClientSocket socket("127.0.0.1", device.port());
        TConnection connection(socket, shortTimings());
        socket.attach(&connection);
        Recorder rec(connection);
        connection.SetPingEnabled(true);
        connection.setAutoRenew(renew);
        connection.Activate("127.0.0.1");
        ASSERT_TRUE(rec.waitFor("Connected"));

        // Reports the failure the way the socket handler would, while the real socket is still
        // connected.
        connection.SocketFailed(QAbstractSocket::NetworkError);
        if (renew) {
            ASSERT_TRUE(rec.waitFor("Connected", 3)) << rec.labels.join('|').toStdString();
            EXPECT_EQ(rec.labels,
                      QStringList({"Closed", "Connecting...", "Connected", "Disconnecting...",
                                   "Disconnected", "Connecting...", "Connected"}));
            // The renewed run opens a second socket and ends connected again.
            EXPECT_EQ(socket.opens, 2);
            EXPECT_TRUE(socket.isConnected());
        } else {
            ASSERT_TRUE(rec.waitFor("Closed", 1));
            EXPECT_TRUE(connection.isStopped());
            // Without renew no reopen follows the failure.
            EXPECT_EQ(socket.opens, 1);
            EXPECT_FALSE(socket.isConnected());
        }
    }
}

TEST(Connection, PingSettingChangesOnlyWhileClosed)
{
    Device device;
    ClientSocket socket("127.0.0.1", device.port());
    TConnection connection(socket, shortTimings());
    socket.attach(&connection);
    Recorder rec(connection);
    connection.Activate("127.0.0.1");
    ASSERT_TRUE(rec.waitFor("Connected"));
    // Ignored while connected: pingEnabled stays false.
    connection.SetPingEnabled(true);
    EXPECT_FALSE(connection.pingEnabled());
    connection.Deactivate();
    // Waits for both the second Closed label and state 0 before the setting is taken.
    ASSERT_TRUE(
        korvtest::waitUntil([&] { return connection.state() == 0 && rec.saw("Closed", 1); }));
    connection.SetPingEnabled(true);
    EXPECT_TRUE(connection.pingEnabled());
}

// Deactivate and Activate end a long connect wait at once.
TEST(Connection, OperationsInterruptTheConnectWait)
{
    REQUIRE_TEST_NETWORK();
    const QString host = QString(korvtest::kSilentAddress);
    ClientSocket socket(host, 9);
    // A 600 s connect wait that only an operation can end within the 2 s the test allows.
    TConnection connection(socket, shortTimings(/*connectWaitMs=*/600000));
    socket.attach(&connection);
    Recorder rec(connection);
    connection.Activate(host);
    ASSERT_TRUE(rec.waitFor("Connecting..."));
    // A second Activate during the wait abandons it and opens the socket again.
    connection.Activate(host);
    ASSERT_TRUE(korvtest::waitUntil([&] { return socket.opens == 2; }, std::chrono::seconds(2)));
    // Deactivate also ends the wait at once, reaching Closed within 2 s.
    connection.Deactivate();
    ASSERT_TRUE(korvtest::waitUntil([&] { return rec.saw("Closed", 1) && connection.state() == 0; },
                                    std::chrono::seconds(2)));
}

// Destroying a connected connection closes its socket; destroying one that
// never ran or sleeps returns at once.
TEST(Connection, DestructionClosesTheSocket)
{
    Device device;
    // The socket outlives every connection built on it in this test.
    ClientSocket socket("127.0.0.1", device.port());
    {
        TConnection connection(socket, shortTimings());
        socket.attach(&connection);
        Recorder rec(connection);
        connection.Activate("127.0.0.1");
        ASSERT_TRUE(rec.waitFor("Connected"));
        ASSERT_TRUE(korvtest::waitUntil([&] { return device.peerOpen(0); }));
    }
    EXPECT_FALSE(socket.isConnected());
    // Destroying the connected connection closed the TCP connection, seen from the device side.
    EXPECT_TRUE(korvtest::waitUntil([&] { return !device.peerOpen(0); }));

    {
        // Never attached or activated; its destructor must return without touching the socket.
        TConnection never(socket, shortTimings());
    }
    {
        TConnection stopped(socket, shortTimings());
        socket.attach(&stopped);
        // Deactivate follows Activate at once, so the destructor meets a connection that has
        // already been told to stop.
        stopped.Activate("127.0.0.1");
        stopped.Deactivate();
    }
}
