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

using bench::Bridge;
using bench::Device;

int openRaw(const QString& path)
{
    return bench::openRawTty(path);
}

std::unique_ptr<Bridge> makeBridge(const QString& kind)
{
    if (kind == "korvp")
        return std::make_unique<bench::KorvpBridge>(g_bin);
    if (kind == "poll")
        return bench::makePollBridge(g_bin);
    return bench::makeSocatBridge(QStringLiteral(",nodelay"));
}

std::vector<bench::TripFigures> roundTrips(const QStringList& kinds, int rounds)
{
    return bench::measureRoundTrips(g_bin, kinds, rounds, makeBridge);
}

// repeat runs with fresh processes (this machine swings between runs);
// each run's figures, then per bridge the middle run's median and p99.
void roundTripRuns(int rounds, int repeat)
{
    const QStringList kinds{"korvp", "socat", "poll"};
    std::vector<std::vector<double>> medians(size_t(kinds.size())), p99s(size_t(kinds.size())),
        cpus(size_t(kinds.size()));
    for (int r = 0; r < repeat; ++r) {
        const std::vector<bench::TripFigures> figures = roundTrips(kinds, rounds);
        if (figures.empty())
            return;
        for (int k = 0; k < kinds.size(); ++k) {
            const bench::TripFigures& f = figures[size_t(k)];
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
    if (!device.start(g_bin, {"--mode", "sink", "--report-bytes", QString::number(bytes)}) ||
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
    if (!device.start(g_bin, {"--mode", "source", "--source-bytes", QString::number(bytes)}) ||
        !bridge->start(device.port, 1, false)) {
        std::printf("%-6s device->app: could not start\n", qPrintable(kind));
        return {};
    }
    bench::CpuMeter cpu({bridge->pid()});
    cpu.start();
    const int fd = openRaw(bridge->link(0));
    Clock::time_point t0;
    const bool ok = bench::readSourcePattern(fd, bytes, t0);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpuUs = cpu.stop();
    if (fd >= 0)
        ::close(fd);
    if (!ok) {
        std::printf("%-6s device->app %lld MiB: BROKEN\n", qPrintable(kind), bytes >> 20);
        return {};
    }
    return {bytes / s / 1e6, cpuUs / (bytes / 1e6)};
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
    bench::BridgeRunOptions options;
    options.rounds = 10000;
    if (!bench::parseBridgeRunOptions(app.arguments().mid(1), "bench_client", options))
        return 2;
    korv::raiseOpenFileLimit();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    if (options.parts.contains("rtt"))
        roundTripRuns(options.rounds, options.repeat);
    throughputRuns(options.parts, options.mib << 20, options.repeat);
    return 0;
}
