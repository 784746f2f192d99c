// korvp --headless pushes the line settings a serial program sets on a
// virtual port to the device's command port (devsim korv-device).

#include "tests/common/childprocess.h"
#include "tests/common/korvpprocess.h"
#include "tests/common/testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <termios.h>
#include <unistd.h>

using korvtest::waitUntil;
using Child = korvtest::ChildProcess;

namespace
{

QString leHex(int v)
{
    QByteArray b;
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
    return QString::fromLatin1(b.toHex());
}

QString tcpCommand(int dataPort)
{
    return QStringLiteral(R"(cmd tcp 0;10;%1;5;0;3;0;\r\n\r\n)").arg(dataPort);
}

// devsim playing the device with its command port, korvp --headless bridging
// COM5 to it, and a serial program holding COM5.
class SyncRig
{
public:
    ~SyncRig()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        manager.stop();
    }

    // Fails the test (fatally) when something does not start.
    void start(const QString& globals, const QString& bpsIndex, const QString& reply)
    {
        QStringList deviceArgs{"korv-device", "--port", "0", "--cmd-port", "0"};
        if (!reply.isEmpty())
            deviceArgs << "--cmd-reply" << reply;
        device.start(korvtest::binPath("devsim"), deviceArgs);
        dataPort = device.waitLine("ready ").toInt();
        const int cmdPort = device.waitLine("cmd-ready ").toInt();
        ASSERT_GT(dataPort, 0);
        ASSERT_GT(cmdPort, 0);

        manager.writeIni(QStringLiteral("[GlobalSet]\n"
                                        "Global_Language=English.ini\n"
                                        "RunMode=Client\n"
                                        "AutoStartWithWindows=0\n"
                                        "endevscan=0\n"
                                        "RetryCntinterval=100\n"
                                        "Syn_CmdPort=%1\n"
                                        "%2\n"
                                        "[VSP]\n"
                                        "COM5=127.0.0.1:%3;Active;Client\n"
                                        "[bpsindex]\n%4\n"
                                        "[parityindex]\n0=0\n"
                                        "[databitindex]\n8=3\n"
                                        "[stopbitindex]\n0=0\n2=2\n")
                             .arg(cmdPort)
                             .arg(globals)
                             .arg(dataPort)
                             .arg(bpsIndex)
                             .toUtf8());
        ASSERT_TRUE(manager.start()) << manager.output().constData();
        link = manager.link("COM5");
    }

    // The serial program: opens COM5 by its link and sets raw 9600 8N1.
    void openAt9600()
    {
        m_fd = ::open(QFile::encodeName(link).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(m_fd, 0);
        ASSERT_NO_FATAL_FAILURE(setLine(B9600, 0));
    }

    // Raw 8 data bits, no parity, at speed plus cflagOn (CSTOPB: two stop bits).
    void setLine(speed_t speed, tcflag_t cflagOn)
    {
        termios t{};
        ASSERT_EQ(::tcgetattr(m_fd, &t), 0);
        ::cfmakeraw(&t);
        t.c_cflag &= ~(CSTOPB | PARENB);
        t.c_cflag |= CLOCAL | CREAD | cflagOn;
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
        ASSERT_EQ(::tcsetattr(m_fd, TCSANOW, &t), 0);
    }

    // The commands the device received so far, in order.
    QStringList deviceCommands() const
    {
        return device.lines().filter(QRegularExpression(QStringLiteral("^cmd ")));
    }
    int deviceCommands(const QString& command) const { return int(device.lines().count(command)); }
    bool waitDeviceCommands(const QString& command, int n)
    {
        const bool ok = waitUntil([&] { return deviceCommands(command) >= n; });
        if (!ok)
            ADD_FAILURE() << "no " << qPrintable(command) << "\n device said:\n"
                          << qPrintable(device.lines().join('\n'));
        return ok;
    }

    Child device;
    korvtest::KorvpProcess manager;
    int dataPort = 0;
    QString link;

private:
    int m_fd = -1;
};

bool korvpBuilt()
{
    return QFileInfo(korvtest::binPath("korvp")).isExecutable();
}

struct Case {
    const char* name;
    const char* globals;  // extra "GlobalSet" lines
    const char* bpsIndex; // "bpsindex" lines
    const char* reply;    // the device's answer to commands, empty: none
    // The line the device must report, from the data port; null: none checked.
    std::function<QString(int dataPort)> command;
    const char* stateText; // a state korvp must report for COM5; empty: none
};

// The states a line change may end in: exactly one is reported.
const char* const kLineChangeOutcomes[] = {"Line settings changed",
                                           "The device did not answer the parameter command.",
                                           "The device does not support these line settings."};

class SyncE2E : public ::testing::TestWithParam<Case>
{
};

TEST_P(SyncE2E, NineThousandSixHundredBaud)
{
    const Case& c = GetParam();
    if (!korvpBuilt())
        GTEST_SKIP() << "needs korvp in " << qPrintable(korvtest::binDir());
    SyncRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.start(c.globals, c.bpsIndex, c.reply));
    ASSERT_NO_FATAL_FAILURE(rig.openAt9600());
    if (c.command)
        rig.waitDeviceCommands(c.command(rig.dataPort), 1);
    if (*c.stateText) {
        EXPECT_TRUE(rig.manager.process().waitLineContaining("COM5", c.stateText))
            << c.stateText << "\n korvp said:\n"
            << qPrintable(rig.manager.process().lines().join('\n'));
        for (const char* other : kLineChangeOutcomes) {
            if (QLatin1String(other) != QLatin1String(c.stateText)) {
                EXPECT_FALSE(rig.manager.process().said(other)) << other;
            }
        }
    }
}

// A re-established connection sends the line settings again.
TEST(SyncE2EReconnect, DeviceRestartResendsSettings)
{
    if (!korvpBuilt())
        GTEST_SKIP() << "needs korvp in " << qPrintable(korvtest::binDir());
    SyncRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.start("Syn_SynDevMode=1", "9600=5", ""));
    ASSERT_NO_FATAL_FAILURE(rig.openAt9600());
    const QString command = tcpCommand(rig.dataPort);
    ASSERT_TRUE(rig.waitDeviceCommands(command, 1));
    const int before = rig.deviceCommands(command);
    rig.device.write("close\n"); // drops the data connection
    rig.waitDeviceCommands(command, before + 1);
}

struct ChangeCase {
    const char* name;
    int synprot;
    // The command the device must report for a port with this data port and
    // these baud rate and stop bits indexes.
    std::function<QString(int dataPort, int bpsIndex, int stopBitsIndex)> command;
    friend void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }
};

class SyncE2ELineChange : public ::testing::TestWithParam<ChangeCase>
{
};

// An application that changes the line settings of the port it holds: every
// change goes to the device, carrying the new indexes.
TEST_P(SyncE2ELineChange, EveryChangeOfAnOpenPortSendsItsIndexes)
{
    const ChangeCase& c = GetParam();
    if (!korvpBuilt())
        GTEST_SKIP() << "needs korvp in " << qPrintable(korvtest::binDir());
    SyncRig rig;
    // Only line changes send here: the device's connection sends nothing.
    ASSERT_NO_FATAL_FAILURE(rig.start(QStringLiteral("synprot=%1\nSyn_SynDevMode=0").arg(c.synprot),
                                      "9600=5\n4800=4", ""));
    QStringList expected{c.command(rig.dataPort, 5, 0)};
    ASSERT_NO_FATAL_FAILURE(rig.openAt9600());
    ASSERT_TRUE(rig.waitDeviceCommands(expected.last(), 1));

    struct Step {
        speed_t speed;
        tcflag_t cflag;
        int bpsIndex;
        int stopBitsIndex;
    };
    for (const Step& step : {Step{B4800, 0, 4, 0}, Step{B4800, CSTOPB, 4, 2}}) {
        expected << c.command(rig.dataPort, step.bpsIndex, step.stopBitsIndex);
        ASSERT_NO_FATAL_FAILURE(rig.setLine(step.speed, step.cflag));
        ASSERT_TRUE(rig.waitDeviceCommands(expected.last(), 1));
    }
    EXPECT_EQ(rig.deviceCommands(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Korvp, SyncE2ELineChange,
    ::testing::Values(ChangeCase{"Tcp", 0,
                                 [](int port, int bps, int stop) {
                                     return QStringLiteral(R"(cmd tcp 0;10;%1;%2;0;3;%3;\r\n\r\n)")
                                         .arg(port)
                                         .arg(bps)
                                         .arg(stop);
                                 }},
                      ChangeCase{"Udp", 1,
                                 [](int port, int bps, int stop) {
                                     const auto byte = [](int v) {
                                         return QStringLiteral("%1").arg(v, 2, 16,
                                                                         QLatin1Char('0'));
                                     };
                                     return "cmd udp 69b601000a" + leHex(port) + byte(bps) +
                                            "0003" + byte(stop) + "0000";
                                 }}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Korvp, SyncE2E,
    ::testing::Values(
        Case{"Tcp", "synprot=0", "9600=5", "", tcpCommand, ""},
        Case{"Udp", "synprot=1", "9600=5", "",
             [](int p) { return "cmd udp 69b601000a" + leHex(p) + "050003000000"; }, ""},
        // A reply echoing channel and command code completes the
        // change; one for another channel does not.
        Case{"TcpReplyChecked",
             "Syn_CmdReportMode=1\nSyn_WaiteExecResult=1\nSyn_CmdExecTimeout=5000", "9600=5",
             "0;10;1;1", tcpCommand, "Line settings changed"},
        Case{"TcpReplyWrong", "Syn_CmdReportMode=1\nSyn_WaiteExecResult=1\nSyn_CmdExecTimeout=5000",
             "9600=5", "1;10;1;1", tcpCommand, "The device did not answer the parameter command."},
        Case{"MissingIndex", "synprot=0", "4800=4", "", nullptr,
             "The device does not support these line settings."},
        Case{"NoReply",
             "Syn_CmdReportMode=1\nSyn_WaiteExecResult=1\nSyn_CmdExecTimeout=5000\n"
             "Syn_CmdReadTimeout=200",
             "9600=5", "", nullptr, "The device did not answer the parameter command."}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
