// Main window costs with many ports: the time from start to a responsive
// window, and the main thread's time per refresh tick when no counter
// changed and when every counter changed. The ports are Client ports of one
// devsim sink; a serial program (this benchmark) holds every port open and
// writes to all of them before each "all changed" tick.
// Usage: bench_gui [ports=1000] [ticks=20]

#include "bench/benchutil.h"
#include "engine/bridge/basetransc.h"
#include "engine/common/showmsgc.h"
#include "manager/startup/startupsteps.h"
#include "manager/ui/desktoprun.h"
#include "manager/ui/korvc.h"
#include "platform/os/openfilelimit.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unistd.h>

namespace
{

// Started before anything else in main, so the "process start" figure also covers QApplication,
// devsim start-up and the INI write, not only the window steps.
QElapsedTimer g_sinceStart;

struct TickFigures {
    double middleMs = 0;
    double maxMs = 0;
};

// maxMs starts at 0, so an empty series reports a max of 0.
TickFigures summarize(const std::vector<double>& ms)
{
    TickFigures f;
    f.middleMs = bench::middle(ms);
    for (double v : ms)
        f.maxMs = std::max(f.maxMs, v);
    return f;
}

// Runs the event loop until pred() holds or the time is up.
bool waitFor(const std::function<bool()>& pred, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return false;
        // Each pass handles pending events for at most 5 ms and then sleeps 0.2 ms, so waiting
        // does not spin a core; pred() is checked at least once before the timeout can end the
        // wait.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    g_sinceStart.start();
    // Must happen before QApplication is built at the next lines; with neither variable set, the
    // offscreen platform lets the window be built and painted without a display.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int ports = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int ticks = argc > 2 ? std::atoi(argv[2]) : 20;
    // Raised before any port exists, since every port adds a pty and a connection to this
    // process's descriptors.
    korv::raiseOpenFileLimit();
    QApplication app(argc, argv);
    korv::setMessagesHeadless(true);

    QTemporaryDir home;
    QTemporaryDir portDir;
    // Set before the start-up steps run, so they find the KORV.INI written below in the temporary
    // home and put the port links in portDir, where the benchmark opens them by Caption.
    qputenv("KORV_HOME", home.path().toLocal8Bit());
    qputenv("KORV_PORT_DIR", portDir.path().toLocal8Bit());

    QProcess devsim;
    // Port 0 lets devsim choose its own port, which it reports on a line starting with "ready ".
    devsim.start(QCoreApplication::applicationDirPath() + "/devsim",
                 {"korv-device", "--port", "0", "--mode", "sink"});
    QByteArray out;
    if (!devsim.waitForStarted(5000) || !waitFor(
                                            [&] {
                                                out += devsim.readAllStandardOutput();
                                                return out.contains("ready ");
                                            },
                                            10000)) {
        std::fprintf(stderr, "bench_gui: devsim did not start\n");
        return 1;
    }
    // With output "ready 40123\n", at points just past "ready " and the slice up to the newline
    // gives 40123.
    const int at = int(out.indexOf("ready ")) + 6;
    const int devicePort = out.mid(at, out.indexOf('\n', at) - at).toInt();

    QByteArray ini = "[GlobalSet]\nGlobal_Language=English.ini\nRunMode=Client\n"
                     "GUIUpdateInterval=3600\nStart_restvsp=0\n[VSP]\n";
    for (int i = 1; i <= ports; ++i)
        ini +=
            QStringLiteral("COM%1=127.0.0.1:%2;Active;Client\n").arg(i).arg(devicePort).toLatin1();
    QFile file(QDir(home.path()).filePath("KORV.INI"));
    if (!file.open(QIODevice::WriteOnly) || file.write(ini) != ini.size())
        return 1;
    file.close();

    // Start to responsive window: start-up steps, window, all ports built,
    // shown, and the first event handled after the first paint.
    QElapsedTimer startup;
    startup.start();
    korv::TStartupSteps steps;
    if (!korv::runDesktopSteps(steps, {}))
        return 1;
    auto window = std::make_unique<korv::Tkorvw>(
        korv::TKorvwSetup{steps.ini(), steps.runMode(), steps.extDllName()});
    window->InitMainWindow();
    if (window->CurrIntfMode() == korv::im_none)
        window->show();
    bool responsive = false;
    QTimer::singleShot(0, [&] { responsive = true; });
    // The result is not checked: after 60 s the start-up figure is taken anyway.
    waitFor([&] { return responsive; }, 60000);
    const double startupMs = double(startup.nsecsElapsed()) / 1e6;
    window->refreshTimer()->stop(); // the benchmark runs the ticks itself

    korv::TPortListModel* list = window->portList();
    std::printf("ports: %d built, device connections pending\n", list->count());
    std::printf("start to responsive window: %.1f ms (process start: %.1f ms)\n", startupMs,
                double(g_sinceStart.nsecsElapsed()) / 1e6);

    // Every port opened by a serial program.
    std::vector<int> fds;
    for (int i = 0; i < list->count(); ++i) {
        // A link that cannot be opened is skipped, so fds may hold fewer entries than the list has
        // ports.
        const int fd = bench::openRawTty(QDir(portDir.path()).filePath(list->item(i)->Caption));
        if (fd >= 0)
            fds.push_back(fd);
    }
    auto allOpen = [&] {
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->Data && !list->item(i)->Data->VSPisOpen())
                return false;
        }
        return true;
    };
    waitFor(allOpen, 60000);
    // The predicate never holds, so this just runs the event loop for a fixed 1.5 s.
    waitFor([] { return false; }, 1500); // connections settle
    // One refresh before timing, so the first "unchanged" tick does not carry the counter changes
    // left from connecting and opening.
    window->UpdateIntfData();
    QCoreApplication::processEvents();

    std::vector<double> unchanged;
    for (int t = 0; t < ticks; ++t) {
        QElapsedTimer tick;
        tick.start();
        // The figure includes processEvents, i.e. any repaint the update queued.
        window->UpdateIntfData();
        QCoreApplication::processEvents();
        unchanged.push_back(double(tick.nsecsElapsed()) / 1e6);
    }

    std::vector<double> changed;
    int incomplete = 0;
    for (int t = 0; t < ticks; ++t) {
        // Snapshot per list index; ports without Data get a placeholder 0 so before stays aligned
        // with the list.
        std::vector<quint32> before;
        for (int i = 0; i < list->count(); ++i)
            before.push_back(list->item(i)->Data ? list->item(i)->Data->SerialToNetTotal() : 0);
        const char byte = 'x';
        for (int fd : fds)
            bench::writeAll(fd, &byte, 1);
        // Waits until every port with Data shows a SerialToNetTotal different from its snapshot,
        // i.e. each written byte has gone to the network.
        const bool all = waitFor(
            [&] {
                for (int i = 0; i < list->count(); ++i) {
                    if (list->item(i)->Data &&
                        list->item(i)->Data->SerialToNetTotal() == before[size_t(i)])
                        return false;
                }
                return true;
            },
            10000);
        // A timed-out tick is still measured; the count only adds a note to the printed line.
        if (!all)
            ++incomplete;
        QElapsedTimer tick;
        tick.start();
        window->UpdateIntfData();
        QCoreApplication::processEvents(); // the repaint the changed cells cause
        changed.push_back(double(tick.nsecsElapsed()) / 1e6);
    }

    const TickFigures u = summarize(unchanged);
    const TickFigures c = summarize(changed);
    std::printf("refresh tick, no counter changed:  middle %.3f ms, max %.3f ms (%d ticks)\n",
                u.middleMs, u.maxMs, ticks);
    std::printf("refresh tick, all counters changed: middle %.3f ms, max %.3f ms (%d ticks%s)\n",
                c.middleMs, c.maxMs, ticks, incomplete ? ", some ports had not sent yet" : "");
    std::fflush(stdout);

    // Closing the serial side first and waiting for port 0 to report closed lets the window be
    // destroyed after that port has closed; only the first item is checked.
    for (int fd : fds)
        ::close(fd);
    waitFor(
        [&] { return !list->count() || !list->item(0)->Data || !list->item(0)->Data->VSPisOpen(); },
        10000);
    window.reset();
    devsim.kill();
    devsim.waitForFinished(5000);
    return 0;
}
