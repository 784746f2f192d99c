// Brantel_VSP as a user runs it: the program with command-line switches
// brings up a port that a serial program uses against devsim, and
// Brantel_VSP_exit or a termination signal closes it (saving the settings
// only for a run without switches).

#include "tests/common/childprocess.h"
#include "tests/common/sandbox.h"
#include "tests/common/serialapp.h"
#include "tests/common/testutil.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QSettings>

#include <csignal>

namespace
{

using korvtest::ChildProcess;
using korvtest::SerialApp;
using korvtest::waitUntil;

class ProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        REQUIRE_TEST_NETWORK(); // the program searches by broadcast at start
        m_dir = korvtest::makeTempDir();
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("KORV_PORT_DIR", m_dir + "/ports");
        m_env.insert("KORV_AUTOSTART_DIR", m_dir + "/autostart");
        m_env.insert("XDG_RUNTIME_DIR", m_dir);
        m_env.insert("XDG_CONFIG_HOME", m_dir + "/config");
        m_env.insert("HOME", m_dir);
        m_env.insert("QT_QPA_PLATFORM", "offscreen");
        m_port = quint16(startDevice());
        ASSERT_GT(m_port, 0);
        // A copy of the program writes its log files beside itself, here.
        m_program = m_dir + "/Brantel_VSP";
        ASSERT_TRUE(QFile::copy(korvtest::binPath("Brantel_VSP"), m_program));
    }

    QByteArray logFile() const { return korvtest::readFile(m_dir + "/Brantel_VSP.log"); }
    bool logged(const QByteArray& text)
    {
        return waitUntil([&] { return logFile().contains(text); }, std::chrono::seconds(20));
    }

    int startDevice()
    {
        m_device.start(korvtest::binPath("devsim"), {"brantel-device", "--echo"});
        return m_device.waitNumber("ready ");
    }

    QString settingsFile() const { return m_dir + "/config/Brantel/VSP.conf"; }

    // Runs the terminator; it must find the program (prints nothing).
    void terminate()
    {
        QProcess terminator;
        terminator.setProcessEnvironment(m_env);
        terminator.start(korvtest::binPath("Brantel_VSP_exit"), {});
        ASSERT_TRUE(terminator.waitForFinished(10000));
        EXPECT_EQ(terminator.exitCode(), 0);
        EXPECT_EQ(terminator.readAllStandardOutput(), QByteArray());
    }

    // A serial program's round trip through the port.
    void echoThrough(const QString& link)
    {
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(link); }, std::chrono::seconds(20)));
        SerialApp app(link);
        ASSERT_TRUE(app.isOpen());
        // Opening connects; line settings go to a connected device only.
        ASSERT_TRUE(logged("Connected device 127.0.0.1"));
        ASSERT_TRUE(app.setLine(B115200, 0, 0));
        const QByteArray data = korvtest::testPattern(3000);
        ASSERT_TRUE(app.writeAll(data));
        EXPECT_EQ(app.readSome(int(data.size()), std::chrono::seconds(20)), data);
        EXPECT_TRUE(m_device.waitFor("baud 115200"));
        app.close();
        // Closed as far as the program knows: the terminator gets no question.
        EXPECT_TRUE(logged("Virtual serial port " + link.section('/', -1).toLatin1() + " closed"));
    }

    QString m_dir;
    QString m_program;
    QProcessEnvironment m_env;
    ChildProcess m_device;
    quint16 m_port = 0;
};

TEST_F(ProgramTest, SwitchesBringUpAPortAndTheTerminatorClosesItWithoutSaving)
{
    ChildProcess program;
    program.start(m_program,
                  {QStringLiteral("-i127.0.0.1:%1").arg(m_port), "-c5", "-P1", "-F0", "-N1", "-L1"},
                  m_env);
    echoThrough(m_dir + "/ports/COM5");
    terminate();
    ASSERT_TRUE(waitUntil([&] { return !program.running(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(QFile::exists(m_dir + "/ports/COM5"));
    EXPECT_FALSE(QFile::exists(settingsFile()));
    EXPECT_TRUE(logFile().endsWith("Program exit\r\n")) << logFile().toStdString();
}

TEST_F(ProgramTest, StoredSettingsAreUsedAndSavedAgainAtTheTerminatorsClose)
{
    {
        QSettings store(settingsFile(), QSettings::IniFormat);
        store.setValue("ShowLicense", false);
        store.setValue("IP", "127.0.0.1");
        store.setValue("Port", QString::number(m_port));
        store.setValue("COM name", "COM9");
        store.setValue("Startup create", true);
        store.setValue("Ping fail", false);
    }
    ChildProcess program;
    program.start(m_program, {}, m_env);
    echoThrough(m_dir + "/ports/COM9");
    terminate();
    ASSERT_TRUE(waitUntil([&] { return !program.running(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(QFile::exists(m_dir + "/ports/COM9"));
    QSettings store(settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(store.value("Version").toString(), "2.5.8");
    EXPECT_EQ(store.value("COM name").toString(), "COM9");
    EXPECT_EQ(store.value("Port").toString(), QString::number(m_port));
}

// A signal closes the program the normal way, without the question even
// while an application holds the port: link removed, settings saved, log
// ended, exit code 0.
TEST_F(ProgramTest, TerminationSignalsCloseThroughTheNormalPath)
{
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        QFile::remove(settingsFile());
        QFile::remove(m_dir + "/Brantel_VSP.log");
        {
            QSettings store(settingsFile(), QSettings::IniFormat);
            store.setValue("ShowLicense", false);
            store.setValue("IP", "127.0.0.1");
            store.setValue("Port", QString::number(m_port));
            store.setValue("COM name", "COM7");
            store.setValue("Startup create", true);
            store.setValue("Ping fail", false);
        }
        ChildProcess program;
        program.start(m_program, {}, m_env);
        const QString link = m_dir + "/ports/COM7";
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(link); }, std::chrono::seconds(20)));
        SerialApp app(link);
        ASSERT_TRUE(app.isOpen());
        ASSERT_TRUE(logged("Virtual serial port COM7 opened"));

        EXPECT_EQ(program.stopWith(sig, std::chrono::seconds(20)), 0);
        EXPECT_FALSE(QFile::exists(link));
        QSettings store(settingsFile(), QSettings::IniFormat);
        EXPECT_EQ(store.value("Version").toString(), "2.5.8");
        EXPECT_EQ(store.value("COM name").toString(), "COM7");
        EXPECT_TRUE(logFile().endsWith("Program exit\r\n")) << logFile().toStdString();
    }
}

} // namespace
