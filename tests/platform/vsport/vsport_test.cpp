/*
 * Tests TVSPort. It creates a pseudo-terminal and a symlink to its /dev/pts slave, named after the
 * port, in the folder given by KORV_PORT_DIR. A serial application (SerialApp) opens the link
 * while the test acts as the bridge on the port side. TEventLog records the signals for open and
 * close, line settings and arriving data. readWithReadyFd and settle model the worker: wait on
 * readyFd, Read until it returns 0, then call readyFdDrained. Other tests cover writes, deletion
 * under concurrent calls, leases, name checks, housekeeping of links and the remembered setters.
 */
#include "platform/vsport/vsport.h"

#include "tests/common/serialapp.h"
#include "tests/common/testutil.h"
#include "tests/platform/vsport/custombaud.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace korv;
using namespace std::chrono_literals;
using korvtest::fdReadable;
using korvtest::SerialApp;
using korvtest::waitUntil;

namespace
{

// Records the port's events as short texts, in arrival order.
struct TEventLog {
    // Connects a thread check and a recorder to each signal. The check sets wrongThread on any
    // emission away from port.thread(), and the destructor reports it.
    explicit TEventLog(TVSPort& port)
    {
        // Every event must arrive on the thread that created the port.
        auto check = [this, &port] {
            if (QThread::currentThread() != port.thread())
                wrongThread = true;
        };
        QObject::connect(&port, &TVSPort::OnOpenClose, check);
        QObject::connect(&port, &TVSPort::OnBaudRate, check);
        QObject::connect(&port, &TVSPort::OnLineControl, check);
        QObject::connect(&port, &TVSPort::OnHandflow, check);
        QObject::connect(&port, &TVSPort::OnRxChar, check);
        // The bool is formatted by arg, giving "open 1" or "open 0".
        QObject::connect(&port, &TVSPort::OnOpenClose, [this](IVSPortAx*, bool opened) {
            events << QStringLiteral("open %1").arg(opened);
        });
        QObject::connect(&port, &TVSPort::OnBaudRate, [this](IVSPortAx*, int baud) {
            events << QStringLiteral("baud %1").arg(baud);
        });
        QObject::connect(&port, &TVSPort::OnLineControl, [this](IVSPortAx*, int s, int p, int w) {
            events << QStringLiteral("line %1 %2 %3").arg(s).arg(p).arg(w);
        });
        QObject::connect(&port, &TVSPort::OnHandflow,
                         [this](IVSPortAx*, int chs, int fr, int, int) {
                             events << QStringLiteral("flow %1 %2").arg(chs).arg(fr);
                         });
        QObject::connect(&port, &TVSPort::OnRxChar, [this](IVSPortAx*, int count) {
            // Only whether the count was positive is logged, so an arrival read in pieces still
            // shows as "rx 1".
            events << QStringLiteral("rx %1").arg(count > 0);
        });
    }
    bool waitFor(const QString& text)
    {
        return korvtest::waitFor(events, text, 1, korvtest::Match::Equals);
    }
    // Checking in the destructor makes any test owning a log fail if a signal arrived on another
    // thread.
    ~TEventLog() { EXPECT_FALSE(wrongThread); }
    QStringList events;
    bool wrongThread = false;
};

class VSPortTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fresh ports folder for each test, so one test's links never meet another's.
        dir = korvtest::makeTempDir() + "/ports";
        qputenv("KORV_PORT_DIR", dir.toLocal8Bit());
    }
    QString path(const QString& name) const { return dir + "/" + name; }
    QStringList entries() const
    {
        // System and Hidden widen the listing beyond plain files and folders, so the emptiness
        // checks also cover symlinks and dot files.
        return QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                   QDir::NoDotAndDotDot);
    }

    QString dir;
};

// Reads everything the application wrote, as an event-driven worker does:
// block on readyFd, read until empty, then mark it drained.
QByteArray readWithReadyFd(TVSPort& port, int count)
{
    QByteArray got;
    char buffer[1024];
    while (got.size() < count) {
        // Gives up after 10 seconds without a wake-up and returns what arrived, so the caller's
        // comparison shows the shortfall.
        if (!fdReadable(port.readyFd(), 10s))
            break;
        for (int n; (n = port.Read(buffer, sizeof buffer)) > 0;)
            got.append(buffer, n);
        // readyFdDrained comes only after Read has returned 0, the order a worker must keep.
        port.readyFdDrained();
    }
    return got;
}

// A worker's pass after a wake-up: read until empty, mark drained. After an
// open or close the port may wake the worker once more (it cannot know whether
// the worker looked at the state before or after the change); then it must
// stay quiet.
void settle(TVSPort& port)
{
    char buffer[64];
    // Two passes absorb the one extra wake-up allowed after an open or close.
    for (int pass = 0; pass < 2; ++pass) {
        while (port.Read(buffer, sizeof buffer) > 0) {
        }
        port.readyFdDrained();
    }
}

TEST_F(VSPortTest, OpenAndCloseAreReportedAndReadyFdFollowsThem)
{
    TVSPort port;
    TEventLog log(port);
    // There is no descriptor before CreatePort.
    EXPECT_EQ(port.readyFd(), -1);
    ASSERT_TRUE(port.CreatePort("COM5"));
    EXPECT_EQ(port.portName(), "COM5");
    EXPECT_EQ(port.linkPath(), path("COM5"));
    EXPECT_TRUE(QFileInfo(path("COM5")).isSymLink());
    EXPECT_FALSE(port.IsOpen());
    // Created but with no application holding it, readyFd must not be readable.
    EXPECT_FALSE(fdReadable(port.readyFd(), 0ms));

    // Two rounds show that open and close can repeat on the same port.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        log.events.clear();
        SerialApp app(path("COM5"));
        ASSERT_TRUE(app.isOpen());
        ASSERT_TRUE(waitUntil([&] { return port.IsOpen(); }));
        EXPECT_TRUE(log.waitFor("open 1"));
        // The open itself wakes a poller.
        EXPECT_TRUE(fdReadable(port.readyFd(), 0ms));
        settle(port);
        // Idle and open: nothing wakes a poller.
        EXPECT_FALSE(fdReadable(port.readyFd(), 200ms));

        app.close();
        ASSERT_TRUE(waitUntil([&] { return !port.IsOpen(); }));
        EXPECT_TRUE(log.waitFor("open 0"));
        EXPECT_TRUE(fdReadable(port.readyFd(), 0ms));
        char buffer[16];
        // After the close, Read returns 0 rather than an error.
        EXPECT_EQ(port.Read(buffer, sizeof buffer), 0);
        settle(port);
        // Closed slave: the master hangs up forever, readyFd must not.
        EXPECT_FALSE(fdReadable(port.readyFd(), 200ms));
    }
}

TEST_F(VSPortTest, SecondApplicationKeepsThePortOpen)
{
    TVSPort port;
    ASSERT_TRUE(port.CreatePort("COM6"));
    SerialApp first(path("COM6"));
    // Two openers of the same link: the port stays open until both have closed.
    SerialApp second(path("COM6"));
    ASSERT_TRUE(waitUntil([&] { return port.IsOpen(); }));
    first.close();
    // The port stays open while the second holds it; data still flows.
    ASSERT_TRUE(second.writeAll("x"));
    ASSERT_EQ(readWithReadyFd(port, 1), "x");
    EXPECT_TRUE(port.IsOpen());
    second.close();
    EXPECT_TRUE(waitUntil([&] { return !port.IsOpen(); }));
}

struct LineCase {
    const char* label;
    speed_t speed;
    tcflag_t cflag;
    tcflag_t iflag;
    QStringList expected; // the three events, in order
};

class VSPortLineTest : public VSPortTest, public ::testing::WithParamInterface<LineCase>
{
};

TEST_P(VSPortLineTest, ApplicationSettingsRaiseTheThreeEventsInOrder)
{
    const LineCase& c = GetParam();
    TVSPort port;
    TEventLog log(port);
    ASSERT_TRUE(port.CreatePort("COM3"));
    SerialApp app(path("COM3"));
    ASSERT_TRUE(log.waitFor("open 1"));
    log.events.clear();
    // A single attribute change by the application must raise baud, line and flow, in that order.
    ASSERT_TRUE(app.setLine(c.speed, c.cflag, c.iflag));
    ASSERT_TRUE(waitUntil([&] { return log.events.size() >= 3; }))
        << log.events.join(", ").toStdString();
    EXPECT_EQ(log.events, c.expected);
}

// The name generator uses each case's label, so a failure names the case, for example …/rtscts.
INSTANTIATE_TEST_SUITE_P(
    Settings, VSPortLineTest,
    ::testing::Values(
        LineCase{
            "rtscts", B115200, CSTOPB | CRTSCTS, 0, {"baud 115200", "line 2 0 8", "flow 8 128"}},
        LineCase{"xonxoff", B9600, 0, IXON | IXOFF, {"baud 9600", "line 0 0 8", "flow 0 3"}},
        LineCase{"none", B57600, 0, 0, {"baud 57600", "line 0 0 8", "flow 0 0"}},
        LineCase{"fast", B921600, 0, 0, {"baud 921600", "line 0 0 8", "flow 0 0"}},
        // The pty forces 8 data bits and no parity: report what it holds.
        LineCase{"7e1", B4800, PARENB | CS7, 0, {"baud 4800", "line 0 0 8", "flow 0 0"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(VSPortTest, EverySetCommStateReportsAllCurrentValues)
{
    TVSPort port;
    TEventLog log(port);
    ASSERT_TRUE(port.CreatePort("COM3"));
    SerialApp app(path("COM3"));
    ASSERT_TRUE(log.waitFor("open 1"));
    ASSERT_TRUE(app.setLine(B115200, CSTOPB | CRTSCTS, 0));
    // Waiting for the last of the three setup events keeps them out of the cleared log.
    ASSERT_TRUE(log.waitFor("flow 8 128"));

    // Only the baud changes: all three come, with the current values.
    log.events.clear();
    termios t = app.attributes();
    cfsetospeed(&t, B19200);
    cfsetispeed(&t, B19200);
    ASSERT_TRUE(app.setAttributes(t));
    ASSERT_TRUE(waitUntil([&] { return log.events.size() >= 3; }));
    // CSTOPB is reported as 2 in the first line value; the flow values stay those of CRTSCTS.
    EXPECT_EQ(log.events, QStringList({"baud 19200", "line 2 0 8", "flow 8 128"}));

    // Nothing changes: still one SetCommState.
    log.events.clear();
    // The identical termios is set again.
    ASSERT_TRUE(app.setAttributes(t));
    ASSERT_TRUE(waitUntil([&] { return log.events.size() >= 3; }));
    EXPECT_EQ(log.events, QStringList({"baud 19200", "line 2 0 8", "flow 8 128"}));
}

TEST_F(VSPortTest, CustomBaudRateIsReportedExactly)
{
    TVSPort port;
    TEventLog log(port);
    ASSERT_TRUE(port.CreatePort("COM3"));
    SerialApp app(path("COM3"));
    ASSERT_TRUE(log.waitFor("open 1"));
    // 250000 has no B constant; it is set through termios2 with BOTHER and must be reported
    // exactly.
    ASSERT_TRUE(korvtest::setCustomBaud(app.fd(), 250000));
    EXPECT_TRUE(log.waitFor("baud 250000"));
}

// Which side moves the data after the change.
struct ExtprocCase {
    const char* label;
    bool applicationWrites; // else the port writes and the application reads
    // Gives gtest the label to print instead of the struct's raw bytes.
    friend void PrintTo(const ExtprocCase& c, std::ostream* os) { *os << c.label; }
};

class VSPortExtprocTest : public VSPortTest, public ::testing::WithParamInterface<ExtprocCase>
{
};

TEST_P(VSPortExtprocTest, SettingsOfAnApplicationThatClearsExtprocAreSeenWhenDataMoves)
{
    TVSPort port;
    TEventLog log(port);
    ASSERT_TRUE(port.CreatePort("COM3"));
    SerialApp app(path("COM3"));
    ASSERT_TRUE(log.waitFor("open 1"));
    termios t = app.attributes();
    t.c_lflag = 0; // a program that builds its termios from scratch
    ASSERT_TRUE(app.setAttributes(t));
    // Waiting for 9600 makes sure the port has seen this termios before the next change is made.
    ASSERT_TRUE(log.waitFor("baud 9600"));

    log.events.clear();
    cfsetospeed(&t, B38400);
    cfsetispeed(&t, B38400);
    t.c_cflag |= CSTOPB;
    ASSERT_TRUE(app.setAttributes(t)); // no status packet without EXTPROC
    // Data moving in either direction must make the port read the settings again, so the new baud
    // and stop bits appear afterwards.
    if (GetParam().applicationWrites) {
        ASSERT_TRUE(app.writeAll("ping"));
        EXPECT_EQ(readWithReadyFd(port, 4), "ping");
    } else {
        ASSERT_EQ(port.Write("pong", 4), 4);
        EXPECT_EQ(app.readSome(4, 10s), "pong");
    }
    EXPECT_TRUE(log.waitFor("baud 38400"));
    // contains rather than equality, because the order in which this path raises its events is not
    // checked here.
    EXPECT_TRUE(log.events.contains("line 2 0 8"));
}

INSTANTIATE_TEST_SUITE_P(Directions, VSPortExtprocTest,
                         ::testing::Values(ExtprocCase{"ApplicationWrites", true},
                                           ExtprocCase{"PortWrites", false}),
                         [](const auto& info) { return std::string(info.param.label); });

// An application closes and the next opens at once, the worker draining the
// hang-up in between, faster than the watcher looks: the new application's
// bytes still make the port ready.
TEST_F(VSPortTest, BytesOfAnApplicationOpeningRightAfterAnotherClosedAreRead)
{
    TVSPort port;
    ASSERT_TRUE(port.CreatePort("COM6"));
    auto app = std::make_unique<SerialApp>(path("COM6"));
    ASSERT_TRUE(waitUntil([&] { return port.IsOpen(); }));
    settle(port);
    // Forty rounds of close, drain, reopen and write, to hit the timing described above.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        app->close();
        char buffer[64];
        // Drains the hang-up left by the close, as a worker would, before the next application
        // opens.
        while (port.Read(buffer, sizeof buffer) > 0) {
        }
        port.readyFdDrained();
        app = std::make_unique<SerialApp>(path("COM6"));
        ASSERT_TRUE(app->writeAll("x"));
        ASSERT_EQ(readWithReadyFd(port, 1), "x");
    }
}

TEST_F(VSPortTest, DataFlowsBothWaysWithoutLoss)
{
    TVSPort port;
    ASSERT_TRUE(port.CreatePort("COM4"));
    SerialApp app(path("COM4"));
    ASSERT_TRUE(waitUntil([&] { return port.IsOpen(); }));
    app.setLine(B115200, 0, 0);
    // Marks the wake-ups from the open and setLine as handled before the timed transfers.
    port.readyFdDrained();

    // The larger size makes both loops go on through partial reads and writes.
    for (int size : {256, 64 * 1024}) {
        SCOPED_TRACE(size);
        const QByteArray data = korvtest::testPattern(size);

        // Application to port: a worker thread reads as the bridge does.
        QByteArray received;
        // The reader runs in its own thread so that writeAll is never left waiting for room nobody
        // frees.
        std::thread worker([&] { received = readWithReadyFd(port, size); });
        const bool written = app.writeAll(data);
        worker.join();
        ASSERT_TRUE(written);
        EXPECT_EQ(received, data);

        // Port to application: a writer thread as the bridge's network side,
        // waiting for room when Write takes less than offered.
        std::atomic<bool> writerOk{true};
        std::thread writer([&] {
            for (int sent = 0; sent < size;) {
                const int n = port.Write(data.constData() + sent, size - sent);
                // A negative count fails at once. A count of zero means no room, and the writer
                // then waits up to 5 seconds for room before giving up.
                if (n < 0 || (n == 0 && !port.waitWritable(5000))) {
                    writerOk = false;
                    return;
                }
                sent += n;
            }
        });
        const QByteArray got = app.readSome(size, 10s);
        writer.join();
        EXPECT_TRUE(writerOk);
        EXPECT_EQ(got, data);
    }
}

TEST_F(VSPortTest, WriteNeverBlocksAndRoomIsReportedWhenTheApplicationReads)
{
    TVSPort port;
    ASSERT_TRUE(port.CreatePort("COM4"));
    // With no application holding the slave, waitWritable reports no room at once.
    EXPECT_FALSE(port.waitWritable(0)); // nobody holds it
    SerialApp app(path("COM4"));
    ASSERT_TRUE(waitUntil([&] { return port.IsOpen(); }));
    const QByteArray block(4096, 'z');
    // Fill the pty; the kernel frees room in steps while moving data on.
    qsizetype accepted = 0;
    bool room = true;
    // Each pass writes until Write returns 0, then waits 100 ms for room. When none comes the pty
    // is full; 1000 passes bound the loop.
    for (int pass = 0; room && pass < 1000; ++pass) {
        for (int n; (n = port.Write(block.constData(), int(block.size()))) > 0;)
            accepted += n;
        room = port.waitWritable(100);
    }
    ASSERT_FALSE(room);
    ASSERT_GT(accepted, 0);
    // The application receives everything Write accepted, after which room is reported again.
    EXPECT_EQ(app.readSome(int(accepted), 10s).size(), accepted);
    EXPECT_TRUE(port.waitWritable(5000));
}

TEST_F(VSPortTest, BytesAvailableCountsUnreadBytes)
{
    TVSPort port;
    ASSERT_TRUE(port.CreatePort("COM4"));
    EXPECT_EQ(port.BytesAvailable(), 0);
    SerialApp app(path("COM4"));
    // Six bytes a terminal might treat specially, plus "abcd", must all arrive unchanged: 10 in
    // total.
    ASSERT_TRUE(app.writeAll(QByteArray("\x00\xff\x11\x13\r\n", 6) + QByteArray("abcd")));
    ASSERT_TRUE(waitUntil([&] { return port.BytesAvailable() == 10; }));
    char buffer[16];
    ASSERT_EQ(port.Read(buffer, 4), 4);
    EXPECT_EQ(QByteArray(buffer, 4), QByteArray("\x00\xff\x11\x13", 4));
    EXPECT_EQ(port.BytesAvailable(), 6);
    // A read of 16 returns only the 6 bytes left.
    EXPECT_EQ(port.Read(buffer, sizeof buffer), 6);
    EXPECT_EQ(port.BytesAvailable(), 0);
    EXPECT_EQ(port.Read(buffer, sizeof buffer), 0);
}

TEST_F(VSPortTest, RxCharIsRaisedForEachArrivalAfterTheReaderEmptiedThePort)
{
    TVSPort port;
    TEventLog log(port);
    ASSERT_TRUE(port.CreatePort("COM8"));
    SerialApp app(path("COM8"));
    ASSERT_TRUE(log.waitFor("open 1"));
    char buffer[64];
    // The second arrival must raise rx again after the first was read empty.
    for (const QByteArray& data : {QByteArray("first"), QByteArray("second")}) {
        log.events.clear();
        ASSERT_TRUE(app.writeAll(data));
        ASSERT_TRUE(log.waitFor("rx 1"));
        QByteArray got;
        ASSERT_TRUE(waitUntil([&] {
            for (int n; (n = port.Read(buffer, sizeof buffer)) > 0;)
                got.append(buffer, n);
            return got == data;
        }));
    }
}

TEST_F(VSPortTest, WritesWhileNoApplicationHoldsThePortAreDropped)
{
    TVSPort port;
    ASSERT_TRUE(port.CreatePort("COM9"));
    // With nobody holding the port, Write still reports all 5 bytes taken; the next application
    // must not receive them.
    EXPECT_EQ(port.Write("stale", 5), 5);
    SerialApp app(path("COM9"));
    ASSERT_TRUE(waitUntil([&] { return port.IsOpen(); }));
    ASSERT_EQ(port.Write("fresh", 5), 5);
    EXPECT_EQ(app.readSome(5, 5s), "fresh");
}

TEST_F(VSPortTest, DataLeftUnreadByAClosedApplicationIsNotGivenToTheNext)
{
    TVSPort port;
    ASSERT_TRUE(port.CreatePort("COM9"));
    {
        SerialApp first(path("COM9"));
        ASSERT_TRUE(waitUntil([&] { return port.IsOpen(); }));
        ASSERT_EQ(port.Write("stale", 5), 5);
        // The application's own unread output still reaches the port.
        ASSERT_TRUE(first.writeAll("last words"));
    }
    ASSERT_TRUE(waitUntil([&] { return !port.IsOpen(); }));
    // Output the application wrote before closing is still read after the close.
    EXPECT_EQ(readWithReadyFd(port, 10), "last words");
    SerialApp second(path("COM9"));
    ASSERT_TRUE(waitUntil([&] { return port.IsOpen(); }));
    ASSERT_EQ(port.Write("fresh", 5), 5);
    // Asking for 10 bytes and getting only "fresh" shows that "stale" was dropped.
    EXPECT_EQ(second.readSome(10, 500ms), "fresh");
}

TEST_F(VSPortTest, DeleteWhileOpenRemovesThePortAndHangsUpTheApplication)
{
    TVSPort port;
    ASSERT_TRUE(port.CreatePort("COM5"));
    SerialApp app(path("COM5"));
    ASSERT_TRUE(waitUntil([&] { return port.IsOpen(); }));
    // Afterwards the link is gone, readyFd is -1, Write returns -1 and Read returns 0.
    EXPECT_TRUE(port.Delete());
    EXPECT_FALSE(QFileInfo(path("COM5")).isSymLink());
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.readyFd(), -1);
    EXPECT_EQ(port.Write("x", 1), -1);
    char c;
    EXPECT_EQ(port.Read(&c, 1), 0);
    pollfd p{app.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    // The application sees POLLHUP on its slave.
    EXPECT_TRUE(p.revents & POLLHUP);
    // A second Delete on the same object reports failure.
    EXPECT_FALSE(port.Delete());
    // The object can make a port again.
    EXPECT_TRUE(port.CreatePort("COM5"));
}

TEST_F(VSPortTest, CallsFromManyThreadsSurviveDelete)
{
    TVSPort port;
    ASSERT_TRUE(port.CreatePort("COM10"));
    SerialApp app(path("COM10"));
    ASSERT_TRUE(waitUntil([&] { return port.IsOpen(); }));
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // Four threads keep calling every method until after Delete has returned. The test passes if
    // nothing crashes or hangs.
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            char buffer[256] = {};
            while (!stop) {
                port.Write(buffer, sizeof buffer);
                port.Read(buffer, sizeof buffer);
                port.BytesAvailable();
                port.IsOpen();
                port.readyFdDrained();
            }
        });
    }
    ASSERT_TRUE(app.writeAll(QByteArray(4096, 'a')));
    // Reads whatever arrives in 50 ms to keep traffic flowing; the result is not checked.
    app.readSome(4096, 50ms);
    EXPECT_TRUE(port.Delete());
    stop = true;
    for (auto& t : threads)
        t.join();
}

// A worker holding a lease moves data without the per-call lock; Delete
// marks the lease's open/close descriptor and waits until the holder let go.
TEST_F(VSPortTest, LeaseMovesDataAndLetsDeleteInWhenMarked)
{
    TVSPort port;
    ASSERT_TRUE(port.CreatePort("COM11"));
    {
        auto closed = port.leaseData();
        ASSERT_TRUE(closed);
        // A lease can be had before any application opens, and in that state its write returns -2.
        EXPECT_EQ(closed->write("x", 1), -2); // nobody holds the port
    }
    SerialApp app(path("COM11"));
    ASSERT_TRUE(waitUntil([&] { return port.IsOpen(); }));

    std::atomic<int> leases{0};
    std::atomic<bool> inLease{false};
    QByteArray got;
    // As a worker: echo under a lease until the mark fires, let go, take
    // the mark, lease again; done once the port is gone.
    std::thread holder([&] {
        // Keeps taking leases until leaseData returns null, which happens once the port is
        // deleted, and that ends the thread.
        for (std::unique_ptr<IVSPortLease> lease; (lease = port.leaseData());) {
            inLease = true;
            ++leases;
            int markFd = -1;
            int dataFd = -1;
            lease->fds(markFd, dataFd);
            for (;;) {
                pollfd fds[2] = {{markFd, POLLIN, 0}, {dataFd, POLLIN, 0}};
                // Stops on a poll timeout or on any event on the mark descriptor.
                if (::poll(fds, 2, 10000) <= 0 || fds[0].revents)
                    break;
                char buffer[64];
                const int n = lease->read(buffer, sizeof buffer);
                // A negative read count appends nothing.
                got.append(buffer, std::max(n, 0));
                if (n > 0 && lease->write(buffer, n) != n)
                    got += "<short write>";
            }
            inLease = false;
            lease.reset();
            // Marks drained only after the lease is released, before asking for the next one.
            port.readyFdDrained();
        }
    });
    ASSERT_TRUE(waitUntil([&] { return leases.load() > 0; }));
    ASSERT_TRUE(app.writeAll("ping"));
    EXPECT_EQ(app.readSome(4, 5s), "ping");
    EXPECT_TRUE(port.Delete());
    // Delete returned only after the holder let go, so inLease must already be false.
    EXPECT_FALSE(inLease);
    holder.join();
    EXPECT_EQ(got, "ping");
    // A deleted port hands out no lease.
    EXPECT_FALSE(port.leaseData());
}

TEST_F(VSPortTest, TwoPortsAreIndependent)
{
    TVSPort a;
    TVSPort b;
    TEventLog logA(a);
    TEventLog logB(b);
    ASSERT_TRUE(a.CreatePort("COM1"));
    ASSERT_TRUE(b.CreatePort("COM2"));
    // Different slave targets show that each object has its own pty.
    EXPECT_NE(QFileInfo(path("COM1")).symLinkTarget(), QFileInfo(path("COM2")).symLinkTarget());
    SerialApp appA(path("COM1"));
    ASSERT_TRUE(logA.waitFor("open 1"));
    EXPECT_FALSE(b.IsOpen());
    SerialApp appB(path("COM2"));
    ASSERT_TRUE(logB.waitFor("open 1"));
    ASSERT_TRUE(appA.writeAll("to-a"));
    ASSERT_TRUE(appB.writeAll("to-b"));
    EXPECT_EQ(readWithReadyFd(a, 4), "to-a");
    EXPECT_EQ(readWithReadyFd(b, 4), "to-b");
    ASSERT_EQ(b.Write("from-b", 6), 6);
    EXPECT_EQ(appB.readSome(6, 5s), "from-b");
    // Data written to b must not reach a's application.
    EXPECT_FALSE(appA.waitReadable(100ms));
    appA.close();
    ASSERT_TRUE(logA.waitFor("open 0"));
    EXPECT_TRUE(b.IsOpen());
    EXPECT_FALSE(logB.events.contains("open 0"));
}

TEST_F(VSPortTest, InvalidNamesAreRefusedWithoutTouchingTheDirectory)
{
    QDir().mkpath(dir);
    const QString outside = QFileInfo(dir).path();
    // An empty name, a slash, dot names, a control character and a 256-character name are each
    // refused.
    for (const QString& name : {QString(), QString("a/b"), QString("."), QString(".."),
                                QString("../escape"), QString("COM\x01"), QString(256, 'x')}) {
        TVSPort port;
        EXPECT_FALSE(port.CreatePort(name)) << name.toStdString();
        EXPECT_EQ(port.readyFd(), -1);
    }
    // The ports folder stays empty, and nothing is created in its parent.
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(outside + "/escape"));
}

TEST_F(VSPortTest, ForeignFilesAreKeptAndStaleLinksReplaced)
{
    QDir().mkpath(dir);
    {
        QFile f(path("COM7"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("mine");
    }
    // COM8 links to an existing file outside /dev/pts; COM9 is a dangling link into /dev/pts.
    ASSERT_TRUE(QFile::link("/etc/hostname", path("COM8")));
    ASSERT_EQ(::symlink("/dev/pts/99999", path("COM9").toLocal8Bit().constData()), 0);

    TVSPort port;
    // A regular file and a link outside /dev/pts are left as they are, and CreatePort fails on
    // them.
    EXPECT_FALSE(port.CreatePort("COM7"));
    EXPECT_FALSE(port.CreatePort("COM8"));
    QFile f(path("COM7"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "mine");
    EXPECT_EQ(QFileInfo(path("COM8")).symLinkTarget(), "/etc/hostname");

    // The dangling pty link counts as stale and is replaced by a link to a live slave.
    ASSERT_TRUE(port.CreatePort("COM9"));
    const QString target = QFileInfo(path("COM9")).symLinkTarget();
    EXPECT_TRUE(target.startsWith("/dev/pts/"));
    EXPECT_NE(target, "/dev/pts/99999");
    EXPECT_TRUE(QFileInfo::exists(target));
    // One object owns one port.
    EXPECT_FALSE(port.CreatePort("COM10"));
}

TEST_F(VSPortTest, MissingPortDirectoryIsCreated)
{
    // One level deeper than the fixture's folder, so CreatePort must create the missing folders.
    dir += "/deeper";
    qputenv("KORV_PORT_DIR", dir.toLocal8Bit());
    TVSPort port;
    ASSERT_TRUE(port.CreatePort("COM1"));
    EXPECT_TRUE(QFileInfo(path("COM1")).isSymLink());
    struct stat st {
    };
    ASSERT_EQ(::stat(dir.toLocal8Bit().constData(), &st), 0);
    // The created folder's permission bits must be exactly 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(VSPortTest, ResetBusRemovesPtyLinksOnly)
{
    TVSPort live;
    ASSERT_TRUE(live.CreatePort("COM1"));
    ASSERT_EQ(::symlink("/dev/pts/99999", path("COM2").toLocal8Bit().constData()), 0);
    ASSERT_TRUE(QFile::link("/etc/hostname", path("COM3")));
    {
        QFile f(path("notes"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    TVSPort resetter;
    // ResetBus removes the links into /dev/pts, both live and dangling, and keeps the link to
    // /etc/hostname and the regular file.
    EXPECT_TRUE(resetter.ResetBus());
    EXPECT_EQ(entries(), QStringList({"COM3", "notes"}));
    // The live port's own removal leaves a link another port took over.
    TVSPort other;
    // After the reset another object makes COM1 again, and live's Delete must leave that new link
    // in place.
    ASSERT_TRUE(other.CreatePort("COM1"));
    EXPECT_TRUE(live.Delete());
    EXPECT_TRUE(QFileInfo(path("COM1")).isSymLink());
}

TEST_F(VSPortTest, SlaveAccessIsAppliedWhenRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to change the slave's group";
    struct Restore {
        // setSlaveAccess is static, so dialout and 0660 are restored for the tests that follow.
        ~Restore() { TVSPort::setSlaveAccess("dialout", 0660); }
    } restore;
    auto slaveOf = [&](TVSPort& port) {
        struct stat st {
        };
        ::stat(QFileInfo(port.linkPath()).symLinkTarget().toLocal8Bit().constData(), &st);
        return st;
    };
    // The group checks run only where the host has a dialout group.
    if (::getgrnam("dialout")) {
        TVSPort port;
        ASSERT_TRUE(port.CreatePort("COM1"));
        const struct stat st = slaveOf(port);
        EXPECT_EQ(st.st_gid, ::getgrnam("dialout")->gr_gid);
        EXPECT_EQ(st.st_mode & 07777, 0660u);
    }
    // A group that does not exist leaves the slave as the system made it.
    TVSPort::setSlaveAccess("no-such-group-here", 0666);
    TVSPort other;
    ASSERT_TRUE(other.CreatePort("COM3"));
    const struct stat st = slaveOf(other);
    // With an unknown group the slave keeps its system mode and group, so it is neither 0666 nor
    // dialout.
    EXPECT_NE(st.st_mode & 07777, 0666u);
    if (const struct group* dialout = ::getgrnam("dialout")) {
        EXPECT_NE(st.st_gid, dialout->gr_gid);
    }
}

// A pty has no modem lines, no driver queues and no Win32 time-outs: the
// setters only remember what the bridge (which sets queue sizes and
// time-outs on every port it makes) or another user of the port interface
// asked for, refuse values no driver would take, and report them back.
TEST_F(VSPortTest, LineSettersAreRememberedAndRefuseNonsense)
{
    TVSPort port;
    EXPECT_FALSE(port.cts());
    EXPECT_TRUE(port.SetCTS(true));
    EXPECT_TRUE(port.SetDSR(true));
    EXPECT_TRUE(port.cts());
    EXPECT_TRUE(port.dsr());
    EXPECT_TRUE(port.SetCTS(false));
    EXPECT_FALSE(port.cts());
    EXPECT_TRUE(port.dsr());

    using Queues = std::array<int, 2>;
    using Timeouts = std::array<int, 5>;
    EXPECT_EQ(port.queueSizes(), (Queues{0, 0}));
    // Queue sizes are stored as given; a negative one refuses the pair and the old values stay.
    EXPECT_TRUE(port.SetQueueSizes(32768, 16384));
    EXPECT_EQ(port.queueSizes(), (Queues{32768, 16384}));
    EXPECT_FALSE(port.SetQueueSizes(-1, 10));
    EXPECT_EQ(port.queueSizes(), (Queues{32768, 16384}));

    EXPECT_EQ(port.timeouts(), (Timeouts{0, 0, 0, 0, 0}));
    // All five time-outs are stored as given; one negative value refuses the whole set and keeps
    // the old one.
    EXPECT_TRUE(port.SetTimeouts(1, 100, 1000, 10, 2));
    EXPECT_EQ(port.timeouts(), (Timeouts{1, 100, 1000, 10, 2}));
    EXPECT_FALSE(port.SetTimeouts(1, 100, -1000, 10, 2));
    EXPECT_EQ(port.timeouts(), (Timeouts{1, 100, 1000, 10, 2}));
}

} // namespace
