// Server run mode against socat: a serial program on a virtual port, a
// device connecting over TCP on loopback. Measures the round trip of one
// byte (application -> device -> echo -> application, compared; 100 warm-up
// rounds, then median and p99) and throughput in each direction (bytes
// compared), for korvp --headless (a process of its own) and for
//   socat pty,link=<dir>/SOCAT,raw,echo=0 tcp-listen:<port>,bind=127.0.0.1,nodelay
// with the CPU time each bridge process used (all threads, /proc/<pid>/stat)
// per round trip and per MB beside each figure.
// Usage: bench_server [megabytes=32] [round trips=10000] [--pin] [--repeat N]
// --pin runs everything (korvp and socat included) on CPU 0. Both bridges
// run side by side, taking turns each round trip; --repeat runs it all N
// times (default 3) with fresh bridges and adds each figure's middle value.

#include "bench/benchproc.h"
#include "bench/benchutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using bench::readExactly;
using bench::writeAll;

using bench::middle;
using clock_type = std::chrono::steady_clock;

struct Result {
    double medianUs = 0;
    double p99Us = 0;
    double appToDevice = 0; // MB/s
    double deviceToApp = 0;
    double cpuPerTrip = 0; // bridge CPU microseconds
    double cpuPerMBUp = 0;
    double cpuPerMBDown = 0;
    bool ok = false;
};

// Connects to the listener, retrying while it comes up.
int connectDevice(int port)
{
    const auto deadline = clock_type::now() + std::chrono::seconds(5);
    while (clock_type::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(quint16(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

int openApp(const QString& link)
{
    const auto deadline = clock_type::now() + std::chrono::seconds(5);
    while (clock_type::now() < deadline) {
        const int fd = bench::openRawTty(link);
        if (fd >= 0)
            return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// Byte i of the throughput stream.
char streamByte(long long i)
{
    return char(i * 31 + 7);
}

// MB/s of bytes written to `from` and read (and compared) from `to`; 0 when
// bytes were lost or changed or the stream stalled for 10 s.
double throughput(int from, int to, long long bytes)
{
    std::vector<char> block(65536);
    const auto start = clock_type::now();
    std::atomic<bool> failed{false};
    std::thread writer([&] {
        for (long long sent = 0; sent < bytes && !failed;) {
            const size_t n =
                size_t(std::min<long long>(static_cast<long long>(block.size()), bytes - sent));
            for (size_t i = 0; i < n; ++i)
                block[i] = streamByte(sent + static_cast<long long>(i));
            if (!writeAll(from, block.data(), n, 10000)) {
                failed = true;
                return;
            }
            sent += static_cast<long long>(n);
        }
    });
    std::vector<char> buffer(65536);
    long long got = 0;
    while (got < bytes && !failed) {
        pollfd p{to, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            break;
        const ssize_t r = ::read(to, buffer.data(), buffer.size());
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        for (ssize_t i = 0; i < r; ++i) {
            if (buffer[size_t(i)] != streamByte(got + i)) {
                std::printf("stream differs at byte %lld\n", got + i);
                failed = true;
                break;
            }
        }
        got += r;
    }
    failed = failed || got != bytes;
    writer.join();
    const double s = std::chrono::duration<double>(clock_type::now() - start).count();
    return failed ? 0 : double(bytes) / 1e6 / s;
}

// One bridge under test: the application's end (its pty link) and the
// device connected to the bridge's listening port.
struct Side {
    const char* name = "";
    qint64 pid = 0; // the bridge process
    int app = -1;
    int device = -1;
    std::vector<double> us;
    Result result;
};

// Round trips of one byte through an echoing device, the bridges taking turns
// each round (and which goes first), so load on the machine falls on all
// alike.
bool roundTrips(const std::vector<Side*>& sides, int count)
{
    std::vector<std::thread> echoes;
    for (Side* side : sides) {
        echoes.emplace_back([device = side->device] {
            char buffer[4096];
            for (;;) {
                const ssize_t r = ::read(device, buffer, sizeof buffer);
                if (r <= 0 || buffer[r - 1] == 'q' || !writeAll(device, buffer, size_t(r)))
                    return;
            }
        });
    }
    std::vector<bench::CpuMeter> cpu;
    for (Side* side : sides)
        cpu.emplace_back(QList<qint64>{side->pid});
    bool ok = true;
    for (int i = -100; i < count && ok; ++i) {
        if (i == 0) {
            for (bench::CpuMeter& m : cpu)
                m.start();
        }
        for (size_t j = 0; j < sides.size() && ok; ++j) {
            Side& side = *sides[(size_t(i + 100) + j) % sides.size()];
            const char sent = char('a' + (i + 100) % 16);
            char c = 0;
            const auto start = clock_type::now();
            pollfd p{side.app, POLLIN, 0};
            ok = writeAll(side.app, &sent, 1) && ::poll(&p, 1, 5000) == 1 &&
                 readExactly(side.app, &c, 1) && c == sent;
            if (!ok)
                std::printf("%s: round trip %d lost or changed its byte\n", side.name, i);
            if (i >= 0)
                side.us.push_back(
                    std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
        }
    }
    for (size_t k = 0; k < sides.size(); ++k)
        sides[k]->result.cpuPerTrip = cpu[k].stop() / count;
    for (Side* side : sides) {
        const char quit = 'q';
        writeAll(side->app, &quit, 1);
    }
    for (std::thread& echo : echoes)
        echo.join();
    if (!ok)
        return false;
    for (Side* side : sides) {
        std::vector<double>& us = side->us;
        std::sort(us.begin(), us.end());
        side->result.medianUs = us[us.size() / 2];
        side->result.p99Us = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    }
    return true;
}

// Round trips with the bridges taking turns, then each bridge's throughput
// in sides' order.
void measure(const std::vector<Side*>& sides, long long bytes, int trips)
{
    for (const Side* side : sides) {
        if (side->app < 0 || side->device < 0)
            return;
    }
    if (!roundTrips(sides, trips))
        return;
    const double mb = double(bytes) / 1e6;
    for (Side* side : sides) {
        bench::CpuMeter cpu({side->pid});
        cpu.start();
        side->result.appToDevice = throughput(side->app, side->device, bytes);
        side->result.cpuPerMBUp = cpu.stop() / mb;
        cpu.start();
        side->result.deviceToApp = throughput(side->device, side->app, bytes);
        side->result.cpuPerMBDown = cpu.stop() / mb;
        side->result.ok = side->result.appToDevice > 0 && side->result.deviceToApp > 0;
    }
}

// korvp (one Server port) and socat side by side; korvFirst: which goes
// first in each round and in the throughput runs. {korv, socat}.
std::pair<Result, Result> benchPair(const QString& dir, long long bytes, int trips, bool korvFirst)
{
    Side korvSide, socatSide;
    korvSide.name = "korvp";
    socatSide.name = "socat";
    const int korvPort = bench::freeTcpPort();
    bench::Korvp korvp;
    if (!korvp.start(QCoreApplication::applicationDirPath(), "Server", 1,
                     [&](int) { return korvPort; })) {
        std::printf("korvp did not start\n");
        return {};
    }
    korvSide.pid = korvp.pid();
    // Data reaches a Server port only while an application holds it.
    korvSide.app = openApp(korvp.link(1));
    if (!korvp.child().waitContaining("COM1 Serial port opened"))
        return {};
    korvSide.device = connectDevice(korvPort);
    if (!korvp.child().waitContaining("COM1 Device connected"))
        return {};

    const int socatPort = bench::freeTcpPort();
    const QString socatLink = QDir(dir).filePath("SOCAT");
    bench::Child socat;
    if (socat.start(
            "socat",
            {QStringLiteral("pty,link=%1,raw,echo=0").arg(socatLink),
             QStringLiteral("tcp-listen:%1,bind=127.0.0.1,reuseaddr,nodelay").arg(socatPort)})) {
        socatSide.pid = socat.pid();
        // socat makes the pty at once and accepts the connection afterwards.
        bench::waitUntil([&] { return QFileInfo::exists(socatLink); }, 5000);
        socatSide.device = connectDevice(socatPort);
        socatSide.app = openApp(socatLink);
        measure(korvFirst ? std::vector<Side*>{&korvSide, &socatSide}
                          : std::vector<Side*>{&socatSide, &korvSide},
                bytes, trips);
    }
    for (const Side* side : {&korvSide, &socatSide}) {
        if (side->app >= 0)
            ::close(side->app);
        if (side->device >= 0)
            ::close(side->device);
    }
    return {korvSide.result, socatSide.result};
}

void print(const char* run, const char* name, bool pinned, const Result& r)
{
    if (!r.ok) {
        std::printf("%-6s %-6s %-6s failed\n", run, name, pinned ? "yes" : "no");
        return;
    }
    std::printf("%-6s %-6s %-6s %10.1f %10.1f %8.1f %12.1f %9.0f %12.1f %9.0f\n", run, name,
                pinned ? "yes" : "no", r.medianUs, r.p99Us, r.cpuPerTrip, r.appToDevice,
                r.cpuPerMBUp, r.deviceToApp, r.cpuPerMBDown);
}

// Each figure's middle value over the runs that worked.
Result middleOf(const std::vector<Result>& runs)
{
    std::vector<double> med, p99, cpuTrip, up, cpuUp, down, cpuDown;
    for (const Result& r : runs) {
        if (!r.ok)
            continue;
        med.push_back(r.medianUs);
        p99.push_back(r.p99Us);
        cpuTrip.push_back(r.cpuPerTrip);
        up.push_back(r.appToDevice);
        cpuUp.push_back(r.cpuPerMBUp);
        down.push_back(r.deviceToApp);
        cpuDown.push_back(r.cpuPerMBDown);
    }
    return {middle(med),     middle(p99),   middle(up),      middle(down),
            middle(cpuTrip), middle(cpuUp), middle(cpuDown), !med.empty()};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    long long megabytes = 32;
    int trips = 10000;
    bool pin = false;
    int repeat = 3;
    int positional = 0;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == "--pin") {
            pin = true;
        } else if (arg == "--repeat" && i + 1 < args.size()) {
            repeat = std::max(1, args[++i].toInt());
        } else if (positional++ == 0) {
            megabytes = std::max(1LL, arg.toLongLong());
        } else {
            trips = std::max(10, arg.toInt());
        }
    }
    if (pin) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(0, &set);
        ::sched_setaffinity(0, sizeof set, &set);
    }
    QTemporaryDir dir;
    const long long bytes = megabytes * 1000 * 1000;
    std::printf("Server mode, %lld MB per direction, %d round trips of one byte\n", megabytes,
                trips);
    std::printf("%-6s %-6s %-6s %10s %10s %8s %12s %9s %12s %9s\n", "run", "bridge", "pinned",
                "rtt med us", "rtt p99 us", "CPU us", "app->dev MB/s", "CPU us/MB", "dev->app MB/s",
                "CPU us/MB");
    std::vector<Result> korv, socat;
    for (int r = 0; r < repeat; ++r) {
        const auto [k, so] = benchPair(dir.path(), bytes, trips, r % 2 == 0);
        korv.push_back(k);
        socat.push_back(so);
        const std::string run = std::to_string(r + 1);
        print(run.c_str(), "korvp", pin, k);
        print(run.c_str(), "socat", pin, so);
    }
    print("middle", "korvp", pin, middleOf(korv));
    print("middle", "socat", pin, middleOf(socat));
    return 0;
}
