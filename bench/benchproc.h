#pragma once

// Processes the benchmarks start and measure (header-only: each bench_*.cpp
// is its own program): a child with line-wise standard output, korvp
// --headless in a fresh folder, and the CPU time a process has used.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "bench/benchutil.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace bench
{

using Clock = std::chrono::steady_clock;

// CPU time of a process in microseconds; -1 when it cannot be read. Read
// to the nanosecond from each live thread's /proc/<pid>/task/<tid>/schedstat
// (threads that end between two readings are lost, which the bridges here
// never do while measured); where the kernel keeps no schedstat, from
// /proc/<pid>/stat, which counts in clock ticks (usually 10 ms).
inline double cpuMicros(qint64 pid)
{
    const QString taskDir = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList tids = QDir(taskDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    double ns = 0;
    bool precise = !tids.isEmpty();
    for (const QString& tid : tids) {
        QFile f(taskDir + '/' + tid + "/schedstat");
        if (!f.open(QIODevice::ReadOnly)) {
            precise = false;
            break;
        }
        bool ok = false;
        ns += double(f.readAll().split(' ').value(0).toLongLong(&ok));
        precise = precise && ok;
    }
    if (precise && ns > 0)
        return ns / 1000.0;

    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // Fields after the command name (which may hold spaces): state is 3.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = double(fields[11].toLongLong() + fields[12].toLongLong());
    return ticks * 1e6 / double(::sysconf(_SC_CLK_TCK));
}

// The CPU several processes used between start() and stop(), in microseconds.
class CpuMeter
{
public:
    explicit CpuMeter(QList<qint64> pids = {}) : m_pids(std::move(pids)) {}
    void setPids(QList<qint64> pids) { m_pids = std::move(pids); }
    void start() { m_before = total(); }
    double stop() const { return total() - m_before; }

private:
    double total() const
    {
        double sum = 0;
        for (const qint64 pid : m_pids)
            sum += std::max(0.0, cpuMicros(pid));
        return sum;
    }
    QList<qint64> m_pids;
    double m_before = 0;
};

// Polls done every 5 ms until it holds or timeoutMs passed.
template <typename Done> bool waitUntil(Done done, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A child whose standard output is read line by line (standard error goes
// to ours). With a log file its output goes there instead of a pipe, so a
// chatty child never stalls on a pipe nobody drains. The destructor stops it.
class Child
{
public:
    ~Child() { stop(); }
    bool start(const QString& program, const QStringList& args,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
               const QString& logFile = {})
    {
        m_log = logFile;
        m_logRead = 0;
        if (!m_log.isEmpty())
            m_p.setStandardOutputFile(m_log);
        m_p.setProcessEnvironment(env);
        m_p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_p.start(program, args);
        return m_p.waitForStarted(5000);
    }
    // The rest of the first unread line starting with text (prefix) or
    // containing it; null when the program ended or the time ran out first.
    QString waitLine(const QString& text, int timeoutMs = 20000, bool prefix = true)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            QByteArray raw;
            while (!(raw = nextLine()).isNull()) {
                const QString line = QString::fromUtf8(raw).trimmed();
                const qsizetype at = prefix ? (line.startsWith(text) ? 0 : -1) : line.indexOf(text);
                if (at >= 0)
                    return line.mid(at + text.size());
            }
            if (Clock::now() > deadline || m_p.state() == QProcess::NotRunning)
                return {};
            if (m_log.isEmpty())
                m_p.waitForReadyRead(100);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    bool waitContaining(const QString& text, int timeoutMs = 20000)
    {
        return !waitLine(text, timeoutMs, false).isNull();
    }
    // SIGTERM; seconds until it ended (-1: killed after 120 s).
    double stop()
    {
        if (m_p.state() == QProcess::NotRunning)
            return 0;
        const auto t0 = Clock::now();
        m_p.terminate();
        if (!m_p.waitForFinished(120000)) {
            m_p.kill();
            m_p.waitForFinished();
            return -1;
        }
        return std::chrono::duration<double>(Clock::now() - t0).count();
    }
    qint64 pid() const { return m_p.processId(); }
    bool running() const { return m_p.state() != QProcess::NotRunning; }

private:
    // The next complete line of output, null when none is there yet.
    QByteArray nextLine()
    {
        if (m_log.isEmpty())
            return m_p.canReadLine() ? m_p.readLine() : QByteArray();
        QFile f(m_log);
        if (!f.open(QIODevice::ReadOnly) || !f.seek(m_logRead))
            return {};
        const QByteArray line = f.readLine(1 << 20);
        if (!line.endsWith('\n'))
            return {};
        m_logRead += line.size();
        return line;
    }

    QProcess m_p;
    QString m_log;
    qint64 m_logRead = 0;
};

// korvp --headless in a fresh folder with ports COM1..COMn, each bridged to
// 127.0.0.1:<devicePort(i)> in Client or Server mode.
class Korvp
{
public:
    // active: Client ports connect at start (else when an application opens).
    bool start(const QString& binDir, const QByteArray& mode, int ports,
               const std::function<int(int)>& devicePort, bool active = true)
    {
        QFile ini(m_dir.filePath("KORV.INI"));
        if (!ini.open(QIODevice::WriteOnly))
            return false;
        QByteArray text = "[GlobalSet]\nGlobal_Language=English.ini\nRunMode=" + mode +
                          "\nAutoStartWithWindows=0\nendevscan=0\nSynRemoteDev=0\n[VSP]\n";
        for (int i = 1; i <= ports; ++i)
            text += "COM" + QByteArray::number(i) +
                    "=127.0.0.1:" + QByteArray::number(devicePort(i)) +
                    (active ? ";Active;" : ";InActive;") + mode + "\n";
        if (ini.write(text) != text.size())
            return false;
        ini.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KORV_HOME", m_dir.path());
        env.insert("KORV_PORT_DIR", m_dir.filePath("ports"));
        env.insert("KORV_AUTOSTART_DIR", m_dir.filePath("autostart"));
        return m_child.start(binDir + "/korvp", {"--headless"}, env, m_dir.filePath("korvp.log")) &&
               m_child.waitContaining(" - running: ", 300000) &&
               waitUntil([&] { return QFileInfo::exists(link(ports)); }, 300000);
    }
    QString link(int port) const { return m_dir.filePath(QStringLiteral("ports/COM%1").arg(port)); }
    Child& child() { return m_child; }
    qint64 pid() const { return m_child.pid(); }

private:
    QTemporaryDir m_dir;
    Child m_child;
};

// Reads exactly n bytes, waiting at most timeoutMs for each piece; false on
// error, end or time out.
inline bool readWithin(int fd, char* buffer, int n, int timeoutMs)
{
    int got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        const ssize_t r = ::read(fd, buffer + got, size_t(n - got));
        if (r <= 0)
            return false;
        got += int(r);
    }
    return true;
}

// Reads bytes bytes of devsim's source pattern (byte i is i * 31 + 7) from
// fd; false when fd is -1, 10 s pass without data, or a byte is wrong.
// firstByte is set when the first data arrives.
inline bool readSourcePattern(int fd, long long bytes, Clock::time_point& firstByte)
{
    if (fd < 0)
        return false;
    std::vector<char> buffer(65536);
    long long got = 0;
    while (got < bytes) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            return false;
        const ssize_t r = ::read(fd, buffer.data(), buffer.size());
        if (r <= 0)
            return false;
        if (got == 0)
            firstByte = Clock::now();
        for (ssize_t i = 0; i < r; ++i) {
            if (buffer[size_t(i)] != char((got + i) * 31 + 7))
                return false;
        }
        got += r;
    }
    return true;
}

// A devsim korv-device; port is its TCP port once started.
struct Device {
    Child child;
    int port = 0;
    bool start(const QString& binDir, const QStringList& args)
    {
        if (!child.start(binDir + "/devsim", QStringList{"korv-device"} + args))
            return false;
        port = child.waitLine("ready ").toInt();
        return port > 0;
    }
};

// A bridge under test: korvp (ports COM1..COMn) or a one-port program.
class Bridge
{
public:
    virtual ~Bridge() = default;
    virtual bool start(int devicePort, int ports, bool active) = 0;
    virtual QString link(int index) const = 0;
    virtual qint64 pid() const = 0;
};

// korvp --headless in Client mode, every port to the one device.
class KorvpBridge : public Bridge
{
public:
    explicit KorvpBridge(QString binDir) : m_bin(std::move(binDir)) {}
    bool start(int devicePort, int ports, bool active) override
    {
        return m_korvp.start(
            m_bin, "Client", ports, [&](int) { return devicePort; }, active);
    }
    QString link(int index) const override { return m_korvp.link(index + 1); }
    qint64 pid() const override { return m_korvp.pid(); }

private:
    QString m_bin;
    Korvp m_korvp;
};

// A one-port bridge program: its arguments come from the link it is to
// create and the device's port.
class ProgramBridge : public Bridge
{
public:
    using Arguments = std::function<QStringList(const QString& link, int devicePort)>;
    ProgramBridge(QString program, Arguments arguments)
        : m_program(std::move(program)), m_arguments(std::move(arguments))
    {
    }
    bool start(int devicePort, int, bool) override
    {
        return m_child.start(m_program, m_arguments(link(0), devicePort)) &&
               waitUntil([&] { return QFileInfo::exists(link(0)); }, 20000);
    }
    QString link(int) const override { return m_dir.filePath("pty"); }
    qint64 pid() const override { return m_child.pid(); }

private:
    QString m_program;
    Arguments m_arguments;
    QTemporaryDir m_dir;
    Child m_child;
};

// The options of the bridge benchmarks (bench_client, bench_redirector).
struct BridgeRunOptions {
    int rounds = 0;
    int repeat = 3;
    long long mib = 64;
    QStringList parts{"rtt", "up", "down"};
};

// Reads --rounds, --repeat, --mib and --only into options (whose values are
// the defaults); false, with the usage on standard error, on anything else.
inline bool parseBridgeRunOptions(const QStringList& args, const char* program,
                                  BridgeRunOptions& options)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == "--rounds" && i + 1 < args.size())
            options.rounds = std::max(1, args[++i].toInt());
        else if (a == "--repeat" && i + 1 < args.size())
            options.repeat = std::max(1, args[++i].toInt());
        else if (a == "--mib" && i + 1 < args.size())
            options.mib = std::max(1LL, args[++i].toLongLong());
        else if (a == "--only" && i + 1 < args.size())
            options.parts = args[++i].split(',');
        else {
            std::fprintf(stderr,
                         "usage: %s [--rounds N] [--repeat N] [--mib N] [--only rtt,up,down]\n",
                         program);
            return false;
        }
    }
    return true;
}

// bench_pollbridge: the floor a one-thread poll() bridge reaches here.
inline std::unique_ptr<Bridge> makePollBridge(const QString& binDir)
{
    return std::make_unique<ProgramBridge>(binDir + "/bench_pollbridge",
                                           [](const QString& link, int port) {
                                               return QStringList{link, QString::number(port)};
                                           });
}

// socat between a raw pty and the device; tcpOptions follow its tcp address
// (as ",nodelay").
inline std::unique_ptr<Bridge> makeSocatBridge(const QString& tcpOptions = {})
{
    return std::make_unique<ProgramBridge>("socat", [tcpOptions](const QString& link, int port) {
        return QStringList{QStringLiteral("pty,link=%1,raw,echo=0").arg(link),
                           QStringLiteral("tcp:127.0.0.1:%1").arg(port) + tcpOptions};
    });
}

// Round-trip figures of one bridge: microseconds, and the bridge's CPU
// microseconds per round trip.
struct TripFigures {
    double median = 0;
    double p99 = 0;
    double cpuPerTrip = 0;
};

// The bridges makeBridge makes of kinds side by side, one echo device each;
// 100 warm-up rounds, then rounds measured round trips of 8 bytes (varied per
// round, the echo compared). The rounds alternate between the bridges (and
// which goes first), so load from elsewhere on the machine falls on all
// alike. Empty (and a line on standard output) when one could not start or
// lost or changed bytes.
inline std::vector<TripFigures>
measureRoundTrips(const QString& binDir, const QStringList& kinds, int rounds,
                  const std::function<std::unique_ptr<Bridge>(const QString&)>& makeBridge)
{
    const int count = int(kinds.size());
    std::vector<Device> devices(static_cast<size_t>(count));
    std::vector<std::unique_ptr<Bridge>> bridges;
    std::vector<int> fds(size_t(count), -1);
    const auto closeAll = [&] {
        for (const int fd : fds) {
            if (fd >= 0)
                ::close(fd);
        }
    };
    for (int k = 0; k < count; ++k) {
        bridges.push_back(makeBridge(kinds[k]));
        if (!devices[size_t(k)].start(binDir, {}) ||
            !bridges.back()->start(devices[size_t(k)].port, 1, true) ||
            (fds[size_t(k)] = openRawTty(bridges.back()->link(0))) < 0) {
            std::printf("%-6s round trip: could not start\n", qPrintable(kinds[k]));
            closeAll();
            return {};
        }
    }
    std::vector<CpuMeter> cpu;
    for (const auto& bridge : bridges)
        cpu.emplace_back(QList<qint64>{bridge->pid()});
    char out[8];
    char in[8];
    std::vector<std::vector<double>> us(static_cast<size_t>(count));
    for (int i = -100; i < rounds; ++i) {
        if (i == 0) {
            for (CpuMeter& m : cpu)
                m.start();
        }
        for (int b = 0; b < 8; ++b)
            out[b] = char(i * 8 + b);
        for (int j = 0; j < count; ++j) {
            const int k = (i + j + 100 * count) % count;
            const auto t0 = Clock::now();
            if (::write(fds[size_t(k)], out, 8) != 8 || !readWithin(fds[size_t(k)], in, 8, 5000) ||
                std::memcmp(in, out, 8) != 0) {
                std::printf("%-6s round trip: lost or changed bytes at round %d\n",
                            qPrintable(kinds[k]), i);
                closeAll();
                return {};
            }
            if (i >= 0)
                us[size_t(k)].push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
    }
    std::vector<double> cpuUs;
    for (const CpuMeter& m : cpu)
        cpuUs.push_back(m.stop());
    closeAll();
    std::vector<TripFigures> figures;
    for (size_t k = 0; k < us.size(); ++k) {
        std::vector<double>& v = us[k];
        std::sort(v.begin(), v.end());
        figures.push_back({v[v.size() / 2], v[size_t(double(v.size()) * 0.99)], cpuUs[k] / rounds});
    }
    return figures;
}

} // namespace bench
