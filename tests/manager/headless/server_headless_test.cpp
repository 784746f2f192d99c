// korvp --headless in Server mode, end to end: a KORV.INI written here, a
// serial program on the virtual port's link, and devsim korv-tcp-client as
// the device that connects to korvp.

#include "tests/common/childprocess.h"
#include "tests/common/korvpprocess.h"
#include "tests/common/serialapp.h"
#include "tests/common/testutil.h"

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
using Program = korvtest::ChildProcess;

namespace
{

// Starts a Server-mode korvp with a single COM5 on a free localhost TCP port before each test. The
// tests then drive the virtual port's link as a serial program, with devsim connecting to that
// port as the device.
class ServerHeadless : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skips rather than fails when either binary has not been built.
        if (!QFileInfo(korvtest::binPath("korvp")).isExecutable() ||
            !QFileInfo(korvtest::binPath("devsim")).isExecutable())
            GTEST_SKIP() << "needs korvp and devsim in " << qPrintable(korvtest::binDir());
        // The same port number goes into the COM5 entry and into every devsim "--port" argument,
        // so the device connects to this korvp.
        m_port = korvtest::freeTcpPort();
        m_korvp.writeIni(QStringLiteral("[GlobalSet]\n"
                                        "Global_Language=English.ini\n"
                                        "RunMode=Server\n"
                                        "AutoStartWithWindows=0\n"
                                        "endevscan=0\n"
                                        "SynRemoteDev=0\n"
                                        "[VSP]\n"
                                        "COM5=127.0.0.1:%1;Active;Server\n")
                             .arg(m_port)
                             .toUtf8());
        ASSERT_TRUE(m_korvp.start()) << m_korvp.output().constData();
        m_home = m_korvp.home();
        m_link = m_korvp.link("COM5");
        // Every test opens this link, so a missing link stops the setup here along with korvp's
        // output.
        ASSERT_TRUE(QFileInfo::exists(m_link)) << m_korvp.output().constData();
    }

    // devsim korv-tcp-client towards korvp's port with the given options.
    void startDevice(Program& device, const QStringList& options)
    {
        device.start(korvtest::binPath("devsim"),
                     QStringList{"korv-tcp-client", "--port", QString::number(m_port)} + options);
    }

    QString m_home, m_link;
    int m_port = 0;
    korvtest::KorvpProcess m_korvp;
};

TEST_F(ServerHeadless, MegabyteBothWaysBetweenSerialProgramAndDevice)
{
    korvtest::SerialApp app(m_link);
    ASSERT_TRUE(app.setLine(B115200, 0, 0));
    // Data reaches a port only while it knows an application holds it.
    ASSERT_TRUE(m_korvp.waitFor("Serial port opened")) << m_korvp.output().constData();

    // Uses 1 MiB each way, generated with different second arguments, so the two directions carry
    // different data.
    const QByteArray fromDevice = korvtest::randomBytes(1 << 20, 1);
    const QByteArray fromApp = korvtest::randomBytes(1 << 20, 2);
    const QString payload = QDir(m_home).filePath("payload");
    QFile file(payload);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(fromDevice);
    file.close();
    // The device records each connection to this prefix plus its connection number: "received.1"
    // for the first, "received.2" for the next.
    const QString record = QDir(m_home).filePath("received.");

    Program device;
    startDevice(device, {"--mode", "source", "--send-file", payload, "--record", record});
    ASSERT_TRUE(device.waitFor("connected 1")) << qPrintable(device.output());
    ASSERT_TRUE(m_korvp.waitFor("Device connected")) << m_korvp.output().constData();

    // Writing runs on its own thread so it overlaps with the reading loop below; both directions
    // then move at once.
    std::thread writer([&] { app.writeAll(fromApp, std::chrono::seconds(60)); });
    QByteArray atApp;
    const bool done = waitUntil(
        [&] {
            app.readAvailable(atApp);
            // Waits for at least the full size on both sides, and the byte-for-byte comparison
            // follows after the wait.
            return atApp.size() >= fromDevice.size() &&
                   QFileInfo(record + "1").size() >= fromApp.size();
        },
        std::chrono::seconds(60));
    // Joined before any assertion can return, because destroying a joinable std::thread calls
    // std::terminate.
    writer.join();
    ASSERT_TRUE(done) << atApp.size() << " bytes at the application, "
                      << QFileInfo(record + "1").size() << " at the device";
    EXPECT_TRUE(atApp == fromDevice);
    EXPECT_TRUE(korvtest::readFile(record + "1") == fromApp);

    // Closing the device side should make korvp report the disconnect.
    device.command("quit");
    EXPECT_TRUE(m_korvp.waitFor("Device disconnected")) << m_korvp.output().constData();
}

TEST_F(ServerHeadless, SecondDeviceTakesOver)
{
    korvtest::SerialApp app(m_link);
    ASSERT_TRUE(app.setLine(B115200, 0, 0));
    // Data reaches a port only while it knows an application holds it.
    ASSERT_TRUE(m_korvp.waitFor("Serial port opened")) << m_korvp.output().constData();
    const QString record = QDir(m_home).filePath("received.");
    Program device;
    startDevice(device, {"--mode", "sink", "--record", record});
    ASSERT_TRUE(device.waitFor("connected 1"));
    ASSERT_TRUE(m_korvp.waitFor("Device connected"));
    device.command("send first;");
    QByteArray atApp;
    ASSERT_TRUE(waitUntil([&] {
        app.readAvailable(atApp);
        return atApp == "first;";
    }));

    // Opens a second connection from the same devsim, and korvp is expected to switch COM5 over to
    // it.
    device.command("connect");
    device.command("send second;");
    ASSERT_TRUE(device.waitFor("sent 2"));
    ASSERT_TRUE(waitUntil([&] {
        app.readAvailable(atApp);
        // The application keeps receiving in the order sent, across both connections.
        return atApp == "first;second;";
    })) << atApp.constData();

    ASSERT_TRUE(app.writeAll("to the newest"));
    EXPECT_TRUE(waitUntil([&] { return korvtest::readFile(record + "2") == "to the newest"; }));
    // Data from the application goes only to the newest connection, so the first recording stays
    // empty.
    EXPECT_TRUE(korvtest::readFile(record + "1").isEmpty());
}

} // namespace
