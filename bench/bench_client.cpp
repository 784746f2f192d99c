// Client-mode benchmark: korvp --headless side by side with socat
// (pty,link=...,raw,echo=0 <-> tcp:...,nodelay) and bench_pollbridge (one
// thread, one poll(): the floor), each bridging to its own devsim
// korv-device on 127.0.0.1. Every bridge is a process of its own, measured
// the same way; beside each figure the CPU time the bridge process used
// (all its threads, /proc/<pid>/stat before and after).
//
//   round trip   8 bytes written to the port, echoed by the device, read back
//                and compared; 100 warm-up rounds, then median and 99th
//                percentile over --rounds round trips, the bridges taking
//                turns; CPU microseconds per round trip
//   throughput   --mib MiB application -> device (timed from the first byte
//                written to the device's report of the last) and device ->
//                application (timed from the first byte the application
//                reads to the last, pattern checked); CPU microseconds per MB
// Each is run --repeat times with fresh processes (default 3).
//
// Many idle ports are measured by bench_idle.
//
// Run inside scripts/sandbox.sh; scripts/bench.sh runs it pinned and unpinned.

#include "bench/benchproc.h"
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
#include <cstring>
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
using Clock = bench::Clock;

QString g_bin;

using bench::Child;

int openRaw(const QString& path)
{
    return bench::openRawTty(path);
}

bool waitForFile(const QString& path, int timeoutMs = 20000)
{
    return bench::waitUntil([&] { return QFileInfo::exists(path); }, timeoutMs);
}

// A bridge under test: korvp (ports COM1..COMn) or a one-port program.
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
        return m_korvp.start(
            g_bin, "Client", ports, [&](int) { return devicePort; }, active);
    }
    QString link(int index) const override { return m_korvp.link(index + 1); }
    qint64 pid() const override { return m_korvp.pid(); }

private:
    bench::Korvp m_korvp;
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

std::unique_ptr<Bridge> makeBridge(const QString& kind)
{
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
                           QStringLiteral("tcp:127.0.0.1:%1,nodelay").arg(port)};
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
    double cpuPerTrip = 0; // bridge CPU microseconds per round trip
};

// The bridges side by side, one echo device each; the rounds alternate
// between them (and which goes first), so load from elsewhere on the machine
// falls on all alike. Empty when one could not start or lost or changed bytes.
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
    std::vector<bench::CpuMeter> cpu;
    for (const auto& bridge : bridges)
        cpu.emplace_back(QList<qint64>{bridge->pid()});
    char out[8];
    char in[8];
    std::vector<std::vector<double>> us(static_cast<size_t>(count));
    for (int i = -100; i < rounds; ++i) {
        if (i == 0) {
            for (bench::CpuMeter& m : cpu)
                m.start();
        }
        for (int b = 0; b < 8; ++b)
            out[b] = char(i * 8 + b);
        for (int j = 0; j < count; ++j) {
            const int k = (i + j + 100 * count) % count;
            const auto t0 = Clock::now();
            if (::write(fds[size_t(k)], out, 8) != 8 || !readExactly(fds[size_t(k)], in, 8, 5000) ||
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
    for (const bench::CpuMeter& m : cpu)
        cpuUs.push_back(m.stop());
    closeAll();
    std::vector<Figures> figures;
    for (size_t k = 0; k < us.size(); ++k) {
        std::vector<double>& v = us[k];
        std::sort(v.begin(), v.end());
        figures.push_back({v[v.size() / 2], v[size_t(double(v.size()) * 0.99)], cpuUs[k] / rounds});
    }
    return figures;
}

// repeat runs with fresh processes (this machine swings between runs);
// each run's figures, then per bridge the middle run's median and p99.
void roundTripRuns(int rounds, int repeat)
{
    const QStringList kinds{"korvp", "socat", "poll"};
    std::vector<std::vector<double>> medians(size_t(kinds.size())), p99s(size_t(kinds.size())),
        cpus(size_t(kinds.size()));
    for (int r = 0; r < repeat; ++r) {
        const std::vector<Figures> figures = roundTrips(kinds, rounds);
        if (figures.empty())
            return;
        for (int k = 0; k < kinds.size(); ++k) {
            const Figures& f = figures[size_t(k)];
            std::printf("run %d %-6s round trip 8 bytes x %d: median %7.1f us  p99 %7.1f us  "
                        "CPU %6.1f us/trip\n",
                        r + 1, qPrintable(kinds[k]), rounds, f.median, f.p99, f.cpuPerTrip);
            medians[size_t(k)].push_back(f.median);
            p99s[size_t(k)].push_back(f.p99);
            cpus[size_t(k)].push_back(f.cpuPerTrip);
        }
        std::fflush(stdout);
    }
    for (int k = 0; k < kinds.size(); ++k)
        std::printf("%-6s round trip, middle of %d runs: median %7.1f us  p99 %7.1f us  "
                    "CPU %6.1f us/trip\n",
                    qPrintable(kinds[k]), repeat, middle(medians[size_t(k)]),
                    middle(p99s[size_t(k)]), middle(cpus[size_t(k)]));
}

// MB/s and the bridge's CPU microseconds per MB; 0 when it failed.
struct Rate {
    double mbps = 0;
    double cpuPerMB = 0;
};

Rate throughputUp(const QString& kind, long long bytes)
{
    Device device;
    auto bridge = makeBridge(kind);
    if (!device.start({"--mode", "sink", "--report-bytes", QString::number(bytes)}) ||
        !bridge->start(device.port, 1, true)) {
        std::printf("%-6s app->device: could not start\n", qPrintable(kind));
        return {};
    }
    const int fd = openRaw(bridge->link(0));
    std::vector<char> block(65536, 'u');
    bench::CpuMeter cpu({bridge->pid()});
    cpu.start();
    const auto t0 = Clock::now();
    long long sent = 0;
    while (sent < bytes && bench::writeAll(fd, block.data(),
                                           size_t(std::min<long long>(
                                               static_cast<long long>(block.size()), bytes - sent)),
                                           10000))
        sent += std::min<long long>(static_cast<long long>(block.size()), bytes - sent);
    const bool done = sent == bytes && !device.child.waitLine("received ", 120000).isEmpty();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpuUs = cpu.stop();
    ::close(fd);
    if (!done) {
        std::printf("%-6s app->device %lld MiB: INCOMPLETE\n", qPrintable(kind), bytes >> 20);
        return {};
    }
    return {bytes / s / 1e6, cpuUs / (bytes / 1e6)};
}

Rate throughputDown(const QString& kind, long long bytes)
{
    Device device;
    auto bridge = makeBridge(kind);
    // korvp connects when the application opens the (InActive) port, so the
    // device's data is not dropped before anybody holds the port; socat and
    // the floor bridge are connected from the start. Timing starts with the
    // first byte the application reads, for all alike.
    if (!device.start({"--mode", "source", "--source-bytes", QString::number(bytes)}) ||
        !bridge->start(device.port, 1, false)) {
        std::printf("%-6s device->app: could not start\n", qPrintable(kind));
        return {};
    }
    bench::CpuMeter cpu({bridge->pid()});
    cpu.start();
    const int fd = openRaw(bridge->link(0));
    std::vector<char> buffer(65536);
    long long got = 0;
    bool ok = fd >= 0;
    Clock::time_point t0;
    while (ok && got < bytes) {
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
        if (got == 0)
            t0 = Clock::now();
        for (ssize_t i = 0; i < r; ++i) {
            if (buffer[size_t(i)] != char((got + i) * 31 + 7)) {
                ok = false;
                break;
            }
        }
        got += r;
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpuUs = cpu.stop();
    if (fd >= 0)
        ::close(fd);
    if (!ok) {
        std::printf("%-6s device->app %lld MiB: BROKEN\n", qPrintable(kind), bytes >> 20);
        return {};
    }
    return {got / s / 1e6, cpuUs / (bytes / 1e6)};
}

// repeat runs per direction, the bridges taking turns (and which goes
// first); each run's figure, then the middle run's.
void throughputRuns(const QStringList& parts, long long bytes, int repeat)
{
    const QStringList kinds{"korvp", "socat", "poll"};
    const size_t n = size_t(kinds.size());
    for (const QString& dir : {QStringLiteral("up"), QStringLiteral("down")}) {
        if (!parts.contains(dir))
            continue;
        const char* label = dir == "up" ? "app->device" : "device->app";
        std::vector<std::vector<double>> rates(n), cpus(n);
        for (int r = 0; r < repeat; ++r) {
            for (size_t j = 0; j < n; ++j) {
                const size_t k = (size_t(r) + j) % n;
                const Rate rate = dir == "up" ? throughputUp(kinds[int(k)], bytes)
                                              : throughputDown(kinds[int(k)], bytes);
                std::printf("run %d %-6s %s %lld MiB: %7.1f MB/s  CPU %7.1f us/MB\n", r + 1,
                            qPrintable(kinds[int(k)]), label, bytes >> 20, rate.mbps,
                            rate.cpuPerMB);
                rates[k].push_back(rate.mbps);
                cpus[k].push_back(rate.cpuPerMB);
            }
        }
        for (size_t k = 0; k < n; ++k)
            std::printf("%-6s %s %lld MiB, middle of %d runs: %7.1f MB/s  CPU %7.1f us/MB\n",
                        qPrintable(kinds[int(k)]), label, bytes >> 20, repeat, middle(rates[k]),
                        middle(cpus[k]));
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    g_bin = QCoreApplication::applicationDirPath();
    int rounds = 10000;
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
            std::fprintf(stderr, "usage: bench_client [--rounds N] [--repeat N] [--mib N] "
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
