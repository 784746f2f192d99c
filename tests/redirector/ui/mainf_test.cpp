// The redirector's window on real parts: a virtual port that a serial program
// uses, devsim as the device (data, line settings, search, I/O controller),
// the terminator's close request and the settings store.

#include "redirector/ui/mainf.h"

#include "redirector/processinglogger.h"
#include "redirector/ui/boolradiobutton.h"
#include "redirector/ui/led.h"
#include "tests/common/childprocess.h"
#include "tests/common/sandbox.h"
#include "tests/common/serialapp.h"
#include "tests/common/testutil.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTableWidget>
#include <QTcpSocket>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <unistd.h>

namespace
{

using namespace korv;
using korvtest::ChildProcess;
using korvtest::SerialApp;
using korvtest::waitUntil;

// The window runs on this thread: the serial program's reads and writes
// must keep its event loop going.
bool writeAll(SerialApp& app, const QByteArray& data)
{
    // Each try writes whatever remains after done. A short write only advances done, and a failed
    // one (n <= 0) leaves it unchanged, so the next poll retries.
    qsizetype done = 0;
    return waitUntil([&] {
        const ssize_t n = ::write(app.fd(), data.constData() + done, size_t(data.size() - done));
        if (n > 0)
            done += n;
        return done == data.size();
    });
}

QByteArray readBytes(SerialApp& app, qsizetype count)
{
    // Returns whatever has arrived when count is reached or time runs out, which may be fewer
    // bytes. Callers therefore compare content rather than assume the count.
    QByteArray got;
    waitUntil([&] {
        app.readAvailable(got);
        return got.size() >= count;
    });
    return got;
}

class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test gets a fresh directory. Port links and autostart entries are redirected under
        // it through environment variables.
        m_dir = korvtest::makeTempDir();
        ::setenv("KORV_PORT_DIR", qPrintable(m_dir + QStringLiteral("/ports")), 1);
        ::setenv("KORV_AUTOSTART_DIR", qPrintable(m_dir + QStringLiteral("/autostart")), 1);
    }
    void TearDown() override
    {
        // The window is destroyed before the variables are unset, while they still point at this
        // test's directory.
        m_window.reset();
        ::unsetenv("KORV_PORT_DIR");
        ::unsetenv("KORV_AUTOSTART_DIR");
    }

    QString storePath() const { return m_dir + QStringLiteral("/VSP.conf"); }
    QString linkPath(const QString& name) const { return m_dir + QStringLiteral("/ports/") + name; }

    TMainFormEnvironment environment()
    {
        // Points the program path, the runtime and log folders, and the settings store at the test
        // directory. It also aims the search at loopback and gives the report dialogues unused
        // ports.
        TMainFormEnvironment env;
        env.programPath = m_dir + QStringLiteral("/Brantel_VSP");
        env.runtimeDirectory = m_dir;
        env.logFolder = m_dir;
        env.searchPort = m_searchPort;
        env.searchTarget = QStringLiteral("127.0.0.1");
        env.searchBindPort = 0;
        env.coreOptions.createPingTimeoutMs = 2000;
        env.coreOptions.connection.pingReplyTimeoutMs = m_pingTimeoutMs;
        env.reportPorts.ayt = quint16(korvtest::freeTcpPort());
        env.reportPorts.setup = quint16(korvtest::freeTcpPort());
        const QString ini = storePath();
        // Each call creates a new QSettings on the same INI file, so the test can read what the
        // window saved.
        env.newStore = [ini] { return new QSettings(ini, QSettings::IniFormat); };
        // Records every question and answers with the front of the answers queue, one answer per
        // question. An empty queue answers no.
        env.ask = [this](const QString& text) {
            questions.push_back(text);
            const bool yes = answers.empty() ? false : answers.front();
            if (!answers.empty())
                answers.pop_front();
            return yes;
        };
        // The caption and text are stored joined by " | ", so a test compares both in one string.
        env.message = [this](const QString& caption, const QString& text) {
            messages.push_back(caption + QStringLiteral(" | ") + text);
        };
        return env;
    }

    TMainForm& start(const QStringList& args)
    {
        // The signals are connected after construction. A window whose start failed (started()
        // false) is never shown.
        m_window = std::make_unique<TMainForm>(args, environment());
        QObject::connect(m_window.get(), &TMainForm::logLine,
                         [this](const QString& line) { log.append(line); });
        QObject::connect(m_window.get(), &TMainForm::closed, [this] { closed = true; });
        if (m_window->started())
            m_window->show();
        return *m_window;
    }

    template <typename W = QWidget> W* child(const char* name)
    {
        // A missing child records a failure and returns null.
        auto* w = m_window->findChild<W*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QString text(const char* labelName) { return child<QLabel>(labelName)->text(); }
    // Returns false if the label has not taken the value before waitUntil times out.
    bool labelIs(const char* labelName, const QString& value)
    {
        return waitUntil([&] { return text(labelName) == value; });
    }
    bool logged(const QString& part)
    {
        return waitUntil([&] { return log.join('\n').contains(part); });
    }

    // devsim brantel-device; returns its port.
    int startDevice(ChildProcess& device, const QStringList& args)
    {
        device.start(korvtest::binPath("devsim"), QStringList{"brantel-device"} + args);
        // waitNumber reads the number after "ready ", which is the port the device listens on.
        return device.waitNumber("ready ");
    }

    QString m_dir;
    int m_pingTimeoutMs = 5000;
    quint16 m_searchPort = 9; // discard: nothing answers unless a test sets a searcher
    std::unique_ptr<TMainForm> m_window;
    std::deque<bool> answers;
    QStringList questions;
    QStringList messages;
    QStringList log;
    bool closed = false;
};

TEST_F(WindowTest, ClientRoleCarriesASerialProgramsDataToTheDeviceAndBack)
{
    ChildProcess device;
    const int port = startDevice(device, {"--echo"});
    ASSERT_GT(port, 0);
    // As on the command line: created shortly after the start (-P1), NVT on.
    start({QStringLiteral("-i127.0.0.1:%1").arg(port), "-c5", "-N1", "-F0", "-W0", "-P1"});
    // In the client role the mode label reads Server; the server-role test below sees Client.
    EXPECT_EQ(text("TCPModeLabel"), "Server");
    EXPECT_EQ(text("NVTModeLabel"), "Yes");
    ASSERT_TRUE(labelIs("StatusLabel", "Created")) << log.join('\n').toStdString();
    // Once the port is created, Create is disabled and the address cannot change until the port is
    // removed.
    EXPECT_FALSE(child<QPushButton>("CreateCOMBitBtn")->isEnabled());
    EXPECT_TRUE(child<QPushButton>("DeleteCOMBitBtn")->isEnabled());
    EXPECT_FALSE(child<QComboBox>("IPAddressComboBox")->isEnabled());

    // Opening the link under the port directory moves the status from Created to Opened and brings
    // up the client connection.
    SerialApp app(linkPath("COM5"));
    ASSERT_TRUE(app.isOpen());
    ASSERT_TRUE(labelIs("StatusLabel", "Opened"));
    ASSERT_TRUE(labelIs("LANStatusClientLabel", "Connected")) << log.join('\n').toStdString();

    // Line settings of the application reach the device and the labels.
    ASSERT_TRUE(app.setLine(B19200, CRTSCTS, 0));
    EXPECT_TRUE(device.waitFor("baud 19200"));
    EXPECT_TRUE(device.waitFor("control 3"));
    EXPECT_TRUE(labelIs("BaudLabel", "19200"));
    EXPECT_TRUE(labelIs("HandshakeLabel", "Rts/Cts"));
    EXPECT_TRUE(labelIs("BitsLabel", "8"));

    // Every byte value, 0xFF doubled on the wire both ways.
    const QByteArray pattern = korvtest::testPattern(8192);
    ASSERT_TRUE(writeAll(app, pattern));
    const QByteArray back = readBytes(app, pattern.size());
    const auto diff = std::mismatch(back.begin(), back.end(), pattern.begin(), pattern.end());
    EXPECT_EQ(back, pattern) << "got " << back.size() << " bytes, first difference at "
                             << (diff.first - back.begin());
    // Read from the port after the Telnet escaping.
    EXPECT_TRUE(labelIs("SerialRxLabel", QString::number(pattern.size() + pattern.count('\xFF'))));
    // The Tx count is the pattern's own length, with no doubling.
    EXPECT_TRUE(labelIs("SerialTxLabel", QString::number(pattern.size())));

    app.close();
    // Closing the program's end resets the port to Closed, the baud label to "-" and the client
    // connection to Closed.
    EXPECT_TRUE(labelIs("StatusLabel", "Closed"));
    EXPECT_TRUE(labelIs("BaudLabel", "-"));
    EXPECT_TRUE(labelIs("LANStatusClientLabel", "Closed"));

    // With no program holding the port, Delete removes the port and its link, and unlocks Create
    // and the address.
    child<QPushButton>("DeleteCOMBitBtn")->click();
    EXPECT_TRUE(labelIs("StatusLabel", "Removed"));
    EXPECT_FALSE(QFile::exists(linkPath("COM5")));
    EXPECT_TRUE(child<QPushButton>("CreateCOMBitBtn")->isEnabled());
    EXPECT_TRUE(child<QComboBox>("IPAddressComboBox")->isEnabled());

    // The settings report shows this run's values.
    m_window->ShowSettingsBitBtnClick();
    ASSERT_NE(m_window->reportWindow(), nullptr);
    EXPECT_TRUE(m_window->reportWindow()->isVisible());
    // The report is filled in asynchronously, so the test polls until the version, port, serial
    // name and device lines all appear.
    EXPECT_TRUE(waitUntil([&] {
        const QString report = m_window->reportWindow()->text();
        return report.contains("Brantel VSP - version : 2.5.8") &&
               report.contains(QStringLiteral("Port          : %1").arg(port)) &&
               report.contains("Serial name   : COM5") && report.contains("Devices        : ");
    })) << m_window->reportWindow()->text().toStdString();
    m_window->reportWindow()->close();

    // Started with parameters: closing saves nothing.
    m_window->close();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(QFile::exists(storePath()));
}

TEST_F(WindowTest, ServerRoleCarriesOneDeviceAndRefusesASecond)
{
    const int port = korvtest::freeTcpPort();
    // No -P option is given here, so the port is created by the Create click below.
    start({"-S1", QStringLiteral("-s%1").arg(port), "-c6", "-F0", "-N0", "-L1"});
    EXPECT_EQ(text("TCPModeLabel"), "Client");
    child<QPushButton>("CreateCOMBitBtn")->click();
    ASSERT_TRUE(labelIs("LANStatusServerLabel", "Listen")) << log.join('\n').toStdString();

    QTcpSocket first;
    first.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(labelIs("LANStatusServerLabel", "Connected"));
    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, quint16(port));
    // The second client is dropped at once and the refusal is logged, while the first connection
    // stays up.
    EXPECT_TRUE(waitUntil([&] { return second.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(logged("Connection refused (more than 1 client not suported)"));

    SerialApp app(linkPath("COM6"));
    ASSERT_TRUE(app.isOpen());
    ASSERT_TRUE(labelIs("StatusLabel", "Opened"));
    ASSERT_TRUE(writeAll(app, "to the device"));
    QByteArray atDevice;
    EXPECT_TRUE(waitUntil([&] {
        atDevice += first.readAll();
        return atDevice == "to the device";
    })) << atDevice.toStdString();
    first.write("to the program");
    // 14 is the length of "to the program". On failure the data log and window log are printed to
    // show where the bytes stopped.
    EXPECT_EQ(readBytes(app, 14), "to the program")
        << korvtest::readFile(m_dir + QStringLiteral("/Brantel_VSP_data.log")).toStdString()
        << log.join('\n').toStdString();

    first.disconnectFromHost();
    EXPECT_TRUE(labelIs("LANStatusServerLabel", "Listen"));
    // LAN Rx counts the 14 bytes from the client socket and LAN Tx the 13 bytes of "to the
    // device".
    EXPECT_TRUE(labelIs("LANRxLabel", "14"));
    EXPECT_TRUE(labelIs("LANTxLabel", "13"));

    // Without a tray host "Hide" keeps the window reachable from the taskbar.
    ASSERT_FALSE(m_window->trayAvailable());
    child<QPushButton>("HideBitBtn")->click();
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_TRUE(m_window->isMinimized());
}

TEST_F(WindowTest, CloseRequestWithThePortHeldAsksAndSavesWhenStartedWithoutParameters)
{
    ChildProcess device;
    const int port = startDevice(device, {"--echo"});
    ASSERT_GT(port, 0);
    {
        // The store is written and destroyed at the end of this scope, which syncs it to the file
        // before the window reads it.
        QSettings store(storePath(), QSettings::IniFormat);
        store.setValue("ShowLicense", false);
        store.setValue("IP", "127.0.0.1");
        store.setValue("Port", QString::number(port));
        store.setValue("COM name", "COM7");
        store.setValue("Ping fail", false);
        store.setValue("Startup create", true);
        store.setValue("Log enabled", true);
    }
    // With no parameters the settings come from the store, "Startup create" makes the port at
    // once, and closing saves the store.
    start({});
    ASSERT_TRUE(labelIs("StatusLabel", "Created")) << log.join('\n').toStdString();
    EXPECT_EQ(text("NVTModeLabel"), "Yes"); // stored defaults apply
    SerialApp app(linkPath("COM7"));
    ASSERT_TRUE(labelIs("StatusLabel", "Opened"));

    // Deleting is refused while the program holds the port.
    child<QPushButton>("DeleteCOMBitBtn")->click();
    // The refusal goes through env.message, with the caption prefixed as recorded by the
    // environment.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], QStringLiteral("Brantel Virtual Serial Port 2.5.8 | Virtual serial port "
                                          "COM7 is opend, can't be removed!"));
    EXPECT_TRUE(QFile::exists(linkPath("COM7")));

    // This value is changed on screen only, so finding it in the store later shows that closing
    // saved the page's current values.
    child<QLineEdit>("ControlChannelEdit")->setText("2424");
    const auto terminate = [&] {
        QProcess terminator;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The terminator looks for the window under XDG_RUNTIME_DIR, which here is this test's
        // directory, where the window runs.
        env.insert("XDG_RUNTIME_DIR", m_dir);
        terminator.setProcessEnvironment(env);
        terminator.start(korvtest::binPath("Brantel_VSP_exit"), {});
        ASSERT_TRUE(terminator.waitForFinished(10000));
        EXPECT_EQ(terminator.exitCode(), 0);
        EXPECT_EQ(terminator.readAllStandardOutput(), QByteArray()); // it found the window
    };
    // Answering no leaves the window open and the port in place.
    answers = {false};
    terminate();
    ASSERT_TRUE(waitUntil([&] { return questions.size() == 1; }));
    EXPECT_EQ(questions[0], QStringLiteral("Virtual serial port COM7 is opend. If application "
                                           "terminate, this virtual port will be blocked.\nDo you "
                                           "want to close application?"));
    EXPECT_FALSE(closed);
    EXPECT_TRUE(m_window->isVisible());

    // Answering yes closes the window, removes the port link and saves the store.
    answers = {true};
    terminate();
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_EQ(questions.size(), 2);
    EXPECT_FALSE(QFile::exists(linkPath("COM7")));
    QSettings store(storePath(), QSettings::IniFormat);
    EXPECT_EQ(store.value("Control channel port").toString(), "2424");
    EXPECT_EQ(store.value("COM name").toString(), "COM7");
    EXPECT_EQ(store.value("Version").toString(), "2.5.8");
    // The processing log file has the session.
    const QByteArray logFile = korvtest::readFile(m_dir + QStringLiteral("/Brantel_VSP.log"));
    // The log file must hold entries from this session, including the creation of COM7.
    EXPECT_TRUE(logFile.contains("(II)")) << logFile.toStdString();
    EXPECT_TRUE(logFile.contains("Virtual serial port COM7 created"));
}

TEST_F(WindowTest, SearchFillsTheSetupAndTheIoControllerPageReadsTheDevice)
{
    REQUIRE_TEST_NETWORK(); // pings the device before the command
    ChildProcess device;
    // Inputs fe light only LED 0, while outputs 81 light LEDs 0 and 7. Input bits therefore show
    // inverted, while output bits show as set.
    const int port = startDevice(device, {"--kind", "io", "--inputs", "fe", "--outputs", "81"});
    ASSERT_GT(port, 0);
    ChildProcess searcher;
    searcher.start(korvtest::binPath("devsim"),
                   {"brantel-search", "--port", "0", "--ip", "127.0.0.1", "--data-port",
                    QString::number(port), "--nvt"});
    // The window's search goes to the simulator's port, so the first show finds this one device.
    m_searchPort = quint16(searcher.waitNumber("ready "));
    ASSERT_GT(m_searchPort, 0);

    start({"-F0", "-N0", "-W0"}); // the first show searches
    EXPECT_EQ(text("NVTModeLabel"), "No");
    auto* grid = child<QTableWidget>("UdpSearchStringGrid");
    ASSERT_TRUE(waitUntil([&] { return grid->item(0, 0) != nullptr; }));
    EXPECT_EQ(grid->item(0, 0)->text(), "02:00:00:12:3A:BC");
    EXPECT_EQ(grid->item(0, 1)->text(), "127.0.0.1");
    // The grid keeps one empty row after the last device.
    EXPECT_EQ(grid->rowCount(), 2); // one empty row at the end

    grid->selectRow(0);
    EXPECT_EQ(child<QLineEdit>("UDPIPAddressEdit")->text(), "127.0.0.1");
    EXPECT_EQ(child<QLineEdit>("UDPMaskEdit")->text(), "255.255.255.0");
    EXPECT_EQ(child<QLineEdit>("UDPPortEdit")->text(), QString::number(port));
    EXPECT_TRUE(child<QCheckBox>("NVTNewCheckBox")->isChecked());
    EXPECT_FALSE(child<QCheckBox>("TEANewCheckBox")->isChecked());
    child<QCheckBox>("NVTNewCheckBox")->click(); // display only
    EXPECT_TRUE(child<QCheckBox>("NVTNewCheckBox")->isChecked());
    auto* use = child<QPushButton>("UDPUseThisIPBitBtn");
    ASSERT_TRUE(use->isEnabled());
    // Use this IP copies the address, the port and NVT into the connection settings. The NVT
    // filter is turned on along with it.
    use->click();
    EXPECT_EQ(child<QComboBox>("IPAddressComboBox")->currentText(), "127.0.0.1");
    EXPECT_EQ(child<QLineEdit>("PortLabeledEdit")->text(), QString::number(port));
    EXPECT_TRUE(child<QCheckBox>("NVTEnabledCheckBox")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("NVTFilterCheckBox")->isChecked());
    EXPECT_EQ(text("NVTModeLabel"), "Yes");

    // Settings page rules.
    auto* nvt = child<QCheckBox>("NVTEnabledCheckBox");
    // Turning NVT off clears and disables its three dependent boxes. Turning it back on re-checks
    // only Keep.
    nvt->click();
    for (const char* name : {"NVTFilterCheckBox", "NVTPortSetupCheckBox", "NVTKeepCheckBox"}) {
        EXPECT_FALSE(child<QCheckBox>(name)->isChecked()) << name;
        EXPECT_FALSE(child<QCheckBox>(name)->isEnabled()) << name;
    }
    EXPECT_EQ(text("NVTModeLabel"), "No");
    nvt->click();
    EXPECT_TRUE(child<QCheckBox>("NVTKeepCheckBox")->isChecked());
    EXPECT_EQ(text("NVTModeLabel"), "Yes");
    // With Port setup off the mode label reads No even though NVT is on.
    child<QCheckBox>("NVTPortSetupCheckBox")->click();
    EXPECT_EQ(text("NVTModeLabel"), "No");
    child<QCheckBox>("NVTPortSetupCheckBox")->click();
    child<QCheckBox>("TCPServerModeCheckBox")->click();
    EXPECT_EQ(text("TCPModeLabel"), "Client");
    child<QCheckBox>("TCPServerModeCheckBox")->click();
    EXPECT_EQ(text("TCPModeLabel"), "Server");
    auto* ping = child<QCheckBox>("PingToKeepCheckBox");
    auto* renew = child<QCheckBox>("AutoRenewCheckBox");
    // Auto renew is available only with Ping to keep on. Turning ping off unchecks it and clears
    // autoRenew in the core as well.
    EXPECT_FALSE(renew->isEnabled());
    ping->click();
    EXPECT_TRUE(renew->isEnabled());
    renew->click();
    EXPECT_TRUE(m_window->core()->connection().autoRenew());
    ping->click();
    EXPECT_FALSE(renew->isEnabled());
    EXPECT_FALSE(renew->isChecked());
    EXPECT_FALSE(m_window->core()->connection().autoRenew());

    // "Read Values": ping, connect for the command, inputs then outputs.
    child<QPushButton>("ReadIOControllerBitBtn")->click();
    // While the command runs, Set and Create stay disabled.
    EXPECT_FALSE(child<QPushButton>("SetIOControllerBitBtn")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("CreateCOMBitBtn")->isEnabled());
    ASSERT_TRUE(
        waitUntil([&] { return text("IOControllerStatusLabel").startsWith("Value read/set in "); },
                  std::chrono::seconds(20)))
        << text("IOControllerStatusLabel").toStdString();
    EXPECT_TRUE(device.waitFor("io 32 00"));
    EXPECT_TRUE(device.waitFor("io 32 30"));
    for (int i = 0; i < 8; ++i) {
        const auto* in = child<TLed>(qPrintable(QStringLiteral("InIOControllerLed%1").arg(i)));
        EXPECT_EQ(in->Lights(), i == 0) << i;
        const auto* out = child<TLed>(qPrintable(QStringLiteral("OutIOControllerLed%1").arg(i)));
        EXPECT_EQ(out->Lights(), i == 0 || i == 7) << i;
    }
    ASSERT_TRUE(
        waitUntil([&] { return child<QPushButton>("SetIOControllerBitBtn")->isEnabled(); }));
    // The socket opened for the command is closed again.
    EXPECT_TRUE(device.waitFor("disconnected"));
    EXPECT_TRUE(child<QPushButton>("CreateCOMBitBtn")->isEnabled());

    // "Set Values": the outputs read (0 and 7) plus output 3.
    child<TBoolRadioButton>("OutIOController3")->onButton()->click();
    // The outputs read back, 0x81, plus output 3 (0x08) give 0x89, the value the device must log.
    child<QPushButton>("SetIOControllerBitBtn")->click();
    EXPECT_TRUE(device.waitFor("io 33 89"));
    EXPECT_TRUE(waitUntil([&] { return child<TLed>("OutIOControllerLed3")->Lights(); }));
    EXPECT_TRUE(
        waitUntil([&] { return child<QPushButton>("SetIOControllerBitBtn")->isEnabled(); }));
}

TEST_F(WindowTest, IpRelayCommandsGoOverTheLiveConnection)
{
    ChildProcess device;
    const int port = startDevice(device, {"--kind", "relay", "--outputs", "c0", "--dip2", "on"});
    ASSERT_GT(port, 0);
    start({QStringLiteral("-i127.0.0.1:%1").arg(port), "-c8", "-N1", "-F0", "-W0"});
    child<QPushButton>("CreateCOMBitBtn")->click();
    ASSERT_TRUE(labelIs("StatusLabel", "Created"));
    SerialApp app(linkPath("COM8"));
    ASSERT_TRUE(labelIs("LANStatusClientLabel", "Connected"));
    const auto waitStatus = [&] {
        return waitUntil(
            [&] { return text("IPRelayStatusLabel").startsWith("Value set/read in "); });
    };

    // Channel 1 on: both steps, each confirmed by the device's bits.
    child<TBoolRadioButton>("Channel1BoolRadioButton")->onButton()->click();
    child<QPushButton>("SetChannel1BitBtn")->click();
    ASSERT_TRUE(waitStatus()) << text("IPRelayStatusLabel").toStdString();
    EXPECT_TRUE(device.waitFor("io 32 15"));
    EXPECT_TRUE(device.waitFor("io 32 10"));
    EXPECT_TRUE(child<TLed>("Channel1Led")->Lights());
    EXPECT_TRUE(child<TLed>("Channel2Led")->Lights());

    // Channel 2 off.
    child<QLabel>("IPRelayStatusLabel")->clear();
    ASSERT_TRUE(waitUntil([&] { return child<QPushButton>("SetChannel2BitBtn")->isEnabled(); }));
    // The last reply showed channel 2's set-point on (bit 6 of c0).
    EXPECT_TRUE(child<TBoolRadioButton>("Channel2BoolRadioButton")->Value());
    child<TBoolRadioButton>("Channel2BoolRadioButton")->offButton()->click();
    child<QPushButton>("SetChannel2BitBtn")->click();
    ASSERT_TRUE(waitStatus()) << text("IPRelayStatusLabel").toStdString();
    EXPECT_TRUE(device.waitFor("io 32 26"));
    EXPECT_TRUE(device.waitFor("io 32 27"));
    EXPECT_FALSE(child<TLed>("Channel2Led")->Lights());

    child<QLabel>("IPRelayStatusLabel")->clear();
    ASSERT_TRUE(waitUntil([&] { return child<QPushButton>("ReadIPRelayBitBtn")->isEnabled(); }));
    child<QPushButton>("ReadIPRelayBitBtn")->click();
    ASSERT_TRUE(waitStatus());
    EXPECT_EQ(text("Dip2Label"), "On");
    // The live connection stayed: no ping, no reconnect.
    EXPECT_FALSE(device.said("disconnected"));
    // Exactly one "connected" line means the relay commands reused the serial session's
    // connection.
    EXPECT_EQ(device.output().count("\nconnected"), 1) << device.output().toStdString();
    EXPECT_EQ(text("LANStatusClientLabel"), "Connected");
}

TEST_F(WindowTest, IoCommandToADeviceThatDoesNotAnswerEndsWithItsStatus)
{
    REQUIRE_TEST_NETWORK();
    // Set before start, because environment() copies it when the window is created; the short
    // timeout makes the ping fail quickly.
    m_pingTimeoutMs = 300;
    start({QStringLiteral("-i%1:4001").arg(QString(korvtest::kSilentAddress)), "-F0", "-W0"});
    // Selects page 1 of the I/O pages before clicking the relay Read button.
    m_window->ioPages()->setCurrentIndex(1);
    child<QPushButton>("ReadIPRelayBitBtn")->click();
    EXPECT_FALSE(child<QPushButton>("ReadIPRelayBitBtn")->isEnabled());
    ASSERT_TRUE(waitUntil([&] {
        return text("IPRelayStatusLabel") == QLatin1String("Ping to device failed");
    })) << text("IPRelayStatusLabel").toStdString();
    EXPECT_TRUE(waitUntil([&] { return child<QPushButton>("ReadIPRelayBitBtn")->isEnabled(); }));
    EXPECT_TRUE(child<QPushButton>("CreateCOMBitBtn")->isEnabled());
    // After the failure, the buttons unlock again and the progress bar returns to 0.
    EXPECT_EQ(child<QProgressBar>("ProgressBar2")->value(), 0);
}

TEST_F(WindowTest, BadCommandLineIsShownLoggedAndEndsTheProgram)
{
    // The window is not started; it shows one message and writes an (EE) line ending in CRLF to
    // the log file.
    start({"-c5", "-Q1"});
    EXPECT_FALSE(m_window->started());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0],
              QStringLiteral("Brantel Virtual Serial Port | Error in command line parameter (2)"));
    const QByteArray logFile = korvtest::readFile(m_dir + QStringLiteral("/Brantel_VSP.log"));
    EXPECT_TRUE(logFile.contains("(EE) ")) << logFile.toStdString();
    EXPECT_TRUE(logFile.contains(" : Error in command line parameter (2)\r\n"));
}

// Counters change four times a second while data moves: each change must
// repaint its own label, not the whole page (a full repaint costs the data
// path more than the data does).
TEST_F(WindowTest, ACounterUpdateRepaintsOnlyItsLabel)
{
    start({"-i127.0.0.1:9", "-c5", "-L0"});
    auto* counter = child<QLabel>("LANRxLabel");
    auto* neighbour = child<QLabel>("LANStatusClientLabel");
    auto* button = child<QPushButton>("CreateCOMBitBtn");
    ASSERT_TRUE(waitUntil([&] { return counter->isVisible(); }));
    // Spins the event loop for ms milliseconds: the condition is never true, so waitUntil runs to
    // its timeout.
    const auto settle = [](int ms) {
        waitUntil([] { return false; }, std::chrono::milliseconds(ms));
    };
    // Lets painting from start-up finish before the paint counts begin.
    settle(300);

    struct PaintCounter : QObject {
        std::map<QObject*, int> paints;
        // Counts Paint events per watched widget and lets every event through.
        bool eventFilter(QObject* o, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                ++paints[o];
            return false;
        }
    } spy;
    for (QWidget* w : {static_cast<QWidget*>(counter), static_cast<QWidget*>(neighbour),
                       static_cast<QWidget*>(button)})
        w->installEventFilter(&spy);
    // The values differ in length, so the label's text both grows and shrinks while its neighbours
    // must stay unpainted.
    for (const char* value : {"7", "12345", "987654321", "3"}) {
        const int before = spy.paints[counter];
        counter->setText(QString::fromLatin1(value));
        EXPECT_TRUE(waitUntil([&] { return spy.paints[counter] > before; })) << value;
    }
    settle(100);
    // Zero paints of the neighbouring label and the button show that the update stayed within the
    // counter's own area.
    EXPECT_EQ(spy.paints[neighbour], 0);
    EXPECT_EQ(spy.paints[button], 0);
}

} // namespace
