#pragma once

// The repeated runs bench_client and bench_redirector share: round trips and
// throughput of the bridges a factory makes, each run's figure with the
// bridge's CPU, then the middle run's.

#include "bench/benchproc.h"
#include "bench/benchutil.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <unistd.h>

namespace bench
{

using BridgeFactory = std::function<std::unique_ptr<Bridge>(const QString&)>;

// repeat runs with fresh processes (this machine swings between runs);
// each run's figures, then per bridge the middle run's median and p99.
inline void roundTripRuns(const QString& binDir, const QStringList& kinds, int rounds, int repeat,
                          const BridgeFactory& makeBridge)
{
    const size_t n = size_t(kinds.size());
    std::vector<std::vector<double>> medians(n), p99s(n), cpus(n);
    for (int r = 0; r < repeat; ++r) {
        const std::vector<TripFigures> figures =
            measureRoundTrips(binDir, kinds, rounds, makeBridge);
        if (figures.empty())
            return;
        for (size_t k = 0; k < n; ++k) {
            const TripFigures& f = figures[k];
            std::printf("run %d %-6s round trip 8 bytes x %d: median %7.1f us  p99 %7.1f us  "
                        "CPU %6.1f us/trip\n",
                        r + 1, qPrintable(kinds[int(k)]), rounds, f.median, f.p99, f.cpuPerTrip);
            medians[k].push_back(f.median);
            p99s[k].push_back(f.p99);
            cpus[k].push_back(f.cpuPerTrip);
        }
        std::fflush(stdout);
    }
    for (size_t k = 0; k < n; ++k)
        std::printf("%-6s round trip, middle of %d runs: median %7.1f us  p99 %7.1f us  "
                    "CPU %6.1f us/trip\n",
                    qPrintable(kinds[int(k)]), repeat, middle(medians[k]), middle(p99s[k]),
                    middle(cpus[k]));
}

// MB/s and the bridge's CPU microseconds per MB; 0 when it failed.
struct Rate {
    double mbps = 0;
    double cpuPerMB = 0;
};

// Application -> device, timed from the first byte written to the device's
// report of the last.
inline Rate throughputUp(const QString& binDir, const QString& kind, long long bytes,
                         const BridgeFactory& makeBridge)
{
    Device device;
    auto bridge = makeBridge(kind);
    if (!device.start(binDir, {"--mode", "sink", "--report-bytes", QString::number(bytes)}) ||
        !bridge->start(device.port, 1, true)) {
        std::printf("%-6s app->device: could not start\n", qPrintable(kind));
        return {};
    }
    const int fd = openRawTty(bridge->link(0));
    std::vector<char> block(65536, 'u');
    CpuMeter cpu({bridge->pid()});
    cpu.start();
    const auto t0 = Clock::now();
    long long sent = 0;
    while (sent < bytes) {
        const size_t piece =
            size_t(std::min<long long>(static_cast<long long>(block.size()), bytes - sent));
        if (!writeAll(fd, block.data(), piece, 10000))
            break;
        sent += static_cast<long long>(piece);
    }
    const bool done = sent == bytes && !device.child.waitLine("received ", 120000).isEmpty();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpuUs = cpu.stop();
    if (fd >= 0)
        ::close(fd);
    if (!done) {
        std::printf("%-6s app->device %lld MiB: INCOMPLETE\n", qPrintable(kind), bytes >> 20);
        return {};
    }
    return {bytes / s / 1e6, cpuUs / (bytes / 1e6)};
}

// Device -> application. A bridge that connects only when the application
// opens the port (korvp's InActive port) and one connected from the start
// are timed alike: from the first byte the application reads to the last,
// the pattern checked.
inline Rate throughputDown(const QString& binDir, const QString& kind, long long bytes,
                           const BridgeFactory& makeBridge)
{
    Device device;
    auto bridge = makeBridge(kind);
    if (!device.start(binDir, {"--mode", "source", "--source-bytes", QString::number(bytes)}) ||
        !bridge->start(device.port, 1, false)) {
        std::printf("%-6s device->app: could not start\n", qPrintable(kind));
        return {};
    }
    CpuMeter cpu({bridge->pid()});
    cpu.start();
    const int fd = openRawTty(bridge->link(0));
    Clock::time_point t0;
    const bool ok = readSourcePattern(fd, bytes, t0);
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

// repeat runs per direction named in parts ("up", "down"), the bridges taking
// turns (and which goes first); each run's figure, then the middle run's.
inline void throughputRuns(const QString& binDir, const QStringList& kinds,
                           const QStringList& parts, long long bytes, int repeat,
                           const BridgeFactory& makeBridge)
{
    const size_t n = size_t(kinds.size());
    for (const QString& dir : {QStringLiteral("up"), QStringLiteral("down")}) {
        if (!parts.contains(dir))
            continue;
        const char* label = dir == "up" ? "app->device" : "device->app";
        std::vector<std::vector<double>> rates(n), cpus(n);
        for (int r = 0; r < repeat; ++r) {
            for (size_t j = 0; j < n; ++j) {
                const size_t k = (size_t(r) + j) % n;
                const QString& kind = kinds[int(k)];
                const Rate rate = dir == "up" ? throughputUp(binDir, kind, bytes, makeBridge)
                                              : throughputDown(binDir, kind, bytes, makeBridge);
                std::printf("run %d %-6s %s %lld MiB: %7.1f MB/s  CPU %7.1f us/MB\n", r + 1,
                            qPrintable(kind), label, bytes >> 20, rate.mbps, rate.cpuPerMB);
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

} // namespace bench
