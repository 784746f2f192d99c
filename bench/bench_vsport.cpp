// Virtual serial port costs: throughput in both directions on one port, and
// CPU and memory of many idle ports (closed, then held open by an
// application). Usage: bench_vsport [megabytes=64] [ports=1000] [idle seconds=5]
#include "bench/benchutil.h"
#include "platform/vsport/vsport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

using namespace korv;

namespace
{

// Sums user and system CPU time of this whole process, in seconds. The seconds and microseconds
// parts are each added first, then combined.
double cpuSeconds()
{
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Resident memory in KiB, parsed from the VmRSS line of /proc/self/status, or -1 when that file or
// line is missing. For example, "VmRSS:   5120 kB" becomes "5120 kB" after the tag, and its first
// word gives 5120.
long rssKiB()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Sleeps 1 ms at a time until the port reports an application has opened it, with no time limit.
void waitOpen(TVSPort& port)
{
    while (!port.IsOpen())
        ::poll(nullptr, 0, 1);
}

void throughput(long long bytes)
{
    TVSPort port;
    if (!port.CreatePort("BENCH0")) {
        std::fprintf(stderr, "cannot create port\n");
        return;
    }
    // The application side of the port, opened raw through the port's link, as a serial program
    // would open it.
    const int app = bench::openRawTty(port.linkPath());
    waitOpen(port);
    std::vector<char> block(64 * 1024, 'x');

    // Application -> port: the worker blocks on readyFd and reads until empty.
    QElapsedTimer timer;
    timer.start();
    std::thread writer([&] {
        for (long long left = bytes; left > 0;) {
            const ssize_t n = ::write(app, block.data(), size_t(std::min<long long>(left, 65536)));
            if (n <= 0)
                return;
            left -= n;
        }
    });
    long long got = 0;
    char buffer[4096];
    // Waits up to 5 s for readyFd, then reads until Read returns 0 or less. readyFdDrained is
    // called after each full drain, before the next poll.
    while (got < bytes) {
        pollfd p{port.readyFd(), POLLIN, 0};
        ::poll(&p, 1, 5000);
        for (int n; (n = port.Read(buffer, sizeof buffer)) > 0;)
            got += n;
        port.readyFdDrained();
    }
    writer.join();
    // Bytes divided by 1e3 and by elapsed milliseconds gives decimal MB/s: 64e6 bytes in 800 ms
    // gives 64e6 / 1e3 / 800 = 80 MB/s.
    std::printf("application->port: %.1f MB/s\n", double(bytes) / 1e3 / double(timer.elapsed()));

    // Port -> application: Write what fits, wait for room.
    timer.restart();
    std::thread reader([&] {
        std::vector<char> in(65536);
        for (long long left = bytes; left > 0;) {
            const ssize_t n = ::read(app, in.data(), in.size());
            if (n <= 0)
                return;
            left -= n;
        }
    });
    for (long long sent = 0; sent < bytes;) {
        // Write returns how many bytes it took. 0 means no room, so the loop waits up to 1 s for
        // room; a negative value stops sending.
        const int n = port.Write(block.data(), int(std::min<long long>(bytes - sent, 65536)));
        if (n < 0)
            break;
        if (n == 0)
            port.waitWritable(1000);
        sent += n;
    }
    reader.join();
    std::printf("port->application: %.1f MB/s\n", double(bytes) / 1e3 / double(timer.elapsed()));
    ::close(app);
}

void idle(int count, int seconds)
{
    const long rssBefore = rssKiB();
    std::vector<std::unique_ptr<TVSPort>> ports;
    for (int i = 0; i < count; ++i) {
        auto port = std::make_unique<TVSPort>();
        // Every port gets 32768-byte queues in each direction, so the memory figure reflects
        // queues of that size.
        port->SetQueueSizes(32768, 32768);
        if (!port->CreatePort(QStringLiteral("BENCH%1").arg(i))) {
            std::fprintf(stderr, "port %d: cannot create\n", i);
            break;
        }
        ports.push_back(std::move(port));
    }
    // Runs the event loop for the idle time and compares CPU time before and after. Using 0.05 s
    // of CPU over 5 s prints 1%. RSS is measured against the figure taken before any port was
    // created.
    auto measure = [&](const char* what) {
        QCoreApplication::processEvents();
        const double cpu = cpuSeconds();
        QElapsedTimer timer;
        timer.start();
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        const double used = cpuSeconds() - cpu;
        std::printf("%zu ports %s: CPU %.2f%% over %d s, RSS +%ld KiB\n", ports.size(), what,
                    100.0 * used / double(timer.elapsed() / 1000.0), seconds, rssKiB() - rssBefore);
    };
    measure("idle, closed");
    std::vector<int> apps;
    // All links are opened first, then each port is waited on, so the opens are not serialized
    // behind each wait.
    for (auto& port : ports)
        apps.push_back(bench::openRawTty(port->linkPath()));
    for (auto& port : ports)
        waitOpen(*port);
    measure("idle, held open");
    for (int fd : apps)
        ::close(fd);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Sizes are decimal: 64 means 64 * 1000 * 1000 bytes.
    const long long megabytes = argc > 1 ? std::atoll(argv[1]) : 64;
    const int ports = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 5;
    QTemporaryDir dir;
    // Set before any TVSPort exists. The temporary folder is removed when dir leaves scope at the
    // end of main.
    qputenv("KORV_PORT_DIR", dir.path().toLocal8Bit());
    throughput(megabytes * 1000 * 1000);
    idle(ports, seconds);
    return 0;
}
