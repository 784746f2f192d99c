/*
 * Tests how changed serial line settings reach a remote device. FormatCmdLine builds the TCP text
 * line and BuildUdpCmdDatagram the UDP packet. CheckCmdReply judges a device's answer, and
 * ResultCodeState maps command outcomes to port states. SendLineParams looks up device indexes in
 * the store, sends over TCP or UDP, and sets State on failure. It runs against the devsim process
 * or a plain loopback UDP socket. SyncCheck and the installed hook decide, from settings read from
 * the store, whether a reason sends at all. Further cases cover concurrent requesters, late
 * completion and one retry after a dropped connection.
 */
#include "engine/sync/syncheck.h"

#include "engine/store/inifile.h"
#include "engine/store/inifilefuncv2.h"
#include "engine/sync/syn_tcp.h"
#include "engine/sync/syn_udp.h"
#include "engine/sync/syncmd.h"
#include "tests/common/testutil.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace korv;
using korvtest::waitUntil;

namespace
{

// devsim korv-device with its command port; collects the commands it reports.
class CmdDevice
{
public:
    // Starts devsim with both ports at 0, so the device picks free ports and announces them on
    // standard output.
    explicit CmdDevice(const QString& reply = {})
    {
        QStringList args{"korv-device", "--port", "0", "--cmd-port", "0"};
        if (!reply.isEmpty())
            args << "--cmd-reply" << reply;
        m_proc.setProgram(korvtest::binPath("devsim"));
        m_proc.setArguments(args);
        QObject::connect(&m_proc, &QProcess::readyReadStandardOutput, [this] {
            // Output may arrive in pieces, so a partial line stays in m_out until its newline
            // comes.
            m_out += m_proc.readAllStandardOutput();
            qsizetype nl;
            while ((nl = m_out.indexOf('\n')) >= 0) {
                const QString line = QString::fromLatin1(m_out.left(nl));
                m_out.remove(0, nl + 1);
                // "cmd-ready " is 10 characters and "cmd " is 4, which is where the port number
                // and the command text begin.
                if (line.startsWith("cmd-ready "))
                    m_port = line.mid(10).toInt();
                else if (line.startsWith("cmd "))
                    m_commands << line.mid(4);
            }
        });
        m_proc.start();
        // Waits until the port is known or the process has ended. On failure the port stays 0,
        // which each test checks first.
        waitUntil([this] { return m_port > 0 || m_proc.state() == QProcess::NotRunning; });
    }
    ~CmdDevice()
    {
        // Kills the process and waits for it, so no device outlives its test.
        m_proc.kill();
        m_proc.waitForFinished();
    }
    int port() const { return m_port; }
    const QStringList& commands() const { return m_commands; }
    // True once the device has reported at least n commands within waitUntil's wait.
    bool waitCommands(int n)
    {
        return waitUntil([&] { return m_commands.size() >= n; });
    }

private:
    QProcess m_proc;
    QByteArray m_out;
    int m_port = 0;
    QStringList m_commands;
};

// A UDP socket on a free loopback port, for checking what arrives at once.
class UdpSink
{
public:
    // Binding to port 0 on loopback lets the kernel pick a free port, which getsockname then reads
    // back.
    UdpSink() : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
    }
    ~UdpSink() { ::close(m_fd); }
    int port() const { return m_port; }
    // The datagrams waiting now (loopback delivers before sendto returns).
    QList<QByteArray> take()
    {
        QList<QByteArray> all;
        char buffer[256];
        ssize_t r;
        // MSG_DONTWAIT makes recv fail once the queue is empty, which ends the loop. The 256-byte
        // buffer is larger than any datagram sent here.
        while ((r = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0)
            all << QByteArray(buffer, int(r));
        return all;
    }

private:
    int m_fd;
    int m_port = 0;
};

// A loopback port with no listener.
int closedTcpPort()
{
    // Binding and then closing yields a port with no listener, so a connection to it is refused
    // while it stays unused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Settings store with the index sections; 9600 baud, no parity, 8 data bits,
// one stop bit map to 5, 0, 3, 0.
std::unique_ptr<TIniFile> makeIni()
{
    // The path gives updates a place to go, but the content comes from memory.
    auto ini = std::make_unique<TIniFile>(QDir(korvtest::makeTempDir()).filePath("KORV.INI"));
    // Indexes: 4800 gives 4 and 9600 gives 5; parity 0 and 1 keep their values; 7 and 8 data bits
    // give 2 and 3; stop codes 0 and 2 keep theirs. 14400 baud, 5 data bits and stop code 1 have
    // no index.
    ini->loadFromData("[bpsindex]\n4800=4\n9600=5\n[parityindex]\n0=0\n1=1\n"
                      "[databitindex]\n7=2\n8=3\n[stopbitindex]\n0=0\n2=2\n");
    return ini;
}

// A master record at 9600 baud, parity 0, 8 data bits and stop code 0, synced to loopback on the
// given command port. State starts as vs_seriallineupdate so each test can see whether
// SendLineParams changed it.
TVSPInfo makeRecord(int cmdPort)
{
    TVSPInfo info;
    info.PortName = "COM5";
    info.IPAddr = "127.0.0.1";
    info.IPPort = 4001;
    info.SynHost = "127.0.0.1";
    info.SynCmdPort = cmdPort;
    info.MapMode = rm_master;
    info.BaudRate = 9600;
    info.Parity = 0;
    info.DataBits = 8;
    info.StopBits = 0;
    info.State = vs_seriallineupdate;
    return info;
}

// synprot 0 sends over TCP. The report mode and waitReply choose whether the caller waits for the
// outcome and reads a reply.
TSyncConfig tcpConfig(int reportMode, bool waitReply)
{
    TSyncConfig c;
    c.synprot = 0;
    c.Syn_CmdReportMode = reportMode;
    c.Syn_CmdExecTimeout = 5000;
    c.tcp.connectTimeout = 1000;
    c.tcp.readTimeout = 300;
    c.tcp.waitReply = waitReply;
    return c;
}

TSyncConfig udpConfig()
{
    TSyncConfig c;
    c.synprot = 1;
    return c;
}

} // namespace

TEST(SynCmd, CommandLineAndDatagramBytes)
{
    TExecCmdInfo cmd;
    cmd.DataPort = 4001;
    cmd.BpsIndex = 3;
    cmd.ParityIndex = 0;
    cmd.DataBitsIndex = 3;
    cmd.StopBitsIndex = 0;
    // Fields are joined by ';' with a trailing one: the fixed 0 and 10, then the data port and the
    // four indexes.
    EXPECT_EQ(FormatCmdLine(cmd), "0;10;4001;3;0;3;0;");
    EXPECT_EQ(BuildUdpCmdDatagram(cmd).toHex(' '), "69 b6 01 00 0a a1 0f 00 00 03 00 03 00 00 00");

    // Only the low byte of each index fits the datagram; the line keeps it whole.
    cmd.BpsIndex = 300;
    cmd.DataPort = 70000;
    EXPECT_EQ(FormatCmdLine(cmd), "0;10;70000;300;0;3;0;");
    // The text line keeps 70000 and 300 in full, while the datagram stays 15 bytes long.
    EXPECT_EQ(BuildUdpCmdDatagram(cmd).toHex(' '), "69 b6 01 00 0a 70 11 01 00 2c 00 03 00 00 00");
}

TEST(SynCmd, ReplyCheck)
{
    const struct {
        const char* reply;
        bool ok;
    } cases[] = {
        {"0;10;1;1", true},   {" 0 ; 10 ;1; 1 ", true}, {"0;10;1;1;", true}, {"0;;10;1;1", true},
        {"0;10;-7;+2", true}, {"0;11;1;1", false},      {"0;10;1", false},   {"0;10;1;1;1", false},
        {"1;10;1;1", false},  {"00;10;1;1", false},     {"0;10;x;1", false}, {"0;10;1;-", false},
        {"", false},          {"0 10 1 1", false},
    };
    // A default command still accepts "0;10;1;1", so the last two fields are checked as numbers
    // rather than matched against the command.
    const TExecCmdInfo cmd;
    for (const auto& c : cases)
        EXPECT_EQ(CheckCmdReply(QString::fromLatin1(c.reply), cmd), c.ok) << c.reply;
}

TEST(SynCmd, ResultCodesMapToStates)
{
    EXPECT_EQ(ResultCodeState(cr_success), vs_normal);
    EXPECT_EQ(ResultCodeState(cr_nochannel), vs_synportfalse);
    EXPECT_EQ(ResultCodeState(cr_badreply), vs_cmdremotenotresponse);
    EXPECT_EQ(ResultCodeState(cr_notdone), vs_synfailure);
    // Any code without its own state maps to vs_synfailure2.
    EXPECT_EQ(ResultCodeState(9), vs_synfailure2);
}

// A setting without an index: nothing is sent and State becomes 120.
TEST(SendLineParams, MissingIndexSendsNothing)
{
    // Each case takes away one index lookup from an otherwise sendable record.
    const struct {
        const char* what;
        std::function<void(TIniFile&, TVSPInfo&)> change;
    } cases[] = {
        {"baud without key", [](TIniFile&, TVSPInfo& i) { i.BaudRate = 14400; }},
        {"baud index -1", [](TIniFile& f, TVSPInfo&) { f.writeString("bpsindex", "9600", "-1"); }},
        {"baud index text", [](TIniFile& f, TVSPInfo&) { f.writeString("bpsindex", "9600", "x"); }},
        {"parity unknown", [](TIniFile&, TVSPInfo& i) { i.Parity = kParityUnknown; }},
        {"data bits", [](TIniFile&, TVSPInfo& i) { i.DataBits = 5; }},
        {"stop bits", [](TIniFile&, TVSPInfo& i) { i.StopBits = 1; }},
        {"no sections", [](TIniFile& f, TVSPInfo&) { f.loadFromData(""); }},
    };
    UdpSink sink;
    for (const auto& c : cases) {
        auto ini = makeIni();
        TVSPInfo info = makeRecord(sink.port());
        c.change(*ini, info);
        EXPECT_FALSE(SendLineParams(ini.get(), udpConfig(), info)) << c.what;
        EXPECT_EQ(info.State, vs_notsupportlineparam) << c.what;
        EXPECT_TRUE(sink.take().isEmpty()) << c.what;
    }
    // The same record with its indexes is sent.
    auto ini = makeIni();
    TVSPInfo info = makeRecord(sink.port());
    EXPECT_TRUE(SendLineParams(ini.get(), udpConfig(), info));
    // With every index found, exactly one datagram arrives, carrying the 9600 baud index 5.
    EXPECT_EQ(sink.take(),
              QList<QByteArray>{QByteArray::fromHex("69b601000aa10f0000050003000000")});
}

TEST(SendLineParams, TcpCommandReachesDevice)
{
    CmdDevice device;
    ASSERT_GT(device.port(), 0);
    auto ini = makeIni();
    TVSPInfo info = makeRecord(device.port());
    EXPECT_TRUE(SendLineParams(ini.get(), tcpConfig(0, false), info));
    EXPECT_EQ(info.State, vs_seriallineupdate); // success leaves State alone
    ASSERT_TRUE(device.waitCommands(1));
    // The device reports the text line followed by two CR LF pairs, shown escaped.
    EXPECT_EQ(device.commands().first(), R"(tcp 0;10;4001;5;0;3;0;\r\n\r\n)");
}

TEST(SendLineParams, UdpCommandReachesDevice)
{
    CmdDevice device("ok");
    ASSERT_GT(device.port(), 0);
    auto ini = makeIni();
    TVSPInfo info = makeRecord(device.port());
    info.BaudRate = 4800;
    info.Parity = 1;
    info.DataBits = 7;
    info.StopBits = 2;
    TSyncConfig config = udpConfig();
    config.tcp.waitReply = true; // an answer may come or not: neither is an error
    EXPECT_TRUE(SendLineParams(ini.get(), config, info));
    EXPECT_EQ(info.State, vs_seriallineupdate);
    ASSERT_TRUE(device.waitCommands(1));
    // The datagram carries the indexes 4, 1, 2, 2 looked up for 4800 baud, parity 1, 7 data bits
    // and stop code 2.
    EXPECT_EQ(device.commands().first(), "udp 69b601000aa10f0000040102020000");
}

// Report mode 1 with the reply read: the device's answer decides the state.
TEST(SendLineParams, TcpReplyDecidesState)
{
    const struct {
        const char* reply; // empty: the device never answers
        bool ok;
        int state;
    } cases[] = {
        {"0;10;1;1", true, vs_seriallineupdate},
        {"0;11;1;1", false, vs_cmdremotenotresponse},
        {"0;10;1", false, vs_cmdremotenotresponse},
        {"", false, vs_cmdremotenotresponse},
    };
    auto ini = makeIni();
    for (const auto& c : cases) {
        CmdDevice device(QString::fromLatin1(c.reply));
        ASSERT_GT(device.port(), 0);
        TVSPInfo info = makeRecord(device.port());
        EXPECT_EQ(SendLineParams(ini.get(), tcpConfig(1, true), info), c.ok) << c.reply;
        EXPECT_EQ(info.State, c.state) << c.reply;
        // The command is sent in every case; only the answer differs.
        ASSERT_TRUE(device.waitCommands(1));
        EXPECT_EQ(device.commands().first(), R"(tcp 0;10;4001;5;0;3;0;\r\n\r\n)");
    }
}

TEST(SendLineParams, UnreachableCommandPort)
{
    auto ini = makeIni();
    // Waiting for the outcome: state 50.
    TVSPInfo info = makeRecord(closedTcpPort());
    // Report mode 1 waits for the outcome, so a refused connection returns false with
    // vs_synportfalse.
    EXPECT_FALSE(SendLineParams(ini.get(), tcpConfig(1, false), info));
    EXPECT_EQ(info.State, vs_synportfalse);
    // Not waiting: the command fails on its own thread and State stays.
    info = makeRecord(closedTcpPort());
    EXPECT_TRUE(SendLineParams(ini.get(), tcpConfig(0, false), info));
    EXPECT_EQ(info.State, vs_seriallineupdate);
    // A UDP port's record has no sync address.
    info = makeRecord(closedTcpPort());
    // With an empty sync host there is nowhere to send, for UDP as well as TCP.
    info.SynHost.clear();
    EXPECT_FALSE(SendLineParams(ini.get(), udpConfig(), info));
    EXPECT_EQ(info.State, vs_synportfalse);
    // The same without an address for TCP.
    info.State = 0;
    EXPECT_FALSE(SendLineParams(ini.get(), tcpConfig(1, false), info));
    EXPECT_EQ(info.State, vs_synportfalse);
}

TEST(SendLineParams, LateCompletionGives42)
{
    CmdDevice device; // takes the command, never answers
    ASSERT_GT(device.port(), 0);
    auto ini = makeIni();
    TVSPInfo info = makeRecord(device.port());
    TSyncConfig config = tcpConfig(1, true);
    // The read time-out of 400 is longer than the wait of 20, so the caller gives up first with
    // vs_synfailure while the command goes on.
    config.tcp.readTimeout = 400;
    config.Syn_CmdExecTimeout = 20;
    EXPECT_FALSE(SendLineParams(ini.get(), config, info));
    EXPECT_EQ(info.State, vs_synfailure);
    ASSERT_TRUE(device.waitCommands(1)); // the command still completes on its own
}

TEST(SendLineParams, OtherTransportSendsNothing)
{
    UdpSink sink;
    auto ini = makeIni();
    TVSPInfo info = makeRecord(sink.port());
    TSyncConfig config = udpConfig();
    // synprot 2 turns sync off: the call succeeds, sends nothing and leaves State alone.
    config.synprot = 2;
    EXPECT_TRUE(SendLineParams(ini.get(), config, info));
    EXPECT_EQ(info.State, vs_seriallineupdate);
    EXPECT_TRUE(sink.take().isEmpty());
}

// Which reasons send, by SynRemoteDev and Syn_SynDevMode (read from the store).
TEST(SyncCheck, ReasonsAndSettings)
{
    const struct {
        const char* remoteDev;
        const char* devMode;
        int reason;
        bool sends;
    } cases[] = {
        {"1", "1", sr_linechanged, true},  {"1", "1", sr_reconnect, true},
        {"1", "0", sr_linechanged, true},  {"1", "0", sr_reconnect, false},
        {"1", "7", sr_reconnect, true}, // out of range reads as 1
        {"0", "1", sr_linechanged, false}, {"0", "1", sr_reconnect, false},
    };
    UdpSink sink;
    TGlobalSettings start;
    // synprot comes from the start record; SynRemoteDev and Syn_SynDevMode are read from the store
    // on each call.
    start.synprot = 1;
    for (const auto& c : cases) {
        auto ini = makeIni();
        ini->writeString(kGlobalSection, "SynRemoteDev", c.remoteDev);
        ini->writeString(kGlobalSection, "Syn_SynDevMode", c.devMode);
        TVSPInfo info = makeRecord(sink.port());
        // SyncCheck returns true whether or not it sent.
        EXPECT_TRUE(SyncCheck(ini.get(), start, info, c.reason));
        EXPECT_EQ(sink.take().size(), c.sends ? 1 : 0)
            << c.remoteDev << " " << c.devMode << " " << c.reason;
    }
}

TEST(SyncCheck, ReadsCommandSettingsFromStore)
{
    auto ini = makeIni();
    const std::pair<const char*, const char*> values[] = {
        {"Syn_CmdTimeout", "700"},    {"Syn_CmdReadTimeout", "80"}, {"Syn_CmdExecTimeout", "90"},
        {"Syn_WaiteExecResult", "1"}, {"enablekeepalive", "0"},
    };
    for (const auto& [key, value] : values)
        ini->writeString(kGlobalSection, key, value);
    TGlobalSettings start;
    start.synprot = 1;
    start.Syn_CmdReportMode = 1;
    // synprot and the report mode come from the start record. Syn_CmdTimeout, Syn_CmdReadTimeout,
    // Syn_WaiteExecResult and enablekeepalive fill connectTimeout, readTimeout, waitReply and
    // keepAlive.
    const TSyncConfig c = ReadSyncConfig(ini.get(), start);
    EXPECT_EQ(c.synprot, 1);
    EXPECT_EQ(c.Syn_CmdReportMode, 1);
    EXPECT_EQ(c.tcp.connectTimeout, 700);
    EXPECT_EQ(c.tcp.readTimeout, 80);
    EXPECT_EQ(c.Syn_CmdExecTimeout, 90);
    EXPECT_TRUE(c.tcp.waitReply);
    EXPECT_FALSE(c.tcp.keepAlive);
    // Reading writes nothing (worker threads read these).
    EXPECT_FALSE(ini->valueExists(kGlobalSection, "SynRemoteDev"));

    // A null store gives the defaults: connect 500, read 50, exec 50, no reply wait.
    const TSyncConfig d = ReadSyncConfig(nullptr, TGlobalSettings{});
    EXPECT_TRUE(d.SynRemoteDev);
    EXPECT_EQ(d.Syn_SynDevMode, 1);
    EXPECT_EQ(d.tcp.connectTimeout, 500);
    EXPECT_EQ(d.tcp.readTimeout, 50);
    EXPECT_EQ(d.Syn_CmdExecTimeout, 50);
    EXPECT_FALSE(d.tcp.waitReply);
}

// The bridges reach the check through the installed hook.
TEST(SyncCheck, InstalledAsParamCheck)
{
    UdpSink sink;
    auto ini = makeIni();
    // The global store and settings are saved here and restored at the end, so later tests see
    // them unchanged.
    TIniFile* before = GConfigIni();
    SetGConfigIni(ini.get());
    const TGlobalSettings saved = GlobalSettings();
    GlobalSettings().synprot = 1;
    // RunParamCheck reaches SyncCheck only through the hook installed here; SetParamCheck(nullptr)
    // removes it again.
    InstallSyncCheck();
    TVSPInfo info = makeRecord(sink.port());
    RunParamCheck(info, sr_linechanged);
    EXPECT_EQ(sink.take().size(), 1);
    // 1234 baud has no index, so the hook marks the record and sends nothing.
    info.BaudRate = 1234;
    RunParamCheck(info, sr_linechanged);
    EXPECT_EQ(info.State, vs_notsupportlineparam);
    SetParamCheck(nullptr);
    GlobalSettings() = saved;
    SetGConfigIni(before);
}

// Commands of several ports at once: each completes, and each requester gets
// the outcome of its own command.
TEST(SyncCheck, ConcurrentCommandsEachComplete)
{
    CmdDevice device("ok");
    ASSERT_GT(device.port(), 0);
    auto ini = makeIni();
    // Each thread uses its own data port, so the device's commands can be told apart by their
    // third field.
    constexpr int kPorts = 6;
    std::vector<std::thread> threads;
    std::vector<int> states(kPorts, -1);
    for (int i = 0; i < kPorts; ++i) {
        threads.emplace_back([&, i] {
            TVSPInfo info = makeRecord(device.port());
            info.IPPort = 4001 + i;
            SendLineParams(ini.get(), tcpConfig(1, true), info);
            states[i] = info.State;
        });
    }
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < kPorts; ++i)
        EXPECT_EQ(states[i], vs_seriallineupdate) << i;
    ASSERT_TRUE(device.waitCommands(kPorts));
    QStringList ports;
    for (const QString& c : device.commands())
        ports << c.section(u';', 2, 2);
    // Sorted because the commands arrive in any order.
    ports.sort();
    EXPECT_EQ(ports, (QStringList{"4001", "4002", "4003", "4004", "4005", "4006"}));
}

// Another port's command finishing first must not end the wait of a requester
// whose own command is still queued behind it (it would report success).
TEST(SyncCheck, RequesterTakesItsOwnOutcome)
{
    CmdDevice device; // never answers
    ASSERT_GT(device.port(), 0);
    auto ini = makeIni();
    TSyncConfig config = tcpConfig(0, true);
    TVSPInfo other = makeRecord(device.port());
    // Report mode 0 returns at once, while its command is still waiting on the silent device.
    EXPECT_TRUE(SendLineParams(ini.get(), config, other)); // runs on without a wait
    config.Syn_CmdReportMode = 1;
    TVSPInfo info = makeRecord(device.port());
    // This requester waits for its own command, so it gets vs_cmdremotenotresponse rather than an
    // outcome meant for the other one.
    EXPECT_FALSE(SendLineParams(ini.get(), config, info));
    EXPECT_EQ(info.State, vs_cmdremotenotresponse);
    EXPECT_TRUE(device.waitCommands(2));
}

// A device that drops the connection before answering: the exchange is tried
// once more on a new connection, then the command port counts as unusable.
TEST(SendLineParams, DroppedExchangeIsRetriedOnce)
{
    // A bare listener that accepts, reads once and closes without answering.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::atomic<int> accepted{0};
    std::thread server([&] {
        int fd;
        while ((fd = ::accept(listener, nullptr, nullptr)) >= 0) {
            ++accepted;
            char buffer[64];
            // The read only lets the command arrive before the close; its result is not needed.
            [[maybe_unused]] ssize_t r = ::recv(fd, buffer, sizeof buffer, 0);
            ::close(fd);
        }
    });

    auto ini = makeIni();
    TVSPInfo info = makeRecord(ntohs(addr.sin_port));
    TSyncConfig config = tcpConfig(1, true);
    config.tcp.readTimeout = 5000; // the drop, not the time-out, ends each try
    EXPECT_FALSE(SendLineParams(ini.get(), config, info));
    EXPECT_EQ(info.State, vs_synportfalse);
    // Two connections: the first try and one retry.
    EXPECT_EQ(accepted.load(), 2);

    ::shutdown(listener, SHUT_RDWR);
    // The shutdown above makes accept fail, which ends the server loop so join can return.
    server.join();
    ::close(listener);
}
