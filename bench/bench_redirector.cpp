// Redirector benchmark: Brantel_VSP (client role, run as a process with
// QT_QPA_PLATFORM=offscreen) side by side with korvp --headless in Client
// mode and socat (pty,link=...,raw,echo=0 <-> tcp:), each bridging one port
// to its own devsim korv-device on 127.0.0.1, measured the same way as
// bench_client:
//
//   round trip   8 bytes written to the port, echoed by the device, read back;
//                median and 99th percentile over --rounds round trips, the
//                bridges taking turns
//   throughput   --mib MiB application -> device and device -> application,
//                the bridges taking turns
// Each is run --repeat times with fresh processes (default 3).
//
// Run inside scripts/sandbox.sh (Brantel_VSP broadcasts a device search at
// start); scripts/bench.sh runs it.

#include "bench/benchutil.h"
#include "platform/os/openfilelimit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

namespace
{

using bench::middle;
using Clock = std::chrono::steady_clock;

QString g_bin;

// A child whose standard output is read line by line.
class Child
{
public:
    ~Child() { stop(); }
    bool start(const QString& program, const QStringList& args,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
    {
        m_p.setProcessEnvironment(env);
        m_p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_p.start(program, args);
        return m_p.waitForStarted(5000);
    }
    // The rest of the first line starting with prefix (after earlier matches).
    QString waitLine(const QString& prefix, int timeoutMs = 20000)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            while (m_p.canReadLine()) {
                const QString line = QString::fromUtf8(m_p.readLine()).trimmed();
                if (line.startsWith(prefix))
                    return line.mid(prefix.size());
            }
            if (Clock::now() > deadline || m_p.state() == QProcess::NotRunning)
                return {};
            m_p.waitForReadyRead(100);
        }
    }
    void stop()
    {
        if (m_p.state() == QProcess::NotRunning)
            return;
        m_p.terminate();
        if (!m_p.waitForFinished(20000)) {
            m_p.kill();
            m_p.waitForFinished();
        }
    }
    qint64 pid() const { return m_p.processId(); }

private:
    QProcess m_p;
};

int openRaw(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return -1;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

bool waitForFile(const QString& path, int timeoutMs = 20000)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!QFileInfo::exists(path)) {
        if (Clock::now() > deadline)
            return false;
        QThread::msleep(5);
    }
    return true;
}

// A bridge under test: korvp (ports COM1..COMn) or socat (one port).
class Bridge
{
public:
    virtual ~Bridge() = default;
    virtual bool start(int devicePort, int ports, bool active) = 0;
    virtual QString link(int index) const = 0;
    virtual qint64 pid() const = 0;
};

class KorvpBridge : public Bridge
{
public:
    bool start(int devicePort, int ports, bool active) override
    {
        QFile ini(m_dir.filePath("KORV.INI"));
        if (!ini.open(QIODevice::WriteOnly))
            return false;
        QByteArray text = "[GlobalSet]\nGlobal_Language=English.ini\nRunMode=Client\n"
                          "AutoStartWithWindows=0\nendevscan=0\nSynRemoteDev=0\n[VSP]\n";
        for (int i = 1; i <= ports; ++i)
            text += "COM" + QByteArray::number(i) + "=127.0.0.1:" + QByteArray::number(devicePort) +
                    (active ? ";Active" : ";InActive") + ";Client\n";
        ini.write(text);
        ini.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KORV_HOME", m_dir.path());
        env.insert("KORV_PORT_DIR", m_dir.filePath("ports"));
        env.insert("KORV_AUTOSTART_DIR", m_dir.filePath("autostart"));
        QFile::remove(m_dir.filePath("ports"));
        if (!m_child.start(g_bin + "/korvp", {"--headless"}, env))
            return false;
        return !m_child.waitLine("", 180000).isNull() && waitForFile(link(ports - 1), 180000);
    }
    QString link(int index) const override
    {
        return m_dir.filePath(QStringLiteral("ports/COM%1").arg(index + 1));
    }
    qint64 pid() const override { return m_child.pid(); }

private:
    QTemporaryDir m_dir;
    Child m_child;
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
        return m_child.start(m_program, m_arguments(link(0), devicePort)) && waitForFile(link(0));
    }
    QString link(int) const override { return m_dir.filePath("pty"); }
    qint64 pid() const override { return m_child.pid(); }

private:
    QString m_program;
    Arguments m_arguments;
    QTemporaryDir m_dir;
    Child m_child;
};

// Brantel_VSP with its command line: client role to the device, the port
// COM5 created at start, every other box unchecked (no NVT, no ping), its
// settings, runtime and port folders in a private directory.
class VspBridge : public Bridge
{
public:
    bool start(int devicePort, int, bool) override
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("KORV_PORT_DIR", m_dir.filePath("ports"));
        env.insert("KORV_AUTOSTART_DIR", m_dir.filePath("autostart"));
        env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
        env.insert("XDG_STATE_HOME", m_dir.filePath("state"));
        env.insert("XDG_RUNTIME_DIR", m_dir.path());
        env.insert("HOME", m_dir.path());
        if (!m_child.start(g_bin + "/Brantel_VSP",
                           {QStringLiteral("-i127.0.0.1:%1").arg(devicePort), "-c5", "-P1", "-L0"},
                           env))
            return false;
        return waitForFile(link(0), 60000);
    }
    QString link(int) const override { return m_dir.filePath("ports/COM5"); }
    qint64 pid() const override { return m_child.pid(); }

private:
    QTemporaryDir m_dir;
    Child m_child;
};

std::unique_ptr<Bridge> makeBridge(const QString& kind)
{
    if (kind == "vsp")
        return std::make_unique<VspBridge>();
    if (kind == "korvp")
        return std::make_unique<KorvpBridge>();
    if (kind == "poll") {
        // bench_pollbridge: the floor a one-thread poll() bridge reaches here.
        return std::make_unique<ProgramBridge>(g_bin + "/bench_pollbridge",
                                               [](const QString& link, int port) {
                                                   return QStringList{link, QString::number(port)};
                                               });
    }
    return std::make_unique<ProgramBridge>("socat", [](const QString& link, int port) {
        return QStringList{QStringLiteral("pty,link=%1,raw,echo=0").arg(link),
                           QStringLiteral("tcp:127.0.0.1:%1").arg(port)};
    });
}

struct Device {
    Child child;
    int port = 0;
    bool start(const QStringList& args)
    {
        if (!child.start(g_bin + "/devsim", QStringList{"korv-device"} + args))
            return false;
        port = child.waitLine("ready ").toInt();
        return port > 0;
    }
};

bool readExactly(int fd, char* buffer, int n, int timeoutMs)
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

struct Figures {
    double median = 0;
    double p99 = 0;
};

// The bridges side by side, one echo device each; the rounds alternate
// between them (and which goes first), so load from elsewhere on the machine
// falls on all alike. Empty when one could not start or lost bytes.
std::vector<Figures> roundTrips(const QStringList& kinds, int rounds)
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
        if (!devices[size_t(k)].start({}) ||
            !bridges.back()->start(devices[size_t(k)].port, 1, true) ||
            (fds[size_t(k)] = openRaw(bridges.back()->link(0))) < 0) {
            std::printf("%-6s round trip: could not start\n", qPrintable(kinds[k]));
            closeAll();
            return {};
        }
    }
    const char out[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    char in[8];
    std::vector<std::vector<double>> us(static_cast<size_t>(count));
    for (int i = -100; i < rounds; ++i) {
        for (int j = 0; j < count; ++j) {
            const int k = (i + j + 100 * count) % count;
            const auto t0 = Clock::now();
            if (::write(fds[size_t(k)], out, 8) != 8 || !readExactly(fds[size_t(k)], in, 8, 5000)) {
                std::printf("%-6s round trip: lost bytes at round %d\n", qPrintable(kinds[k]), i);
                closeAll();
                return {};
            }
            if (i >= 0)
                us[size_t(k)].push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
    }
    closeAll();
    std::vector<Figures> figures;
    for (auto& v : us) {
        std::sort(v.begin(), v.end());
        figures.push_back({v[v.size() / 2], v[size_t(double(v.size()) * 0.99)]});
    }
    return figures;
}

// repeat runs with fresh processes (this machine swings between runs);
// each run's figures, then per bridge the middle run's median and p99.
void roundTripRuns(int rounds, int repeat)
{
    const QStringList kinds{"vsp", "korvp", "socat"};
    std::vector<std::vector<double>> medians(size_t(kinds.size())), p99s(size_t(kinds.size()));
    for (int r = 0; r < repeat; ++r) {
        const std::vector<Figures> figures = roundTrips(kinds, rounds);
        if (figures.empty())
            return;
        for (int k = 0; k < kinds.size(); ++k) {
            std::printf("run %d %-6s round trip 8 bytes x %d: median %7.1f us  p99 %7.1f us\n",
                        r + 1, qPrintable(kinds[k]), rounds, figures[size_t(k)].median,
                        figures[size_t(k)].p99);
            medians[size_t(k)].push_back(figures[size_t(k)].median);
            p99s[size_t(k)].push_back(figures[size_t(k)].p99);
        }
        std::fflush(stdout);
    }
    for (int k = 0; k < kinds.size(); ++k)
        std::printf("%-6s round trip, middle of %d runs: median %7.1f us  p99 %7.1f us\n",
                    qPrintable(kinds[k]), repeat, middle(medians[size_t(k)]),
                    middle(p99s[size_t(k)]));
}

double throughputUp(const QString& kind, long long bytes)
{
    Device device;
    auto bridge = makeBridge(kind);
    if (!device.start({"--mode", "sink", "--report-bytes", QString::number(bytes)}) ||
        !bridge->start(device.port, 1, true)) {
        std::printf("%-6s app->device: could not start\n", qPrintable(kind));
        return 0;
    }
    const int fd = openRaw(bridge->link(0));
    std::vector<char> block(65536, 'u');
    const auto t0 = Clock::now();
    long long sent = 0;
    while (sent < bytes) {
        const ssize_t w =
            ::write(fd, block.data(), size_t(std::min<long long>(block.size(), bytes - sent)));
        if (w <= 0)
            break;
        sent += w;
    }
    const bool done = !device.child.waitLine("received ", 120000).isEmpty();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    ::close(fd);
    if (!done)
        std::printf("%-6s app->device %lld MiB: INCOMPLETE\n", qPrintable(kind), bytes >> 20);
    return done ? bytes / s / 1e6 : 0;
}

double throughputDown(const QString& kind, long long bytes)
{
    Device device;
    auto bridge = makeBridge(kind);
    // korvp connects when the application opens the (InActive) port, so the
    // device's data is not dropped before anybody holds the port.
    if (!device.start({"--mode", "source", "--source-bytes", QString::number(bytes)}) ||
        !bridge->start(device.port, 1, false)) {
        std::printf("%-6s device->app: could not start\n", qPrintable(kind));
        return 0;
    }
    const auto t0 = Clock::now();
    const int fd = openRaw(bridge->link(0));
    std::vector<char> buffer(65536);
    long long got = 0;
    bool ok = true;
    while (got < bytes) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) {
            ok = false;
            break;
        }
        const ssize_t r = ::read(fd, buffer.data(), buffer.size());
        if (r <= 0) {
            ok = false;
            break;
        }
        for (ssize_t i = 0; i < r; ++i) {
            if (buffer[size_t(i)] != char((got + i) * 31 + 7)) {
                ok = false;
                break;
            }
        }
        got += r;
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    ::close(fd);
    if (!ok)
        std::printf("%-6s device->app %lld MiB: BROKEN\n", qPrintable(kind), bytes >> 20);
    return ok ? got / s / 1e6 : 0;
}

// repeat runs per direction, the bridges taking turns (and which goes
// first); each run's figure, then the middle run's.
void throughputRuns(const QStringList& parts, long long bytes, int repeat)
{
    const QStringList kinds{"vsp", "korvp", "socat"};
    const int count = int(kinds.size());
    for (const QString& dir : {QStringLiteral("up"), QStringLiteral("down")}) {
        if (!parts.contains(dir))
            continue;
        const char* label = dir == "up" ? "app->device" : "device->app";
        std::vector<double> rates[3];
        for (int r = 0; r < repeat; ++r) {
            for (int j = 0; j < count; ++j) {
                const int k = (r + j) % count;
                const double rate =
                    dir == "up" ? throughputUp(kinds[k], bytes) : throughputDown(kinds[k], bytes);
                std::printf("run %d %-6s %s %lld MiB: %7.1f MB/s\n", r + 1, qPrintable(kinds[k]),
                            label, bytes >> 20, rate);
                rates[k].push_back(rate);
            }
        }
        for (int k = 0; k < count; ++k)
            std::printf("%-6s %s %lld MiB, middle of %d runs: %7.1f MB/s\n", qPrintable(kinds[k]),
                        label, bytes >> 20, repeat, middle(rates[k]));
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    g_bin = QCoreApplication::applicationDirPath();
    int rounds = 2000;
    int repeat = 3;
    long long mib = 64;
    QStringList parts{"rtt", "up", "down"};
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == "--rounds" && i + 1 < args.size())
            rounds = std::max(1, args[++i].toInt());
        else if (a == "--repeat" && i + 1 < args.size())
            repeat = std::max(1, args[++i].toInt());
        else if (a == "--mib" && i + 1 < args.size())
            mib = std::max(1LL, args[++i].toLongLong());
        else if (a == "--only" && i + 1 < args.size())
            parts = args[++i].split(',');
        else {
            std::fprintf(stderr, "usage: bench_redirector [--rounds N] [--repeat N] [--mib N] "
                                 "[--only rtt,up,down]\n");
            return 2;
        }
    }
    korv::raiseOpenFileLimit();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    if (parts.contains("rtt"))
        roundTripRuns(rounds, repeat);
    throughputRuns(parts, mib << 20, repeat);
    return 0;
}
