// korvp --headless facing bad input: damaged settings in every run mode,
// devices that flood, fall silent or drop the connection mid-write, faulty
// extension libraries and devices that connect and close at once. korvp
// neither crashes nor hangs, keeps what it can, and still stops cleanly.

#include "tests/common/bridgetestutil.h"
#include "tests/common/childprocess.h"
#include "tests/common/korvpprocess.h"
#include "tests/common/testutil.h"
#include "tests/common/udpnettestutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using korvtest::DeviceProcess;
using korvtest::PortApp;
using korvtest::waitUntil;
using Program = korvtest::ChildProcess;
using Korvp = korvtest::KorvpProcess;

namespace
{

QByteArray globalSet(const char* mode, const QByteArray& extra = {})
{
    return QByteArray("[GlobalSet]\nGlobal_Language=English.ini\nRunMode=") + mode +
           "\nAutoStartWithWindows=0\nendevscan=0\nSynRemoteDev=0\nRetryCntinterval=100\n" + extra;
}

int countEntries(const QString& dir)
{
    return int(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

// --- Damaged settings, every run mode ------------------------------------

struct ModeCase {
    const char* mode;
    // The [VSP] line of a good port COM5 (%1, %2: free ports).
    const char* goodLine;
};

class DamagedSettings : public ::testing::TestWithParam<ModeCase>
{
};

TEST_P(DamagedSettings, StartsWithWhatParsesAndSavesItOnSigint)
{
    const ModeCase& c = GetParam();
    const QByteArray good = QByteArray(c.goodLine)
                                .replace("%1", QByteArray::number(korvtest::freeTcpPort()))
                                .replace("%2", QByteArray::number(korvtest::freeUdpPort()));
    QByteArray junk = korvtest::randomBytes(4096, 7);
    QByteArray ini = globalSet(c.mode);
    ini += "RunMode=" + QByteArray(c.mode) + "\n";       // duplicate key
    ini += junk + "\n";                                  // binary junk, NULs included
    ini += "HugeKey=" + QByteArray(2 << 20, 'h') + "\n"; // a 2 MiB line
    ini += "[VSP]\n";
    ini += "COM6=not an address;Active;" + QByteArray(c.mode) + "\n";
    ini += "COM7=\n";
    ini += "=127.0.0.1:1;Active;Client\n";
    ini += "COM8" + QByteArray(1 << 20, '8') + "\n";
    ini += "../escape=" + good.mid(good.indexOf('=') + 1) + "\n";
    ini += "a/b=" + good.mid(good.indexOf('=') + 1) + "\n";
    ini += junk.left(300) + "\n";
    ini += good + "\n";
    ini += "[VSP]\n"; // duplicate section
    ini +=
        QByteArray(good).replace("127.0.0.1", "127.0.0.2") + "\n"; // duplicate key: the first wins
    Korvp korvp;
    korvtest::writeFile(korvp.iniPath(), ini);

    ASSERT_TRUE(korvp.start()) << korvp.output().constData();
    EXPECT_TRUE(korvp.output().contains("running: 1 port(s), run mode " + QByteArray(c.mode)))
        << korvp.output().constData();
    EXPECT_TRUE(QFileInfo::exists(korvp.link("COM5")));
    for (const char* bad : {"COM6", "COM7", "COM8", "../escape", "a"})
        EXPECT_FALSE(QFileInfo::exists(korvp.link(bad))) << bad;

    {
        // Open and close are state changes: one line each with time, port and text.
        PortApp app(korvp.link("COM5"));
        ASSERT_TRUE(app.isOpen());
        EXPECT_TRUE(korvp.waitFor("COM5 Serial port opened by an application"))
            << korvp.output().constData();
    }
    // The close is reported with the port's configuration, also after the
    // application changed the line settings.
    EXPECT_TRUE(korvp.waitFor("COM5 Serial port closed by the application (Closed,"))
        << korvp.output().constData();

    EXPECT_EQ(korvp.stop(SIGINT), 0) << korvp.output().constData();
    const QRegularExpression line(
        QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (-|COM\d+) \S.*$)"));
    for (const QByteArray& l : korvp.output().split('\n')) {
        if (!l.isEmpty()) {
            EXPECT_TRUE(line.match(QString::fromUtf8(l)).hasMatch()) << l.constData();
        }
    }
    EXPECT_TRUE(korvp.output().endsWith(" - stopped\n")) << korvp.output().constData();
    // SIGINT ran StopAll: the port is gone and the good line saved.
    EXPECT_FALSE(QFileInfo::exists(korvp.link("COM5")));
    EXPECT_TRUE(korvtest::readFile(korvp.iniPath()).contains(good))
        << korvtest::readFile(korvp.iniPath()).left(2000).constData();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DamagedSettings,
    ::testing::Values(ModeCase{"Client", "COM5=127.0.0.1:%1;Active;Client"},
                      ModeCase{"Server", "COM5=127.0.0.1:%1;Active;Server"},
                      ModeCase{"UDP_BC", "COM5=127.0.0.1:%2;127.0.0.1:%1;Active;UDP_BC"}),
    [](const auto& info) {
        return std::string(info.param.mode).substr(0, 3) == "UDP" ? std::string("Udp")
                                                                  : std::string(info.param.mode);
    });

// --- Client mode: devices that flood, send nothing or drop mid-write -----

// Byte i of devsim's source pattern.
char patternByte(qint64 i)
{
    return char(i * 31 + 7);
}

// A device that floods korvp, then falls silent, then drops the connection
// while the application writes; in Client mode korvp connects to it, in
// Server mode it connects to korvp. A second port with an echoing device
// shows that the flood starves no other port.
class KorvpFloodAndDrop : public ::testing::TestWithParam<const char*>
{
};

TEST_P(KorvpFloodAndDrop, FloodArrivesIntactSilenceAndADropMidWriteAreSurvived)
{
    const QByteArray mode = GetParam();
    const bool server = mode == "Server";
    const qint64 flood = 32 << 20;
    const QString record = korvtest::makeTempDir() + "/got.";
    // What COM5's device received on its n-th connection (Client mode: all
    // connections, the device keeps one file).
    const auto received = [&](int n) {
        return korvtest::readFile(record + (server ? QString::number(n) : QString("all")));
    };

    Program device5, device6;
    int com5Port = 0;
    int com6Port = 0;
    if (server) {
        com5Port = korvtest::freeTcpPort();
        com6Port = korvtest::freeTcpPort();
    } else {
        device5.start(korvtest::binPath("devsim"),
                      {"korv-device", "--port", "0", "--mode", "source", "--source-bytes",
                       QString::number(flood), "--record", record + "all"});
        device6.start(korvtest::binPath("devsim"), {"korv-device", "--port", "0"});
        com5Port = device5.waitNumber("ready ");
        com6Port = device6.waitNumber("ready ");
        ASSERT_GT(com5Port, 0);
        ASSERT_GT(com6Port, 0);
    }
    Korvp korvp;
    // A Client COM5 connects when the application opens it, so every
    // flooded byte counts.
    korvp.writeIni(globalSet(mode) + "[VSP]\nCOM5=127.0.0.1:" + QByteArray::number(com5Port) +
                   (server ? ";Active;" : ";InActive;") + mode +
                   "\nCOM6=127.0.0.1:" + QByteArray::number(com6Port) + ";Active;" + mode + "\n");
    ASSERT_TRUE(korvp.start()) << korvp.output().constData();
    PortApp app(korvp.link("COM5"));
    PortApp other(korvp.link("COM6"));
    ASSERT_TRUE(app.isOpen());
    ASSERT_TRUE(other.isOpen());
    ASSERT_TRUE(korvp.waitFor("COM5 Serial port opened"));
    ASSERT_TRUE(korvp.waitFor("COM6 Serial port opened"));
    if (server) {
        // Data reaches a Server port only while an application holds it.
        device5.start(korvtest::binPath("devsim"),
                      {"korv-tcp-client", "--port", QString::number(com5Port), "--mode", "source",
                       "--source-bytes", QString::number(flood), "--record", record});
        device6.start(korvtest::binPath("devsim"),
                      {"korv-tcp-client", "--port", QString::number(com6Port), "--mode", "echo"});
        ASSERT_TRUE(korvp.waitFor("COM5 Device connected")) << korvp.output().constData();
        ASSERT_TRUE(korvp.waitFor("COM6 Device connected")) << korvp.output().constData();
    }
    ASSERT_TRUE(device5.waitFor("connected 1")) << qPrintable(device5.output());

    // COM5 is not read for now: its device keeps pushing; COM6 still works.
    const QByteArray payload = korvtest::randomBytes(200000, 3);
    EXPECT_EQ(other.exchange(payload, int(payload.size())), payload);

    const QByteArray got = app.read(int(flood), std::chrono::seconds(60));
    ASSERT_EQ(got.size(), flood);
    qint64 firstBad = -1;
    for (qint64 i = 0; i < flood && firstBad < 0; ++i) {
        if (got[i] != patternByte(i))
            firstBad = i;
    }
    EXPECT_EQ(firstBad, -1) << "flooded data differs from byte " << firstBad;

    // The device, silent now, still gets every byte, in order.
    const QByteArray first = korvtest::randomBytes(1 << 20, 4);
    ASSERT_TRUE(app.write(first));
    EXPECT_TRUE(waitUntil([&] { return received(1) == first; })) << received(1).size();
    EXPECT_TRUE(app.read(1, std::chrono::milliseconds(200)).isEmpty());

    // The device drops the connection while the application keeps writing:
    // the writer is not stuck, and the next connection carries new bytes.
    const int connects = int(korvtest::countLines(korvp.process().lines(), "COM5 Connected"));
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        const QByteArray block = korvtest::randomBytes(4096, 5);
        for (int i = 0; i < 1024 && writing; ++i)
            app.write(block);
    });
    device5.command("close");
    bool reconnected = false;
    if (server) {
        reconnected = korvp.waitFor("COM5 Device disconnected");
        device5.command("connect");
        reconnected = reconnected && korvp.waitFor("COM5 Device connected", 2);
    } else {
        reconnected =
            device5.waitFor("connected 2") && korvp.waitFor("COM5 Connected", connects + 1);
    }
    writing = false;
    writer.join();
    ASSERT_TRUE(reconnected) << korvp.output().right(2000).constData();

    const qint64 before = server ? 0 : received(1).size();
    ASSERT_TRUE(app.write("after the drop"));
    EXPECT_TRUE(waitUntil([&] { return received(2).mid(before).endsWith("after the drop"); }))
        << received(2).size();
    EXPECT_EQ(korvp.stop(SIGTERM), 0) << korvp.output().right(2000).constData();
}

INSTANTIATE_TEST_SUITE_P(Modes, KorvpFloodAndDrop, ::testing::Values("Client", "Server"),
                         [](const auto& info) { return std::string(info.param); });

// --- Faulty extension libraries ------------------------------------------

struct ExtCase {
    const char* library;
    const char* send;
    QByteArray expect; // what the application gets back from the echo device
    bool loaded;
};

class KorvpExtension : public ::testing::TestWithParam<ExtCase>
{
};

TEST_P(KorvpExtension, TrafficContinues)
{
    const ExtCase& c = GetParam();
    const QString lib = korvtest::binPath(QString::fromLatin1(c.library) + ".so");
    if (!QFileInfo::exists(lib))
        GTEST_SKIP() << qPrintable(lib) << " is not built";
    DeviceProcess device;
    ASSERT_TRUE(device.start());
    Korvp korvp;
    ASSERT_TRUE(QFile::copy(lib, QDir(korvp.home()).filePath("ext.so")));
    korvtest::writeFile(korvp.iniPath(),
                        globalSet("Client", "ExtDll=ext.so\n") + "[VSP]\nCOM5=127.0.0.1:" +
                            QByteArray::number(device.port()) + ";Active;Client\n");
    ASSERT_TRUE(korvp.start()) << korvp.output().constData();
    EXPECT_EQ(korvp.output().contains("Extension library ext.so loaded"), c.loaded)
        << korvp.output().constData();

    PortApp app(korvp.link("COM5"));
    ASSERT_TRUE(app.isOpen());
    ASSERT_TRUE(korvp.waitFor("COM5 Serial port opened"));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(app.exchange(c.send, int(c.expect.size())), c.expect);
    }
    EXPECT_EQ(korvp.stop(SIGTERM), 0) << korvp.output().constData();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, KorvpExtension,
    ::testing::Values(
        // Lacks an entry: not loaded, data passes unchanged.
        ExtCase{"extfault_noentry", "plain", "plain", false},
        // Claims 5000 bytes out of a 1024-byte buffer: each block is cut to 1024.
        ExtCase{"extfault_bigout", "abc", QByteArray(1024, 'x'), true},
        // Throws from the network entry: disabled, data passes unchanged.
        ExtCase{"extfault_throw", "thrown", "thrown", true}),
    [](const auto& info) { return std::string(info.param.library).substr(9); });

// --- Server mode: connect-and-close churn ---------------------------------

TEST(KorvpServerChurn, DevicesThatConnectAndCloseLeakNoDescriptorsOrThreads)
{
    const int port = korvtest::freeTcpPort();
    Korvp korvp;
    korvtest::writeFile(korvp.iniPath(), globalSet("Server") + "[VSP]\nCOM5=127.0.0.1:" +
                                             QByteArray::number(port) + ";Active;Server\n");
    ASSERT_TRUE(korvp.start()) << korvp.output().constData();
    PortApp app(korvp.link("COM5"));
    ASSERT_TRUE(app.isOpen());
    ASSERT_TRUE(korvp.waitFor("COM5 Serial port opened"));

    auto churn = [&](int times) {
        Program device;
        device.start(korvtest::binPath("devsim"),
                     {"korv-tcp-client", "--port", QString::number(port), "--churn",
                      QString::number(times)});
        return device.waitLine("churned ").trimmed().toInt() == times;
    };
    const QString fdDir = QStringLiteral("/proc/%1/fd").arg(korvp.pid());
    const QString taskDir = QStringLiteral("/proc/%1/task").arg(korvp.pid());
    // Warm up so lazily made resources exist before counting. Only the
    // port's current device reports its disconnect (the newest wins).
    ASSERT_TRUE(churn(5));
    ASSERT_TRUE(korvp.waitFor("COM5 Device disconnected")) << korvp.output().constData();
    const int fds = countEntries(fdDir);
    const int threads = countEntries(taskDir);

    ASSERT_TRUE(churn(500));
    ASSERT_TRUE(korvp.running());
    EXPECT_TRUE(waitUntil([&] {
        return countEntries(fdDir) <= fds && countEntries(taskDir) <= threads;
    })) << countEntries(fdDir)
        << " descriptors (were " << fds << "), " << countEntries(taskDir) << " threads (were "
        << threads << ")";

    // A real device still gets through. Churned connections still waiting
    // to be accepted are linked before it, and what is sent while one of
    // them is the port's device goes to that device, so try a few times.
    Program device;
    device.start(korvtest::binPath("devsim"),
                 {"korv-tcp-client", "--port", QString::number(port), "--mode", "echo"});
    ASSERT_TRUE(device.waitFor("connected 1"));
    bool through = false;
    for (int attempt = 0; attempt < 10 && !through; ++attempt)
        through = app.exchange("still here", 10, std::chrono::seconds(2)) == "still here";
    EXPECT_TRUE(through) << korvp.output().constData();
    EXPECT_EQ(korvp.stop(SIGINT), 0) << korvp.output().constData();
}

// --- Process limits and connection keep-alive -----------------------------

TEST(KorvpStart, RaisesItsOpenFileLimitToTheHardLimit)
{
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max <= 256)
        GTEST_SKIP() << "hard limit too low to lower the soft one";
    Korvp korvp;
    korvtest::writeFile(korvp.iniPath(), globalSet("Client"));
    ASSERT_TRUE(korvp.start([] {
        rlimit low{};
        ::getrlimit(RLIMIT_NOFILE, &low);
        low.rlim_cur = 256;
        ::setrlimit(RLIMIT_NOFILE, &low);
    })) << korvp.output().constData();
    const QByteArray limits =
        korvtest::readFile(QStringLiteral("/proc/%1/limits").arg(korvp.pid()));
    QByteArray row;
    for (const QByteArray& l : limits.split('\n')) {
        if (l.startsWith("Max open files"))
            row = l.simplified();
    }
    const QList<QByteArray> fields = row.split(' ');
    ASSERT_GE(fields.size(), 5) << limits.constData();
    const QByteArray hard =
        own.rlim_max == RLIM_INFINITY ? "unlimited" : QByteArray::number(qulonglong(own.rlim_max));
    EXPECT_EQ(fields[3], hard) << row.constData();
    EXPECT_EQ(fields[4], hard) << row.constData();
    EXPECT_EQ(korvp.stop(SIGTERM), 0);
}

class KorvpKeepAlive : public ::testing::TestWithParam<bool>
{
};

// The device connection of a Client port follows "enablekeepalive" (seen
// in the socket's timer as ss reports it).
TEST_P(KorvpKeepAlive, ClientConnectionFollowsTheSettings)
{
    const bool enabled = GetParam();
    DeviceProcess device;
    ASSERT_TRUE(device.start());
    Korvp korvp;
    korvtest::writeFile(korvp.iniPath(),
                        globalSet("Client", QByteArray("enablekeepalive=") + (enabled ? "1" : "0") +
                                                "\nkeepalivetime=7000\nkeepaliveinterval=1000\n") +
                            "[VSP]\nCOM5=127.0.0.1:" + QByteArray::number(device.port()) +
                            ";Active;Client\n");
    ASSERT_TRUE(korvp.start()) << korvp.output().constData();
    ASSERT_TRUE(waitUntil([&] { return device.connections() == 1; }));

    QProcess ss;
    ss.start("ss", {"-tnoH", "state", "established", "dst",
                    QStringLiteral("127.0.0.1:%1").arg(device.port())});
    if (!ss.waitForFinished(10000) || ss.exitCode() != 0)
        GTEST_SKIP() << "ss is not available";
    const QByteArray sockets = ss.readAllStandardOutput();
    ASSERT_EQ(sockets.count('\n'), 1) << sockets.constData();
    // Only the timer's presence: its units differ between ss versions.
    EXPECT_EQ(sockets.contains("timer:(keepalive,"), enabled) << sockets.constData();
    EXPECT_EQ(korvp.stop(SIGTERM), 0);
}

INSTANTIATE_TEST_SUITE_P(OnOff, KorvpKeepAlive, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

// --- A device that never reads ---------------------------------------------

// A loopback TCP socket owned by the test, closed on destruction.
struct Socket {
    int fd = -1;
    ~Socket()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

sockaddr_in loopback(int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

class KorvpStuckDevice : public ::testing::TestWithParam<const char*>
{
};

// The device takes the connection but never reads, so korvp's sends stall.
// Another port keeps working and korvp still stops at once.
TEST_P(KorvpStuckDevice, StallsOnlyItsOwnPortAndKorvpStillStops)
{
    const QByteArray mode = GetParam();
    const bool server = mode == "Server";
    DeviceProcess echo; // COM6's device (Client mode)
    Socket stuck;
    int com5Port = 0;
    int com6Port = 0;
    if (server) {
        com5Port = korvtest::freeTcpPort();
        com6Port = korvtest::freeTcpPort();
    } else {
        // Listening without accepting: the kernel completes the connection
        // and buffers what arrives until the window is full.
        stuck.fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = loopback(0);
        ASSERT_EQ(::bind(stuck.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(stuck.fd, 4), 0);
        socklen_t size = sizeof addr;
        ::getsockname(stuck.fd, reinterpret_cast<sockaddr*>(&addr), &size);
        com5Port = ntohs(addr.sin_port);
        ASSERT_TRUE(echo.start());
        com6Port = echo.port();
    }
    Korvp korvp;
    korvtest::writeFile(korvp.iniPath(),
                        globalSet(mode) + "[VSP]\nCOM5=127.0.0.1:" + QByteArray::number(com5Port) +
                            ";Active;" + mode + "\nCOM6=127.0.0.1:" + QByteArray::number(com6Port) +
                            ";Active;" + mode + "\n");
    ASSERT_TRUE(korvp.start()) << korvp.output().constData();
    PortApp app5(korvp.link("COM5"));
    PortApp app6(korvp.link("COM6"));
    ASSERT_TRUE(korvp.waitFor("COM6 Serial port opened"));
    ASSERT_TRUE(korvp.waitFor("COM5 Serial port opened"));

    Socket device5;
    Program device6;
    if (server) {
        device5.fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in addr = loopback(com5Port);
        ASSERT_EQ(::connect(device5.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        device6.start(korvtest::binPath("devsim"),
                      {"korv-tcp-client", "--port", QString::number(com6Port), "--mode", "echo"});
        ASSERT_TRUE(korvp.waitFor("Device connected", 2)) << korvp.output().constData();
    }

    // Far more than the socket buffers hold: COM5's path fills up and stays full.
    const QByteArray block = korvtest::randomBytes(1 << 20, 8);
    bool stalled = false;
    for (int i = 0; i < 32 && !stalled; ++i)
        stalled = !app5.write(block, std::chrono::milliseconds(300));
    EXPECT_TRUE(stalled);
    const QByteArray payload = korvtest::randomBytes(100000, 9);
    EXPECT_EQ(app6.exchange(payload, int(payload.size())), payload);

    app5.close();
    app6.close();
    EXPECT_EQ(korvp.stop(SIGTERM), 0) << korvp.output().right(2000).constData();
    EXPECT_TRUE(korvtest::readFile(korvp.iniPath()).contains("COM5=127.0.0.1:"));
}

INSTANTIATE_TEST_SUITE_P(Modes, KorvpStuckDevice, ::testing::Values("Client", "Server"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
