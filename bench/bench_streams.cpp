// Many ports streaming at once in both directions: --ports Client ports of
// one korvp --headless (a process of its own) against as many socat
// processes (pty,link=...,raw,echo=0 <-> tcp:...,nodelay), each port bridged
// to devsim korv-device echoing on 127.0.0.1 (one device process per side).
// This program writes --mib MiB into every port and reads every byte back
// (compared), all ports at once from one poll() loop, so each bridge carries
// the amount both ways. Reports the aggregate MB/s (bytes written plus bytes
// read, all ports, over the wall time) and the CPU the bridge processes
// used (korvp: one process; socat: the sum of all), from /proc/<pid>/stat
// before and after, per MB moved. --repeat runs (default 3), korvp and socat
// taking turns; each run's figures, then the middle ones.
//
// Run inside scripts/sandbox.sh.

#include "bench/benchproc.h"
#include "bench/benchutil.h"
#include "platform/os/openfilelimit.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace
{

using bench::Clock;

QString g_bin;

struct Figures {
    double mbps = 0;          // both directions, all ports
    double cpuPerMB = 0;      // bridge CPU microseconds per MB moved
    double cpuPercent = 0;    // bridge CPU, % of one core
    double devicePercent = 0; // the echoing device's CPU, % of one core
    bool ok = false;
};

// Byte i of port p's stream.
char streamByte(int p, long long i)
{
    return char(i * 31 + 7 + p);
}

// Writes bytes into every fd and reads them back, all at once.
bool stream(const std::vector<int>& fds, long long bytes)
{
    const size_t n = fds.size();
    std::vector<long long> sent(n, 0), got(n, 0);
    std::vector<char> block(16384), buffer(65536);
    std::vector<pollfd> p(n);
    size_t done = 0;
    while (done < n) {
        for (size_t i = 0; i < n; ++i) {
            const bool reading = got[i] < bytes;
            p[i] = {reading ? fds[i] : -1, short(POLLIN | (sent[i] < bytes ? POLLOUT : 0)), 0};
        }
        const int r = ::poll(p.data(), nfds_t(n), 10000);
        if (r == 0) {
            std::printf("stalled for 10 s\n");
            return false;
        }
        if (r < 0 && errno != EINTR)
            return false;
        for (size_t i = 0; i < n; ++i) {
            if (p[i].revents & POLLOUT) {
                const size_t len = size_t(
                    std::min<long long>(static_cast<long long>(block.size()), bytes - sent[i]));
                for (size_t k = 0; k < len; ++k)
                    block[k] = streamByte(int(i), sent[i] + static_cast<long long>(k));
                const ssize_t w = ::write(fds[i], block.data(), len);
                if (w > 0)
                    sent[i] += w;
            }
            if (p[i].revents & POLLIN) {
                const ssize_t rd = ::read(fds[i], buffer.data(), buffer.size());
                if (rd <= 0)
                    return false;
                for (ssize_t k = 0; k < rd; ++k) {
                    if (buffer[size_t(k)] != streamByte(int(i), got[i] + k)) {
                        std::printf("port %zu: stream differs at byte %lld\n", i + 1, got[i] + k);
                        return false;
                    }
                }
                got[i] += rd;
                if (got[i] == bytes)
                    ++done;
            } else if (p[i].revents & (POLLHUP | POLLERR)) {
                return false;
            }
        }
    }
    return true;
}

Figures run(const QString& kind, int ports, long long bytes)
{
    bench::Child device;
    if (!device.start(g_bin + "/devsim", {"korv-device", "--port", "0"}))
        return {};
    const int devicePort = device.waitLine("ready ").toInt();
    if (devicePort <= 0)
        return {};
    QTemporaryDir dir;
    bench::Korvp korvp;
    std::vector<std::unique_ptr<bench::Child>> socats;
    QList<qint64> pids;
    QStringList links;
    if (kind == "korvp") {
        if (!korvp.start(g_bin, "Client", ports, [&](int) { return devicePort; })) {
            std::printf("korvp did not start\n");
            return {};
        }
        pids << korvp.pid();
        for (int i = 1; i <= ports; ++i)
            links << korvp.link(i);
    } else {
        for (int i = 1; i <= ports; ++i) {
            const QString link = dir.filePath(QStringLiteral("pty%1").arg(i));
            socats.push_back(std::make_unique<bench::Child>());
            if (!socats.back()->start("socat",
                                      {QStringLiteral("pty,link=%1,raw,echo=0").arg(link),
                                       QStringLiteral("tcp:127.0.0.1:%1,nodelay").arg(devicePort)}))
                return {};
            pids << socats.back()->pid();
            links << link;
        }
        if (!bench::waitUntil(
                [&] {
                    for (const QString& l : links) {
                        if (!QFileInfo::exists(l))
                            return false;
                    }
                    return true;
                },
                30000))
            return {};
    }
    std::vector<int> fds;
    for (const QString& link : links) {
        const int fd = bench::openRawTty(link);
        if (fd < 0) {
            std::printf("cannot open %s\n", qPrintable(link));
            for (const int f : fds)
                ::close(f);
            return {};
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        fds.push_back(fd);
    }
    if (kind == "korvp")
        korvp.child().waitContaining(QStringLiteral("COM%1 Serial port opened").arg(ports));
    bench::CpuMeter cpu(pids);
    bench::CpuMeter deviceCpu({device.pid()});
    cpu.start();
    deviceCpu.start();
    const auto t0 = Clock::now();
    const bool ok = stream(fds, bytes);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpuUs = cpu.stop();
    const double deviceUs = deviceCpu.stop();
    for (const int fd : fds)
        ::close(fd);
    if (!ok)
        return {};
    const double mb = 2.0 * double(bytes) * ports / 1e6;
    return {mb / seconds, cpuUs / mb, cpuUs / 1e6 / seconds * 100.0,
            deviceUs / 1e6 / seconds * 100.0, true};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    g_bin = QCoreApplication::applicationDirPath();
    int ports = 100;
    long long mib = 4;
    int repeat = 3;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--ports" && i + 1 < args.size())
            ports = std::max(1, args[++i].toInt());
        else if (args[i] == "--mib" && i + 1 < args.size())
            mib = std::max(1LL, args[++i].toLongLong());
        else if (args[i] == "--repeat" && i + 1 < args.size())
            repeat = std::max(1, args[++i].toInt());
        else {
            std::fprintf(stderr, "usage: bench_streams [--ports N] [--mib N] [--repeat N]\n");
            return 2;
        }
    }
    korv::raiseOpenFileLimit();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("%d ports streaming at once, %lld MiB each way per port\n", ports, mib);
    const QStringList kinds{"korvp", "socat"};
    std::vector<double> rates[2], cpus[2], percents[2];
    for (int r = 0; r < repeat; ++r) {
        for (int j = 0; j < 2; ++j) {
            const int k = (r + j) & 1;
            const Figures f = run(kinds[k], ports, mib << 20);
            if (!f.ok) {
                std::printf("run %d %-6s failed\n", r + 1, qPrintable(kinds[k]));
                continue;
            }
            std::printf("run %d %-6s %7.1f MB/s aggregate, CPU %6.1f us/MB, %5.1f %% of one core "
                        "(device %5.1f %%)\n",
                        r + 1, qPrintable(kinds[k]), f.mbps, f.cpuPerMB, f.cpuPercent,
                        f.devicePercent);
            rates[k].push_back(f.mbps);
            cpus[k].push_back(f.cpuPerMB);
            percents[k].push_back(f.cpuPercent);
        }
    }
    for (int k = 0; k < 2; ++k)
        std::printf("%-6s %s, middle of %zu runs: %7.1f MB/s aggregate, CPU %6.1f us/MB, %5.1f %% "
                    "of one core\n",
                    qPrintable(kinds[k]), k == 0 ? "one process" : "one process per port",
                    rates[k].size(), bench::middle(rates[k]), bench::middle(cpus[k]),
                    bench::middle(percents[k]));
    return 0;
}
