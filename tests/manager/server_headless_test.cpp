// korvp --headless in Server mode, end to end: a KORV.INI written here, a
// serial program on the virtual port's link, and devsim korv-tcp-client as
// the device that connects to korvp.

#include "tests/common/testutil.h"
#include "tests/platform/serialapp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using korvtest::waitUntil;

namespace
{

// A child program whose standard output is kept as lines.
class Program
{
public:
    // Output is split at newlines; a partial last line waits in m_pending until its newline
    // arrives, so said() only ever matches complete lines.
    Program()
    {
        QObject::connect(&m_proc, &QProcess::readyReadStandardOutput, [this] {
            m_pending += m_proc.readAllStandardOutput();
            qsizetype nl;
            while ((nl = m_pending.indexOf('\n')) >= 0) {
                m_lines << QString::fromUtf8(m_pending.left(nl));
                m_pending.remove(0, nl + 1);
            }
        });
    }
    // The child gets 10 s to end after SIGTERM before it is killed, so a failing test leaves no
    // korvp or devsim running.
    ~Program()
    {
        if (m_proc.state() == QProcess::NotRunning)
            return;
        m_proc.terminate();
        if (!m_proc.waitForFinished(10000)) {
            m_proc.kill();
            m_proc.waitForFinished();
        }
    }
    void start(const QString& program, const QStringList& args,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
    {
        m_proc.setProcessEnvironment(env);
        // Standard error goes straight to the test's own standard error; only standard output is
        // gathered into lines.
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_proc.start(program, args);
    }
    void command(const QByteArray& line) { m_proc.write(line + '\n'); }
    bool running() const { return m_proc.state() != QProcess::NotRunning; }
    bool said(const QString& text) const
    {
        for (const QString& l : m_lines) {
            if (l.contains(text))
                return true;
        }
        return false;
    }
    // Up to 20 s; lines printed before the call count too, so a message that already appeared
    // returns true at once.
    bool waitFor(const QString& text)
    {
        return waitUntil([&] { return said(text); }, std::chrono::seconds(20));
    }
    QString output() const { return m_lines.join('\n'); }

private:
    QProcess m_proc;
    QByteArray m_pending;
    QStringList m_lines;
};

// Binding to port 0 lets the kernel pick a free loopback port, which is read back and released;
// korvp binds it later, so it is only very likely still free then.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// A fixed seed yields the same bytes each run; the mask keeps the low 8 bits of each 32-bit value.
QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator rng(seed);
    for (char& c : data)
        c = char(rng.generate() & 0xFF);
    return data;
}

// A missing or unreadable file gives an empty array, so tests can poll a record file before the
// device creates it.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Appends data until a read yields nothing or fails, so each call takes only what has arrived so
// far.
void drainApp(korvtest::SerialApp& app, QByteArray& into)
{
    char buffer[65536];
    for (;;) {
        const ssize_t r = ::read(app.fd(), buffer, sizeof buffer);
        if (r <= 0)
            return;
        into.append(buffer, r);
    }
}

class ServerHeadless : public ::testing::Test
{
protected:
    // Skips unless both programs are built, then writes a Server-mode KORV.INI with one port,
    // COM5, listening on a free loopback port, and points korvp's home, port and autostart folders
    // at temporary places.
    void SetUp() override
    {
        if (!QFileInfo(korvtest::binPath("korvp")).isExecutable() ||
            !QFileInfo(korvtest::binPath("devsim")).isExecutable())
            GTEST_SKIP() << "needs korvp and devsim in " << qPrintable(korvtest::binDir());
        m_home = korvtest::makeTempDir();
        m_portDir = korvtest::makeTempDir();
        m_port = freePort();
        QFile ini(QDir(m_home).filePath("KORV.INI"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[GlobalSet]\n"
                                 "Global_Language=English.ini\n"
                                 "RunMode=Server\n"
                                 "AutoStartWithWindows=0\n"
                                 "endevscan=0\n"
                                 "SynRemoteDev=0\n"
                                 "[VSP]\n"
                                 "COM5=127.0.0.1:%1;Active;Server\n")
                      .arg(m_port)
                      .toUtf8());
        ini.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KORV_HOME", m_home);
        env.insert("KORV_PORT_DIR", m_portDir);
        env.insert("KORV_AUTOSTART_DIR", QDir(m_home).filePath("autostart"));
        m_korvp.start(korvtest::binPath("korvp"), {"--headless"}, env);
        m_link = QDir(m_portDir).filePath("COM5");
        // The link appearing shows korvp has built COM5; if korvp exits first the wait ends early
        // and the next assertion prints its output.
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(m_link) || !m_korvp.running(); }));
        ASSERT_TRUE(m_korvp.running()) << qPrintable(m_korvp.output());
    }

    // devsim korv-tcp-client towards korvp's port with the given options.
    void startDevice(Program& device, const QStringList& options)
    {
        // The device connects to m_port, the address korvp listens on for COM5.
        device.start(korvtest::binPath("devsim"),
                     QStringList{"korv-tcp-client", "--port", QString::number(m_port)} + options);
    }

    QString m_home, m_portDir, m_link;
    int m_port = 0;
    Program m_korvp;
};

TEST_F(ServerHeadless, MegabyteBothWaysBetweenSerialProgramAndDevice)
{
    korvtest::SerialApp app(m_link);
    ASSERT_TRUE(app.setLine(B115200, 0, 0));
    // Data reaches a port only while it knows an application holds it.
    ASSERT_TRUE(m_korvp.waitFor("Serial port opened")) << qPrintable(m_korvp.output());

    // 1 << 20 is 1,048,576 bytes each way; seeds 1 and 2 make the two directions differ.
    const QByteArray fromDevice = randomBytes(1 << 20, 1);
    const QByteArray fromApp = randomBytes(1 << 20, 2);
    const QString payload = QDir(m_home).filePath("payload");
    QFile file(payload);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(fromDevice);
    file.close();
    // The device appends its connection number to this prefix, so the first connection's data
    // lands in "received.1".
    const QString record = QDir(m_home).filePath("received.");

    Program device;
    startDevice(device, {"--mode", "source", "--send-file", payload, "--record", record});
    ASSERT_TRUE(device.waitFor("connected 1")) << qPrintable(device.output());
    ASSERT_TRUE(m_korvp.waitFor("Device connected")) << qPrintable(m_korvp.output());

    // Writing on its own thread lets the main thread drain the application side at the same time,
    // so neither direction waits for the other to finish.
    std::thread writer([&] { app.writeAll(fromApp, std::chrono::seconds(60)); });
    QByteArray atApp;
    // Sizes only decide when to stop; the contents are compared after the join.
    const bool done = waitUntil(
        [&] {
            drainApp(app, atApp);
            return atApp.size() >= fromDevice.size() &&
                   QFileInfo(record + "1").size() >= fromApp.size();
        },
        std::chrono::seconds(60));
    // Joined before any assertion can return, since destroying a joinable std::thread calls
    // std::terminate.
    writer.join();
    ASSERT_TRUE(done) << atApp.size() << " bytes at the application, "
                      << QFileInfo(record + "1").size() << " at the device";
    EXPECT_TRUE(atApp == fromDevice);
    EXPECT_TRUE(fileBytes(record + "1") == fromApp);

    // Closing the device must be seen by korvp as a disconnect.
    device.command("quit");
    EXPECT_TRUE(m_korvp.waitFor("Device disconnected")) << qPrintable(m_korvp.output());
}

TEST_F(ServerHeadless, SecondDeviceTakesOver)
{
    korvtest::SerialApp app(m_link);
    ASSERT_TRUE(app.setLine(B115200, 0, 0));
    // Data reaches a port only while it knows an application holds it.
    ASSERT_TRUE(m_korvp.waitFor("Serial port opened")) << qPrintable(m_korvp.output());
    const QString record = QDir(m_home).filePath("received.");
    Program device;
    startDevice(device, {"--mode", "sink", "--record", record});
    ASSERT_TRUE(device.waitFor("connected 1"));
    ASSERT_TRUE(m_korvp.waitFor("Device connected"));
    // The first connection's data must reach the application as exactly "first;".
    device.command("send first;");
    QByteArray atApp;
    ASSERT_TRUE(waitUntil([&] {
        drainApp(app, atApp);
        return atApp == "first;";
    }));

    // The same devsim opens a second connection and sends on it; "sent 2" confirms the send before
    // the test checks that both pieces arrived in order.
    device.command("connect");
    device.command("send second;");
    ASSERT_TRUE(device.waitFor("sent 2"));
    ASSERT_TRUE(waitUntil([&] {
        drainApp(app, atApp);
        return atApp == "first;second;";
    })) << atApp.constData();

    // Data from the application must go only to the newest connection: "received.2" gets it and
    // "received.1" stays empty or absent.
    ASSERT_TRUE(app.writeAll("to the newest"));
    EXPECT_TRUE(waitUntil([&] { return fileBytes(record + "2") == "to the newest"; }));
    EXPECT_TRUE(fileBytes(record + "1").isEmpty());
}

} // namespace
