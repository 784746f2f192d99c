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
#include "bench/bridgeruns.h"
#include "platform/os/openfilelimit.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <memory>

namespace
{

QString g_bin;

using bench::Bridge;

std::unique_ptr<Bridge> makeBridge(const QString& kind)
{
    if (kind == "korvp")
        return std::make_unique<bench::KorvpBridge>(g_bin);
    if (kind == "poll")
        return bench::makePollBridge(g_bin);
    return bench::makeSocatBridge(QStringLiteral(",nodelay"));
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

    const QStringList kinds{"korvp", "socat", "poll"};
    if (options.parts.contains("rtt"))
        bench::roundTripRuns(g_bin, kinds, options.rounds, options.repeat, makeBridge);
    bench::throughputRuns(g_bin, kinds, options.parts, options.mib << 20, options.repeat,
                          makeBridge);
    return 0;
}
