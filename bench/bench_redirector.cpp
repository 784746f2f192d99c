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
#include "bench/bridgeruns.h"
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

QString g_bin;

using bench::Bridge;
using bench::Child;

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

    const QStringList kinds{"vsp", "korvp", "socat"};
    if (options.parts.contains("rtt"))
        bench::roundTripRuns(g_bin, kinds, options.rounds, options.repeat, makeBridge);
    bench::throughputRuns(g_bin, kinds, options.parts, options.mib << 20, options.repeat,
                          makeBridge);
    return 0;
}
