// Redirector benchmark: Brantel_VSP (client role, run as a process with
// QT_QPA_PLATFORM=offscreen) side by side with korvp --headless in Client
// mode and socat (pty,link=...,raw,echo=0 <-> tcp:), each bridging one port
// to its own devsim korv-device on 127.0.0.1, measured the same way as
// bench_client:
//
//   round trip   8 bytes written to the port, echoed by the device, read back;
//                median and 99th percentile over --rounds round trips, the
//                bridges taking turns; CPU microseconds per round trip
//   throughput   --mib MiB application -> device and device -> application,
//                the bridges taking turns; CPU microseconds per MB
// Each is run --repeat times with fresh processes (default 3).
//
// Run inside scripts/sandbox.sh (Brantel_VSP broadcasts a device search at
// start); scripts/bench.sh runs it.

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
using bench::Child;
using bench::Device;

int openRaw(const QString& path)
{
    return bench::openRawTty(path);
}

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
        return bench::waitUntil([&] { return QFileInfo::exists(link(0)); }, 60000);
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
        return std::make_unique<bench::KorvpBridge>(g_bin);
    if (kind == "poll")
        return bench::makePollBridge(g_bin);
    return bench::makeSocatBridge();
}

std::vector<bench::TripFigures> roundTrips(const QStringList& kinds, int rounds)
{
    return bench::measureRoundTrips(g_bin, kinds, rounds, makeBridge);
}

// repeat runs with fresh processes (this machine swings between runs);
// each run's figures, then per bridge the middle run's median and p99.
void roundTripRuns(int rounds, int repeat)
{
    const QStringList kinds{"vsp", "korvp", "socat"};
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
    while (sent < bytes) {
        const ssize_t w =
            ::write(fd, block.data(), size_t(std::min<long long>(block.size(), bytes - sent)));
        if (w <= 0)
            break;
        sent += w;
    }
    const bool done = !device.child.waitLine("received ", 120000).isEmpty();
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
    // device's data is not dropped before anybody holds the port.
    if (!device.start(g_bin, {"--mode", "source", "--source-bytes", QString::number(bytes)}) ||
        !bridge->start(device.port, 1, false)) {
        std::printf("%-6s device->app: could not start\n", qPrintable(kind));
        return {};
    }
    bench::CpuMeter cpu({bridge->pid()});
    cpu.start();
    const auto t0 = Clock::now();
    const int fd = openRaw(bridge->link(0));
    Clock::time_point firstByte;
    const bool ok = bench::readSourcePattern(fd, bytes, firstByte);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpuUs = cpu.stop();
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
    const QStringList kinds{"vsp", "korvp", "socat"};
    const int count = int(kinds.size());
    for (const QString& dir : {QStringLiteral("up"), QStringLiteral("down")}) {
        if (!parts.contains(dir))
            continue;
        const char* label = dir == "up" ? "app->device" : "device->app";
        std::vector<double> rates[3], cpus[3];
        for (int r = 0; r < repeat; ++r) {
            for (int j = 0; j < count; ++j) {
                const int k = (r + j) % count;
                const Rate rate =
                    dir == "up" ? throughputUp(kinds[k], bytes) : throughputDown(kinds[k], bytes);
                std::printf("run %d %-6s %s %lld MiB: %7.1f MB/s  CPU %7.1f us/MB\n", r + 1,
                            qPrintable(kinds[k]), label, bytes >> 20, rate.mbps, rate.cpuPerMB);
                rates[k].push_back(rate.mbps);
                cpus[k].push_back(rate.cpuPerMB);
            }
        }
        for (int k = 0; k < count; ++k)
            std::printf("%-6s %s %lld MiB, middle of %d runs: %7.1f MB/s  CPU %7.1f us/MB\n",
                        qPrintable(kinds[k]), label, bytes >> 20, repeat, middle(rates[k]),
                        middle(cpus[k]));
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    g_bin = QCoreApplication::applicationDirPath();
    bench::BridgeRunOptions options;
    options.rounds = 2000;
    if (!bench::parseBridgeRunOptions(app.arguments().mid(1), "bench_redirector", options))
        return 2;
    korv::raiseOpenFileLimit();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    if (options.parts.contains("rtt"))
        roundTripRuns(options.rounds, options.repeat);
    throughputRuns(options.parts, options.mib << 20, options.repeat);
    return 0;
}
