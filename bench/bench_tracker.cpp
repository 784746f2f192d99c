// Serial data tracker benchmark: one Client-mode port bridged to devsim
// korv-device (echo) on 127.0.0.1, a program thread writing --mib MiB to the
// port while another reads the echo back (full speed both ways), first
// without and then with the tracker window attached (offscreen).
//
// Reports per run: throughput (MiB/s of echoed data), the main thread's busy
// fraction (its CPU time / wall time), the worst event-loop lag seen by a
// 10 ms timer, the chunks the tracker dropped, and the process's resident
// memory (peak during the run and after).
//
// Run inside scripts/sandbox.sh: bench_tracker [--mib N] [--repeat N]

#include "bench/benchutil.h"
#include "devtools/ui/trackserialc.h"
#include "engine/common/showmsgc.h"
#include "engine/portset/buildlv_masterc.h"
#include "engine/store/globalsettings.h"
#include "engine/store/inifile.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>

#include <poll.h>
#include <unistd.h>

namespace
{

// Returns CPU time of the calling thread only. `run` calls it on the main thread, so the busy
// fraction leaves out the writer and reader threads.
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Parses the VmRSS line of /proc/self/status, which is given in kB. It returns 0 if the file
// cannot be opened or the line is missing, and that 0 never raises the peak kept by `std::max`.
long rssKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

// `ok` is true only when every byte came back. `dropped` stays 0 for runs without a tracker.
struct Result {
    double mibPerSec = 0;
    double busy = 0;
    double maxLagMs = 0;
    long peakRss = 0;
    long endRss = 0;
    unsigned long long dropped = 0;
    bool ok = false;
};

// Pushes bytes through the port and back while the event loop runs.
Result run(const QString& link, long long bytes, korv::Ttrackserialw* tracker)
{
    Result r;
    const int fd = bench::openRawTty(link);
    if (fd < 0)
        return r;
    std::atomic<bool> done{false};
    std::atomic<long long> echoed{0};
    // The writer repeats one 16 KiB pattern until `bytes` are written. It stops early if
    // `writeAll` fails or once `done` is set.
    std::thread writer([&] {
        std::vector<char> block(16384);
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = char(i * 31 + 7);
        long long left = bytes;
        while (left > 0 && !done) {
            // The last block is cut to what is left: 256 MiB is exactly 16384 full blocks, while
            // 20000 bytes would be one 16384-byte block and then 3616.
            const std::size_t n = std::size_t(std::min<long long>(left, long(block.size())));
            if (!bench::writeAll(fd, block.data(), n))
                break;
            left -= static_cast<long long>(n);
        }
    });
    // The reader only counts bytes and does not compare them. Its 200 ms poll timeout lets it see
    // `done` even when no echo arrives.
    std::thread reader([&] {
        std::vector<char> buf(65536);
        while (echoed < bytes && !done) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0)
                continue;
            const ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n > 0)
                echoed += n;
        }
    });

    QElapsedTimer wall;
    wall.start();
    const double cpu0 = threadCpuSeconds();
    QElapsedTimer tick;
    tick.start();
    QTimer lag;
    lag.setInterval(10);
    // Lag is the time since the last tick minus the 10 ms interval. For example, a tick that fires
    // after 35 ms records 25 ms. The same tick samples resident memory for the peak.
    QObject::connect(&lag, &QTimer::timeout, [&] {
        r.maxLagMs = std::max(r.maxLagMs, double(tick.nsecsElapsed()) / 1e6 - 10.0);
        tick.restart();
        r.peakRss = std::max(r.peakRss, rssKiB());
    });
    lag.start();
    // Keeps the main thread serving events (the timer and the tracker) while the two threads move
    // data. It gives up after 120 s, and then `ok` comes out false.
    while (echoed < bytes && wall.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    // Wall time and CPU time are taken before the threads are stopped and joined, so joining is
    // not counted.
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    const double cpu = threadCpuSeconds() - cpu0;
    lag.stop();
    // Both threads test `done` in their loop conditions. Setting it before `join` ends them even
    // when the transfer fell short.
    done = true;
    writer.join();
    reader.join();
    ::close(fd);
    // The tracker is drained before its dropped count is read.
    if (tracker) {
        tracker->drain();
        r.dropped = tracker->droppedTotal();
    }
    r.ok = echoed >= bytes;
    // Throughput counts echoed bytes: 256 MiB echoed in 2 s gives 128 MiB/s.
    r.mibPerSec = double(echoed) / (1 << 20) / seconds;
    r.busy = cpu / seconds;
    r.endRss = rssKiB();
    return r;
}

void print(const char* what, const Result& r)
{
    std::printf("%-16s %s %8.1f MiB/s  main busy %5.1f %%  max lag %6.1f ms  peak RSS %6ld KiB  "
                "end RSS %6ld KiB  dropped %llu\n",
                what, r.ok ? "ok  " : "FAIL", r.mibPerSec, r.busy * 100, r.maxLagMs, r.peakRss,
                r.endRss, r.dropped);
}

} // namespace

int main(int argc, char** argv)
{
    // The platform has to be chosen before `QApplication` is constructed for the tracker window to
    // run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    long long mib = 256;
    int repeat = 3;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--mib" && i + 1 < args.size())
            mib = std::max(1LL, args[++i].toLongLong());
        else if (args[i] == "--repeat" && i + 1 < args.size())
            repeat = std::max(1, args[++i].toInt());
        else {
            std::fprintf(stderr, "usage: bench_tracker [--mib N] [--repeat N]\n");
            return 2;
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    korv::setMessagesHeadless(true);

    QTemporaryDir dir;
    // Must be set before `StartAll`, because the port link is then expected at `<dir>/ports/COM1`.
    qputenv("KORV_PORT_DIR", QFile::encodeName(dir.path() + "/ports"));
    const int port = bench::freeTcpPort();
    QProcess device;
    device.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    device.start(QCoreApplication::applicationDirPath() + "/devsim",
                 {"korv-device", "--port", QString::number(port), "--mode", "echo"});
    // The first output of devsim is taken as the sign that it started.
    if (!device.waitForReadyRead(10000)) {
        std::fprintf(stderr, "bench_tracker: devsim did not start\n");
        return 1;
    }
    korv::TIniFile ini(dir.path() + "/KORV.INI");
    ini.writeString("VSP", "COM1", QString("127.0.0.1:%1;Active;Client").arg(port));
    korv::TMasterBuildIntf_LV manager;
    manager.setGConfig_ini(&ini);
    // Each port the manager adds is also entered into its list view.
    manager.OnAfterAddVSP = [&](QObject*, korv::TIntfItem* row) {
        manager.ListView()->AfterAdd(row, row->Data->TCPIPName());
    };
    manager.StartAll();
    const QString link = dir.path() + "/ports/COM1";
    std::printf("bench_tracker: %lld MiB each run through %s, echoed by devsim\n", mib,
                qPrintable(link));

    // Each repeat runs once without a tracker, then attaches a fresh tracker for a hex run and a
    // text run, and detaches it at the end.
    for (int i = 0; i < repeat; ++i) {
        print("without tracker", run(link, mib << 20, nullptr));
        korv::Ttrackserialw tracker;
        if (!tracker.Attach(&manager, "COM1", nullptr)) {
            std::fprintf(stderr, "bench_tracker: cannot attach\n");
            return 1;
        }
        print("tracker hex", run(link, mib << 20, &tracker));
        tracker.UI_Showrawdata()->setChecked(true);
        // The lists are cleared so that the text run starts empty and does not carry over the hex
        // run's entries.
        tracker.clearLists();
        print("tracker text", run(link, mib << 20, &tracker));
        tracker.Detach();
    }
    manager.StopAll();
    device.kill();
    device.waitForFinished(5000);
    return 0;
}
