#include "redirector/redirectorcore.h"

#include "platform/vsport/vsport.h"
#include "redirector/datalogger.h"
#include "redirector/portcommands.h"
#include "redirector/processinglogger.h"
#include "tests/common/childprocess.h"
#include "tests/common/serialapp.h"
#include "tests/common/testutil.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

using namespace korv;
using namespace korvtest;
using namespace std::chrono_literals;

namespace
{

// A device on loopback that records every byte it gets and, with echo,
// sends it back unchanged (no Telnet handling at all).
class RawPeer : public QObject
{
public:
    explicit RawPeer(bool echo) : m_echo(echo)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                m_socket = s;
                ++connections;
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] {
                    const QByteArray b = s->readAll();
                    received += b;
                    if (m_echo)
                        s->write(b);
                });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QTcpSocket* socket() const { return m_socket; }
    QByteArray received;
    int connections = 0;

private:
    bool m_echo;
    QTcpServer m_server;
    QTcpSocket* m_socket = nullptr;
};

class RedirectorCoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = makeTempDir();
        qputenv("KORV_PORT_DIR", (m_dir + "/ports").toLocal8Bit());
        m_log = std::make_unique<TProcessingLogger>(m_dir + "/vsp.log", true);
        m_dataLog = std::make_unique<TDataLogger>(m_dir + "/vsp_data.log", true);
        QObject::connect(m_log.get(), &TProcessingLogger::windowLine,
                         [this](const QString& line) { m_lines << line; });
        settings = TRedirectorSettings::formDefaults();
        settings.ip = QStringLiteral("127.0.0.1");
        settings.comName = QStringLiteral("COM%1").arg(::getpid() % 1000 + 100);
    }
    void TearDown() override
    {
        app.reset();
        core.reset();
    }

    void makeCore()
    {
        TCoreOptions options;
        options.serverAddress = QHostAddress::LocalHost;
        options.connection.pingReplyTimeoutMs = 500;
        options.rfc2217ReplyTimeoutMs = 500;
        options.timerMs = timerMs;
        options.keepTicks = keepTicks;
        core = std::make_unique<TRedirectorCore>(*m_log, *m_dataLog, options);
        core->setSettings(settings);
    }
    void createAndOpen()
    {
        makeCore();
        ASSERT_TRUE(core->CreateVirtualPort());
        app = std::make_unique<SerialApp>(core->portPath());
        ASSERT_TRUE(app->isOpen());
        ASSERT_TRUE(app->setLine(B9600, 0, 0));
        ASSERT_TRUE(waitUntil([&] { return core->IsPortOpen(); }));
    }
    // A client-role port connected to the device on port, and an
    // application on the port.
    void openConnected(int port, bool nvt)
    {
        ASSERT_NE(port, 0);
        settings.port = QString::number(port);
        settings.setNvtEnabled(nvt);
        settings.connectClosed = true;
        ASSERT_NO_FATAL_FAILURE(createAndOpen());
        ASSERT_TRUE(waitUntil([&] { return core->hasDeviceSocket(); }));
    }
    // The same with NVT on, once the peer has accepted.
    void openWithNvtPeer(const RawPeer& peer)
    {
        ASSERT_NO_FATAL_FAILURE(openConnected(peer.port(), true));
        ASSERT_TRUE(waitUntil([&] { return peer.socket() != nullptr; }));
    }
    bool logged(const QString& text) const
    {
        for (const QString& l : m_lines)
            if (l.contains(text))
                return true;
        return false;
    }
    // Writes data into the port from the application side and collects
    // what comes back until `expect` bytes arrived.
    QByteArray roundTrip(const QByteArray& data, int expect)
    {
        qsizetype sent = 0;
        QByteArray back;
        waitUntil(
            [&] {
                if (sent < data.size()) {
                    const ssize_t n =
                        ::write(app->fd(), data.constData() + sent,
                                size_t(std::min<qsizetype>(4096, data.size() - sent)));
                    if (n > 0)
                        sent += n;
                }
                app->readAvailable(back);
                return back.size() >= expect;
            },
            60s);
        return back;
    }

    TRedirectorSettings settings;
    int timerMs = TCoreOptions().timerMs;
    int keepTicks = TCoreOptions().keepTicks;
    std::unique_ptr<TRedirectorCore> core;
    std::unique_ptr<SerialApp> app;
    QStringList m_lines;
    QString m_dir;
    std::unique_ptr<TProcessingLogger> m_log;
    std::unique_ptr<TDataLogger> m_dataLog;
};

// Every byte value, 0xFF included, through port -> device -> port, with the
// Telnet escaping on (a device that speaks NVT) and off (a raw device).
TEST_F(RedirectorCoreTest, ClientRoleEchoesOneMebibyteWithAndWithoutNvtFilter)
{
    for (const bool filter : {true, false}) {
        SCOPED_TRACE(filter ? "NVT filter on" : "NVT filter off");
        ChildProcess device;
        std::unique_ptr<RawPeer> raw;
        quint16 port = 0;
        if (filter) {
            device.start(binPath("devsim"), {"brantel-device", "--echo"});
            port = quint16(device.waitNumber("ready "));
        } else {
            raw = std::make_unique<RawPeer>(true);
            port = raw->port();
        }
        ASSERT_NO_FATAL_FAILURE(openConnected(port, filter));
        QByteArray data = testPattern(1 << 20);
        data.replace(1000, 64, QByteArray(64, '\xFF')); // a run of 0xFF too
        const QByteArray back = roundTrip(data, int(data.size()));
        EXPECT_EQ(back.size(), data.size());
        EXPECT_TRUE(back == data);
        EXPECT_EQ(core->counters().serialRx,
                  filter ? data.size() + data.count('\xFF') : data.size());
        app.reset();
        core.reset();
    }
}

// Both directions move on port and socket events alone: with a main timer
// that never ticks in the test's time, streams far larger than the transmit
// buffer arrive complete and in order. Upwards the application keeps the
// port full and the device (its own process) takes everything at once, so
// the buffer is at its fill limit on nearly every read.
TEST_F(RedirectorCoreTest, StreamsFlowWithoutTheTimerTick)
{
    timerMs = 3600 * 1000;
    const QByteArray up = randomBytes(4 << 20, 7);
    const QString record = m_dir + "/up.bin";
    ChildProcess sink;
    sink.start(binPath("devsim"), {"korv-device", "--mode", "sink", "--record", record,
                                   "--report-bytes", QString::number(up.size())});
    const int port = sink.waitNumber("ready ");
    ASSERT_NE(port, 0);
    settings.port = QString::number(port);
    settings.connectClosed = true;
    createAndOpen();
    ASSERT_TRUE(waitUntil([&] { return core->hasDeviceSocket(); }));

    // The application writes from a thread of its own, as fast as the port
    // takes it.
    std::atomic<bool> stop = false;
    std::thread writer([&] {
        qsizetype sent = 0;
        while (sent < up.size() && !stop) {
            pollfd p{app->fd(), POLLOUT, 0};
            if (::poll(&p, 1, 100) != 1)
                continue;
            const ssize_t n = ::write(app->fd(), up.constData() + sent, size_t(up.size() - sent));
            if (n > 0)
                sent += n;
        }
    });
    EXPECT_TRUE(sink.waitFor("received ", 20s));
    stop = true;
    writer.join();
    QFile recorded(record);
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    EXPECT_TRUE(recorded.readAll() == up);

    // Downwards from a device in this process: the port fills, and the
    // rest waits for the application to read.
    app.reset();
    core.reset();
    RawPeer device(false);
    settings.port = QString::number(device.port());
    createAndOpen();
    ASSERT_TRUE(waitUntil([&] { return core->hasDeviceSocket() && device.socket(); }));
    const QByteArray down = randomBytes(4 << 20, 8);
    device.socket()->write(down);
    QByteArray got;
    EXPECT_TRUE(waitUntil(
        [&] {
            app->readAvailable(got);
            return got.size() >= down.size();
        },
        20s));
    EXPECT_TRUE(got == down);
}

// The device closing the connection is noticed whether it comes with the
// port idle or while device bytes still wait for the application (the close
// is found once they are delivered, none lost); the next bytes from the
// application connect again.
TEST_F(RedirectorCoreTest, DeviceCloseIsNoticedAndTheConnectionComesBack)
{
    for (const bool backlog : {false, true}) {
        SCOPED_TRACE(backlog ? "port full at the close" : "port idle at the close");
        RawPeer device(true);
        settings.port = QString::number(device.port());
        settings.connectClosed = true;
        m_lines.clear();
        createAndOpen();
        ASSERT_TRUE(waitUntil([&] { return core->hasDeviceSocket() && device.socket(); }));
        EXPECT_EQ(roundTrip("before", 6), "before");

        const QByteArray down = backlog ? randomBytes(256 << 10, 3) : QByteArray();
        device.socket()->write(down);
        device.socket()->disconnectFromHost();
        // All sent and closed on the device's side before the application
        // reads anything.
        ASSERT_TRUE(waitUntil(
            [&] { return device.socket()->state() == QAbstractSocket::UnconnectedState; }));
        QByteArray got;
        EXPECT_TRUE(waitUntil([&] {
            app->readAvailable(got);
            return !core->hasDeviceSocket() && logged("Disconneted device 127.0.0.1");
        }));
        EXPECT_TRUE(got == down);

        EXPECT_EQ(roundTrip("after", 5), "after");
        EXPECT_EQ(device.connections, 2);
        app.reset();
        core.reset();
    }
}

// With "Keep Connection" the message goes out every keepTicks ticks while a
// device is connected, also when no data moves; without the box never.
TEST_F(RedirectorCoreTest, KeepConnectionMessageRepeatsOnAnIdleConnection)
{
    keepTicks = 4;
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        RawPeer device(false);
        settings.port = QString::number(device.port());
        settings.connectClosed = true;
        settings.setNvtEnabled(true);
        settings.keepConnection = keep;
        m_lines.clear();
        makeCore();
        ASSERT_TRUE(core->CreateVirtualPort());
        ASSERT_TRUE(waitUntil([&] { return core->hasDeviceSocket() && device.socket(); }));
        const QByteArray message = BuildKeepConnectionMessage();
        if (keep) {
            EXPECT_TRUE(waitUntil([&] { return device.received.count(message) >= 3; }));
            EXPECT_TRUE(logged("Keep connection message sent"));
        } else {
            // Forty ticks' time: any message would have come.
            waitUntil([] { return false; }, 200ms);
            EXPECT_FALSE(device.received.contains(message));
            EXPECT_FALSE(logged("Keep connection message sent"));
        }
        core.reset();
    }
}

TEST_F(RedirectorCoreTest, TeaChallengeIsAnsweredAndNeverReachesThePort)
{
    ChildProcess device;
    device.start(binPath("devsim"),
                 {"brantel-device", "--echo", "--tea-key", "7A31C9E4,B05D2F68,4E9A13C7,D2680B5F"});
    const int port = device.waitNumber("ready ");
    ASSERT_NE(port, 0);
    settings.port = QString::number(port);
    settings.setNvtEnabled(true);
    settings.useTeaAuth = true;
    settings.tea = {"7A31C9E4", "B05D2F68", "4E9A13C7", "D2680B5F"};
    settings.connectClosed = true;
    createAndOpen();
    ASSERT_TRUE(device.waitFor("tea ok"));
    const QByteArray back = roundTrip("hello", 5);
    EXPECT_EQ(back, QByteArray("hello")); // no challenge text before it

    // A wrong key: the device refuses, and the challenge still stays out.
    app.reset();
    core.reset();
    ChildProcess strict;
    strict.start(binPath("devsim"),
                 {"brantel-device", "--tea-key", "11111111,22222222,33333333,44444444"});
    settings.port = QString::number(strict.waitNumber("ready "));
    createAndOpen();
    ASSERT_TRUE(strict.waitFor("tea failed"));
    QByteArray stray;
    waitUntil(
        [&] {
            app->readAvailable(stray);
            return false;
        },
        300ms);
    EXPECT_TRUE(stray.isEmpty());
}

TEST_F(RedirectorCoreTest, LineSettingsReachTheDeviceAsExactCommands)
{
    RawPeer peer(false);
    ASSERT_NO_FATAL_FAILURE(openWithNvtPeer(peer));
    peer.received.clear();

    ASSERT_TRUE(app->setLine(B115200, 0, 0)); // 115200 8N1, no flow control
    const QByteArray baud("\xFF\xFA\x2C\x01\x00\x01\xC2\x00\xFF\xF0", 10);
    const QByteArray line("\xFF\xFA\x2C\x03\x01\xFF\xF0"
                          "\xFF\xFA\x2C\x04\x01\xFF\xF0"
                          "\xFF\xFA\x2C\x02\x08\xFF\xF0",
                          21);
    ASSERT_TRUE(waitUntil([&] { return peer.received.contains(baud); }));
    EXPECT_TRUE(waitUntil([&] { return peer.received.contains(line); }));
    EXPECT_TRUE(logged("Remonte baudrate set 115200 Bd"));
    EXPECT_TRUE(waitUntil([&] { return logged("Remonte control options set 8N1"); }));
    EXPECT_EQ(core->statusText(TStatusField::Baud), "115200");

    struct Case {
        tcflag_t cflag, iflag;
        QByteArray command;
        int mode;
        const char* label;
    };
    const Case cases[] = {
        {CRTSCTS, 0, QByteArray("\xFF\xFA\x2C\x05\x03\xFF\xF0", 7), 1, "Rts/Cts"},
        {0, IXON | IXOFF, QByteArray("\xFF\xFA\x2C\x05\x02\xFF\xF0", 7), 2, "Xon/Xoff"},
        {0, 0, QByteArray("\xFF\xFA\x2C\x05\x01\xFF\xF0", 7), 0, "None"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        peer.received.clear();
        ASSERT_TRUE(app->setLine(B115200, c.cflag, c.iflag));
        EXPECT_TRUE(waitUntil([&] { return peer.received.contains(c.command); }));
        EXPECT_EQ(core->handflowMode(), c.mode);
        EXPECT_EQ(core->statusText(TStatusField::Handshake), c.label);
    }
}

// Once only data flows, the bytes move on the direct path's thread; a line
// setting, an escaped byte from the device and the device's close each take
// it back to the window thread in order, and it resumes afterwards.
TEST_F(RedirectorCoreTest, DirectPathStepsAsideForCommandsAndKeepsTheOrder)
{
    RawPeer peer(false);
    ASSERT_NO_FATAL_FAILURE(openWithNvtPeer(peer));
    peer.received.clear();

    ASSERT_TRUE(app->writeAll("one"));
    ASSERT_TRUE(waitUntil([&] { return peer.received.contains("one"); }));
    peer.socket()->write("two");
    EXPECT_EQ(roundTrip({}, 3), "two");
    EXPECT_TRUE(waitUntil([&] { return core->directPathActive(); }));

    ASSERT_TRUE(app->setLine(B115200, 0, 0));
    const QByteArray baud("\xFF\xFA\x2C\x01\x00\x01\xC2\x00\xFF\xF0", 10);
    ASSERT_TRUE(waitUntil([&] { return peer.received.contains(baud); }));
    ASSERT_TRUE(app->writeAll("three"));
    EXPECT_TRUE(waitUntil([&] { return peer.received.endsWith("three"); }));
    EXPECT_GT(peer.received.indexOf("three"), peer.received.indexOf(baud));

    peer.socket()->write(QByteArray("\xFF\xFF"
                                    "four",
                                    6));
    EXPECT_EQ(roundTrip({}, 5), QByteArray("\xFF"
                                           "four",
                                           5));
    EXPECT_TRUE(waitUntil([&] { return core->directPathActive(); }));
    const TByteCounters c = core->counters();
    EXPECT_EQ(c.serialRx, 8);
    EXPECT_EQ(c.serialTx, 8);
    EXPECT_EQ(c.lanRx, 9);

    peer.socket()->disconnectFromHost();
    EXPECT_TRUE(waitUntil([&] { return logged("Disconneted device 127.0.0.1"); }));
    EXPECT_FALSE(core->directPathActive());
    EXPECT_EQ(roundTrip("back", 0).size(), 0); // no echo: only the reconnect matters
    EXPECT_TRUE(waitUntil([&] { return peer.connections == 2; }));
}

// An echo through an NVT device that acknowledges every line setting, with
// the application changing its line settings all along: each change and each
// acknowledgement takes the bytes off the direct path and back; none is lost,
// doubled or reordered.
TEST_F(RedirectorCoreTest, EchoSurvivesLineChangesWhileStreaming)
{
    ChildProcess device;
    device.start(binPath("devsim"), {"brantel-device", "--echo", "--ack"});
    ASSERT_NO_FATAL_FAILURE(openConnected(device.waitNumber("ready "), true));

    const QByteArray data = randomBytes(512 << 10, 11);
    const speed_t speeds[] = {B19200, B57600, B115200, B9600};
    QByteArray back;
    qsizetype sent = 0;
    int changes = 0;
    EXPECT_TRUE(waitUntil(
        [&] {
            if (sent < data.size()) {
                // A line change every 16 KiB, between writes of 4 KiB.
                if (sent / (16 << 10) > changes && app->setLine(speeds[changes % 4], 0, 0))
                    ++changes;
                const ssize_t n = ::write(app->fd(), data.constData() + sent,
                                          size_t(std::min<qsizetype>(4096, data.size() - sent)));
                if (n > 0)
                    sent += n;
            }
            app->readAvailable(back);
            return back.size() >= data.size();
        },
        60s));
    EXPECT_GE(changes, 30);
    EXPECT_EQ(back.size(), data.size());
    EXPECT_TRUE(back == data);
}

// With the loopback box DTR drives DSR and RTS drives CTS, except under
// RTS/CTS flow control, where CTS is the flow state's; without it neither.
// (A pty raises no modem-line events: they are sent as a port with modem
// lines would.)
TEST_F(RedirectorCoreTest, VirtualLoopbackFollowsDtrAndRts)
{
    RawPeer peer(false);
    ASSERT_NO_FATAL_FAILURE(openWithNvtPeer(peer));
    TVSPort& port = core->port();
    for (const bool loopback : {false, true}) {
        for (const bool rtsCts : {false, true}) {
            SCOPED_TRACE(testing::Message() << "loopback " << loopback << ", RTS/CTS " << rtsCts);
            settings.loopback = loopback;
            core->setSettings(settings);
            ASSERT_TRUE(app->setLine(B9600, rtsCts ? CRTSCTS : 0, 0));
            ASSERT_TRUE(waitUntil([&] { return core->handflowMode() == (rtsCts ? 1 : 0); }));
            port.SetDSR(false);
            port.SetCTS(false);
            emit port.OnDTR(&port, true);
            EXPECT_EQ(port.dsr(), loopback);
            emit port.OnRTS(&port, true);
            EXPECT_EQ(port.cts(), loopback && !rtsCts);
            emit port.OnDTR(&port, false);
            EXPECT_FALSE(port.dsr());
        }
    }
}

TEST_F(RedirectorCoreTest, ServerRoleRefusesASecondDeviceAndAcceptsAfterDisconnect)
{
    settings.serverMode = true;
    settings.serverPort = QStringLiteral("0");
    createAndOpen();
    ASSERT_NE(core->serverPort(), 0);
    EXPECT_EQ(core->statusText(TStatusField::ServerConnection), "Listen");

    QTcpSocket first, second;
    first.connectToHost(QHostAddress::LocalHost, core->serverPort());
    ASSERT_TRUE(waitUntil([&] { return core->hasDeviceSocket(); }));
    second.connectToHost(QHostAddress::LocalHost, core->serverPort());
    ASSERT_TRUE(waitUntil([&] { return second.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(logged("Connection refused (more than 1 client not suported)"));

    first.write("from device");
    EXPECT_EQ(roundTrip({}, 11), QByteArray("from device"));
    ASSERT_TRUE(app->writeAll("to device"));
    EXPECT_TRUE(waitUntil([&] { return first.bytesAvailable() >= 9; }));
    EXPECT_EQ(first.readAll(), QByteArray("to device"));

    first.disconnectFromHost();
    ASSERT_TRUE(waitUntil([&] {
        return core->statusText(TStatusField::ServerConnection) == "Listen" &&
               !core->hasDeviceSocket();
    }));
    QTcpSocket third;
    third.connectToHost(QHostAddress::LocalHost, core->serverPort());
    EXPECT_TRUE(waitUntil([&] { return core->hasDeviceSocket(); }));
    EXPECT_EQ(core->statusText(TStatusField::ServerConnection), "Connected");
}

TEST_F(RedirectorCoreTest, ControlChannelRelaysCommandsBothWays)
{
    ChildProcess device;
    device.start(binPath("devsim"), {"brantel-device", "--kind", "io", "--inputs", "5a"});
    settings.port = QString::number(device.waitNumber("ready "));
    settings.setNvtEnabled(true);
    settings.connectClosed = true;
    settings.controlChannelEnable = true;
    settings.controlChannelPort = QStringLiteral("0");
    createAndOpen();
    ASSERT_TRUE(waitUntil([&] { return core->hasDeviceSocket(); }));
    ASSERT_NE(core->controlChannelPort(), 0);

    QTcpSocket control;
    control.connectToHost(QHostAddress::LocalHost, core->controlChannelPort());
    ASSERT_TRUE(waitUntil([&] { return core->controlClientCount() == 1; }));
    control.write(QByteArray("\xFF\xFA\x2C\x32\x00\xFF\xF0", 7));
    ASSERT_TRUE(device.waitFor("io 32 00"));
    const QByteArray reply("\xFF\xFA\x2C\x96\x5A\xFF\xF0", 7);
    ASSERT_TRUE(waitUntil([&] { return control.bytesAvailable() >= reply.size(); }));
    EXPECT_EQ(control.readAll(), reply);

    device.command("nop");
    device.command("ayt");
    ASSERT_TRUE(waitUntil([&] { return control.bytesAvailable() >= 4; }));
    EXPECT_EQ(control.readAll(), QByteArray("\xFF\xF1\xFF\xF6", 4));
    // None of it reached the application.
    QByteArray stray;
    app->readAvailable(stray);
    EXPECT_TRUE(stray.isEmpty());
}

// 20000 bytes written while no device takes them: the transmit buffer stops
// at its fill limit, the application is held back by its flow control, and
// every byte arrives in order once a device connects.
TEST_F(RedirectorCoreTest, TwentyThousandBytesAtOnceInEachHandflowMode)
{
    struct Case {
        tcflag_t cflag, iflag;
        int mode;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{CRTSCTS, 0, 1}, Case{0, IXON | IXOFF, 2}}) {
        SCOPED_TRACE(c.mode);
        settings = TRedirectorSettings::formDefaults();
        settings.comName = QStringLiteral("COM%1").arg(::getpid() % 1000 + 100);
        settings.serverMode = true;
        settings.serverPort = QStringLiteral("0");
        settings.setNvtEnabled(true);
        settings.nvtFilter = false;
        createAndOpen();
        // The mode is taken from the application while a device is there.
        auto device = std::make_unique<QTcpSocket>();
        device->connectToHost(QHostAddress::LocalHost, core->serverPort());
        ASSERT_TRUE(waitUntil([&] { return core->hasDeviceSocket(); }));
        ASSERT_TRUE(app->setLine(B9600, c.cflag, c.iflag));
        ASSERT_TRUE(waitUntil([&] { return core->handflowMode() == c.mode; }));
        device->disconnectFromHost();
        device.reset();
        ASSERT_TRUE(waitUntil([&] { return !core->hasDeviceSocket(); }));

        const QByteArray data = randomBytes(20000, quint32(c.mode + 1));
        qsizetype sent = 0;
        ASSERT_TRUE(waitUntil([&] {
            if (sent < data.size()) {
                const ssize_t n =
                    ::write(app->fd(), data.constData() + sent, size_t(data.size() - sent));
                if (n > 0)
                    sent += n;
            }
            return core->throttled() && core->pendingCount() == TRedirectorCore::kFillLimit - 1;
        }));
        if (c.mode == 0) {
            EXPECT_TRUE(logged("Buffer overrun, data can be lost! (NONE Handflow)"));
        } else if (c.mode == 1) {
            EXPECT_FALSE(core->port().cts());
        }

        QTcpSocket peer;
        peer.connectToHost(QHostAddress::LocalHost, core->serverPort());
        QByteArray got;
        EXPECT_TRUE(waitUntil([&] {
            if (sent < data.size()) {
                const ssize_t n =
                    ::write(app->fd(), data.constData() + sent, size_t(data.size() - sent));
                if (n > 0)
                    sent += n;
            }
            got += peer.readAll();
            return got.size() >= data.size();
        }));
        EXPECT_TRUE(got == data);
        EXPECT_FALSE(core->throttled());
        if (c.mode == 1) {
            EXPECT_TRUE(core->port().cts());
        }
        app.reset();
        core.reset();
    }
}

TEST_F(RedirectorCoreTest, DeviceBytesWithoutApplicationAreDroppedAndLogged)
{
    RawPeer peer(false);
    settings.port = QString::number(peer.port());
    settings.connectClosed = true;
    makeCore();
    ASSERT_TRUE(core->CreateVirtualPort());
    ASSERT_TRUE(waitUntil([&] { return peer.socket() != nullptr && core->hasDeviceSocket(); }));
    peer.socket()->write("stale");
    ASSERT_TRUE(waitUntil([&] { return core->counters().lanRx == 5; }));
    app = std::make_unique<SerialApp>(core->portPath());
    ASSERT_TRUE(app->setLine(B9600, 0, 0));
    ASSERT_TRUE(waitUntil([&] { return core->IsPortOpen(); }));
    peer.socket()->write("fresh");
    EXPECT_EQ(roundTrip({}, 5), QByteArray("fresh"));
    EXPECT_TRUE(readFile(m_dir + "/vsp_data.log").contains("Data dropped, no application holds"));
}

TEST_F(RedirectorCoreTest, DeletingAHeldPortIsRefused)
{
    settings.port = QString::number(freeTcpPort());
    settings.connectClosed = false;
    createAndOpen();
    EXPECT_FALSE(core->DeletePort());
    EXPECT_TRUE(core->portExists());
    app.reset();
    ASSERT_TRUE(waitUntil([&] { return !core->IsPortOpen(); }));
    EXPECT_TRUE(core->DeletePort());
    EXPECT_EQ(core->statusText(TStatusField::PortStatus), "Removed");
}

TEST_F(RedirectorCoreTest, UnresolvableDeviceNameNeverBlocksTheCaller)
{
    // A name that needs the resolver: Activate returns at once and the
    // connection fails on its own.
    settings.ip = QStringLiteral("no-such-device.invalid");
    settings.port = QStringLiteral("23");
    settings.pingToKeep = false;
    settings.connectClosed = true;
    makeCore();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(core->CreateVirtualPort());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(waitUntil([&] { return logged("Winsock error 11001"); }, 30s));
}

} // namespace

namespace
{

// Standard RFC 2217: negotiated with WILL/DO, the application's settings
// reach a strict server, its replies are logged, a command it never answers
// only costs a log line, and data flows throughout.
TEST_F(RedirectorCoreTest, StandardRfc2217DrivesAStrictServer)
{
    ChildProcess server;
    server.start(binPath("devsim"), {"rfc2217-server", "--echo", "--silent-control"});
    settings.port = QString::number(server.waitNumber("ready "));
    settings.setNvtEnabled(true);
    settings.standardRfc2217 = true;
    settings.connectClosed = true;
    createAndOpen();
    ASSERT_TRUE(server.waitFor("comport on"));
    ASSERT_TRUE(app->setLine(B115200, CRTSCTS, 0));
    EXPECT_TRUE(server.waitFor("baud 115200"));
    EXPECT_TRUE(server.waitFor("datasize 8"));
    EXPECT_TRUE(server.waitFor("parity 1"));
    EXPECT_TRUE(server.waitFor("stopsize 1"));
    EXPECT_TRUE(server.waitFor("control 3"));
    EXPECT_FALSE(server.said("ignored"));
    EXPECT_TRUE(waitUntil([&] { return logged("RFC 2217 server reply SET-BAUDRATE 115200"); }));
    const QByteArray data("abc\xFF\xFF\x00xyz", 9);
    EXPECT_EQ(roundTrip(data, int(data.size())), data);
    EXPECT_TRUE(
        waitUntil([&] { return logged("RFC 2217 server did not answer SET-CONTROL, going on"); }));
    // Two stop bits go out in the standard numbering (2), not the family's (3).
    termios t = app->attributes();
    t.c_cflag |= CSTOPB;
    ASSERT_TRUE(app->setAttributes(t));
    EXPECT_TRUE(server.waitFor("stopsize 2"));
    EXPECT_EQ(roundTrip("more", 4), QByteArray("more"));
}

TEST_F(RedirectorCoreTest, StandardRfc2217GoesOnWhenTheServerNeverAnswersWill)
{
    ChildProcess server;
    server.start(binPath("devsim"), {"rfc2217-server", "--echo", "--no-do"});
    settings.port = QString::number(server.waitNumber("ready "));
    settings.setNvtEnabled(true);
    settings.standardRfc2217 = true;
    settings.connectClosed = true;
    createAndOpen();
    ASSERT_TRUE(server.waitFor("option will 44"));
    EXPECT_EQ(roundTrip("ping", 4), QByteArray("ping"));
    ASSERT_TRUE(app->setLine(B19200, 0, 0));
    EXPECT_TRUE(
        waitUntil([&] { return logged("RFC 2217 server did not answer WILL COM-PORT-OPTION"); }));
    EXPECT_TRUE(server.waitFor("ignored 1")); // sent anyway; this server is strict
}

} // namespace
