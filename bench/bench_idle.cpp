// Many idle Client ports: korvp --headless (a process of its own) with
// --ports ports (COM1..COMn), each connected to a device played by this
// program (one listening socket on 127.0.0.1 that accepts and holds every
// connection, so the device side costs no threads), every port held open by
// this program, no data. Reports the system limits that bound the port
// count, the start time (to korvp's "running" line and to the last device
// connection), and over --seconds seconds (divided by the interval really
// measured): wake-ups (voluntary context switches) of the whole process and
// of its busiest threads, CPU, resident memory, threads and descriptors;
// then the stop time (SIGTERM to exit).
//
// --nofile N sets this program's open-file limit (soft and hard, which root
// may raise) before korvp starts; korvp inherits it and raises its soft
// limit to the hard one. korvp prints one line per port and event: its
// output goes to a file, since an undrained pipe would stall it.
//
// Run inside scripts/sandbox.sh (scripts/bench.sh does, raising
// kernel.pty.max for runs beyond the default pty limit).

#include "bench/benchproc.h"
#include "bench/benchutil.h"
#include "platform/os/openfilelimit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace
{

using Clock = std::chrono::steady_clock;

// An unreadable file yields an empty array, which statusField turns into -1.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Value of "key:" in a /proc status-like file; -1 when missing.
long long statusField(const QByteArray& text, const QByteArray& key)
{
    // With the line "VmRSS:\t  12345 kB", the text after "VmRSS:" trims to "12345 kB" and its
    // first space-separated token gives 12345.
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    // Thin wrapper over bench::waitUntil so the calls below read like bench_gui's.
    return bench::waitUntil(done, timeoutMs);
}

// The devices: a listening socket on 127.0.0.1 whose thread accepts every
// connection and holds it until the end.
class Devices
{
public:
    Devices()
    {
        // Port 0 in the bind lets the kernel pick a free port, read back by getsockname; if any
        // step fails, m_port stays 0 and no thread starts, which run checks.
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The large backlog keeps thousands of near-simultaneous connects from korvp from being
        // refused while the single thread is still accepting.
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_listen, 65535) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd p{m_listen, POLLIN, 0};
                // The 200 ms timeout bounds how long the loop takes to see m_stop, and so how long
                // the destructor's join can wait.
                if (::poll(&p, 1, 200) <= 0)
                    continue;
                const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    // m_fds is touched only by this thread until it is joined; the destructor
                    // reads it after join, so it needs no lock.
                    m_fds.push_back(fd);
                    // Atomic because run reads the count from the main thread while this thread
                    // accepts.
                    ++m_accepted;
                }
            }
        });
    }
    ~Devices()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (const int fd : m_fds)
            ::close(fd);
        if (m_listen >= 0)
            ::close(m_listen);
    }
    int port() const { return m_port; }
    int accepted() const { return m_accepted; }

private:
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::vector<int> m_fds; // the accepting thread's
    std::thread m_thread;
};

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

int openRaw(const QString& path)
{
    // O_NOCTTY keeps the pty from becoming this program's controlling terminal; cfmakeraw then
    // turns off line editing and echo.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

struct Sample {
    // Keyed by thread id and name so threads sharing a name stay apart; the map is ordered, which
    // the comparison in run does not rely on.
    std::map<QString, long long> switchesByThread; // "tid name" -> voluntary switches
    long long ticks = 0;
    long long rssKiB = 0;
    long long threads = 0;
};

Sample sample(qint64 pid)
{
    Sample s;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray status = readFile(tasks.filePath(tid + "/status"));
        const QString name = QString::fromUtf8(readFile(tasks.filePath(tid + "/comm")).trimmed());
        s.switchesByThread[tid + ' ' + name] = statusField(status, "voluntary_ctxt_switches");
    }
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // Fields are taken after the last ')' because the command name in parentheses may contain
    // spaces; after ") " the first field is the state, so f[11] and f[12] are utime and stime in
    // clock ticks.
    const QList<QByteArray> f = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (f.size() > 12)
        s.ticks = f[11].toLongLong() + f[12].toLongLong();
    const QByteArray status = readFile(QStringLiteral("/proc/%1/status").arg(pid));
    s.rssKiB = statusField(status, "VmRSS");
    s.threads = statusField(status, "Threads");
    return s;
}

int countSockets(qint64 pid)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    int n = 0;
    // QDir::System is needed to list fd entries whose targets, like sockets, are neither files nor
    // directories.
    for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        // Zeroed and read with one byte less than its size, so the unterminated readlink result
        // stays a C string; targets look like "socket:[inode]".
        char target[64] = {};
        if (::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target - 1) >
                0 &&
            QByteArray(target).startsWith("socket:"))
            ++n;
    }
    return n;
}

QByteArray limitLine(qint64 pid, const QByteArray& name)
{
    for (const QByteArray& line :
         readFile(QStringLiteral("/proc/%1/limits").arg(pid)).split('\n')) {
        // The rest of the line is squeezed by simplified(), giving e.g. "1024 4096 files" for
        // soft, hard and unit; "?" when the line is missing.
        if (line.startsWith(name))
            return line.mid(name.size()).simplified();
    }
    return "?";
}

void printSystemLimits(int ports)
{
    const auto value = [](const char* path) { return readFile(path).trimmed(); };
    // Read after main has applied --nofile and raised the limit, so it shows the limit korvp
    // inherits.
    rlimit rl{};
    ::getrlimit(RLIMIT_NOFILE, &rl);
    std::printf("limits: pty max %s (in use %s), inotify watches %s, inotify instances %s, "
                "open files of this shell soft %llu hard %llu; %d ports need %d ptys\n",
                value("/proc/sys/kernel/pty/max").constData(),
                value("/proc/sys/kernel/pty/nr").constData(),
                value("/proc/sys/fs/inotify/max_user_watches").constData(),
                value("/proc/sys/fs/inotify/max_user_instances").constData(),
                static_cast<unsigned long long>(rl.rlim_cur),
                static_cast<unsigned long long>(rl.rlim_max), ports, ports);
}

int run(int ports, int seconds)
{
    printSystemLimits(ports);
    QTemporaryDir dir;
    // Must listen before the INI is written, since every port line carries its port.
    Devices devices;
    const int devicePort = devices.port();
    if (devicePort <= 0) {
        std::printf("the devices' socket could not listen\n");
        return 1;
    }

    QByteArray ini = "[GlobalSet]\nGlobal_Language=English.ini\nRunMode=Client\n"
                     "AutoStartWithWindows=0\nendevscan=0\nSynRemoteDev=0\n[VSP]\n";
    for (int i = 1; i <= ports; ++i)
        ini += "COM" + QByteArray::number(i) + "=127.0.0.1:" + QByteArray::number(devicePort) +
               ";Active;Client\n";
    QFile iniFile(dir.filePath("KORV.INI"));
    if (!iniFile.open(QIODevice::WriteOnly) || iniFile.write(ini) != ini.size())
        return 1;
    iniFile.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KORV_HOME", dir.path());
    env.insert("KORV_PORT_DIR", dir.filePath("ports"));
    env.insert("KORV_AUTOSTART_DIR", dir.filePath("autostart"));
    QProcess korvp;
    korvp.setProcessEnvironment(env);
    korvp.setStandardOutputFile(dir.filePath("korvp.log"));
    // korvp's stderr goes straight to this program's stderr; only stdout goes to the log.
    korvp.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto t0 = Clock::now();
    korvp.start(QCoreApplication::applicationDirPath() + "/korvp", {"--headless"});
    const qint64 pid = korvp.processId();
    // Rereads the whole log on each poll; ends early if korvp exits, which is told apart just
    // below.
    const bool started = waitFor(
        [&] {
            return readFile(dir.filePath("korvp.log")).contains(" - running: ") ||
                   korvp.state() == QProcess::NotRunning;
        },
        120000);
    const double startSeconds = secondsSince(t0);
    if (!started || korvp.state() == QProcess::NotRunning) {
        std::printf("korvp did not start %d ports (%s after %.1f s); its last words:\n", ports,
                    korvp.state() == QProcess::NotRunning ? "ended" : "still starting",
                    startSeconds);
        const QList<QByteArray> lines = readFile(dir.filePath("korvp.log")).split('\n');
        // The last six split pieces, one of them empty when the log ends in a newline.
        for (qsizetype i = std::max<qsizetype>(0, lines.size() - 6); i < lines.size(); ++i)
            std::printf("  %s\n", lines[i].constData());
        korvp.kill();
        korvp.waitForFinished();
        return 1;
    }
    const QByteArray log = readFile(dir.filePath("korvp.log"));
    const int at = int(log.indexOf(" - running: "));
    // Skips the " - " before "running:" and keeps the rest of that line, up to but not including
    // its newline.
    const QByteArray runningLine = log.mid(at + 3, log.indexOf('\n', at) - at - 3);
    // Waits up to 5 minutes for one connection per port; the result is not checked, and the
    // printed count shows any shortfall.
    waitFor([&] { return devices.accepted() >= ports; }, 300000);
    const double connectedSeconds = secondsSince(t0);
    std::printf("korvp start %d ports: \"%s\" after %.2f s, %d devices connected after %.2f s, "
                "%d sockets, open files limit %s\n",
                ports, runningLine.constData(), startSeconds, devices.accepted(), connectedSeconds,
                countSockets(pid), limitLine(pid, "Max open files").constData());
    // What korvp said about ports it could not make (a system limit, ...).
    int said = 0;
    // Only lines before the running line are scanned; lines without " added " are printed, at most
    // ten of them.
    for (const QByteArray& line : log.left(log.lastIndexOf('\n', at) + 1).split('\n')) {
        if (!line.isEmpty() && !line.contains(" added ") && said++ < 10)
            std::printf("  korvp: %s\n", line.constData());
    }

    const auto t1 = Clock::now();
    std::vector<int> fds;
    // Stops at the first port that cannot be opened, so later ports are not tried.
    for (int i = 1; i <= ports; ++i) {
        const int fd = openRaw(dir.filePath(QStringLiteral("ports/COM%1").arg(i)));
        if (fd < 0) {
            std::printf("cannot open COM%d\n", i);
            break;
        }
        fds.push_back(fd);
    }
    std::printf("applications opened %d ports in %.2f s\n", int(fds.size()), secondsSince(t1));
    // Let the opens be reported before sampling.
    int opened = 0;
    waitFor(
        [&] {
            // Counts " opened" anywhere in the log and waits for at least one per port held open,
            // for up to 20 s.
            opened = int(readFile(dir.filePath("korvp.log")).count(" opened"));
            return opened >= int(fds.size());
        },
        20000);
    std::printf("korvp reported %d opens\n", opened);
    // A further pause so activity from the opens has passed before the first sample.
    QThread::sleep(2);

    const Sample a = sample(pid);
    const auto ta = Clock::now();
    QThread::sleep(static_cast<unsigned long>(seconds));
    const Sample b = sample(pid);
    // The rates use the interval measured from after the first sample, not the requested seconds,
    // since the sleep and the sampling take extra time.
    const double interval = secondsSince(ta);
    long long total = 0;
    std::vector<std::pair<long long, QString>> busiest;
    for (const auto& [thread, after] : b.switchesByThread) {
        const auto before = a.switchesByThread.find(thread);
        // A thread first seen in the second sample counts from 0; one gone by then is left out.
        const long long d = after - (before == a.switchesByThread.end() ? 0 : before->second);
        total += d;
        if (d > 0)
            busiest.emplace_back(d, thread);
    }
    // Reverse iterators sort descending: most wake-ups first, ties by thread key.
    std::sort(busiest.rbegin(), busiest.rend());
    // Ticks divided by the clock rate give CPU seconds; e.g. 50 ticks at 100 per second over 10 s
    // is 0.5 s / 10 × 100 = 5 % of one core.
    const double cpu =
        double(b.ticks - a.ticks) / double(::sysconf(_SC_CLK_TCK)) / interval * 100.0;
    const int descriptors = int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                                    .entryList(QDir::System | QDir::NoDotAndDotDot)
                                    .size());
    std::printf("korvp idle %d ports held open over %.2f s: %lld wake-ups (%.1f/s), CPU %.2f %% "
                "of one core, RSS %.1f MiB, %lld threads, %d descriptors\n",
                int(fds.size()), interval, total, double(total) / interval, cpu, b.rssKiB / 1024.0,
                b.threads, descriptors);
    for (size_t i = 0; i < busiest.size() && i < 5; ++i)
        std::printf("  thread %s: %lld wake-ups\n", qPrintable(busiest[i].second),
                    busiest[i].first);

    // The serial ends are closed before the clock starts, so the stop time covers only SIGTERM to
    // exit.
    for (const int fd : fds)
        ::close(fd);
    const auto t2 = Clock::now();
    korvp.terminate();
    const bool stopped = korvp.waitForFinished(120000);
    std::printf("korvp stop: %.2f s, %s %d\n", secondsSince(t2), stopped ? "exit" : "still running",
                korvp.exitCode());
    if (!stopped) {
        korvp.kill();
        korvp.waitForFinished();
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int ports = 1000;
    int seconds = 10;
    long long nofile = 0;
    const QStringList args = app.arguments().mid(1);
    // Each option needs a value; an unknown option or a missing value prints usage and exits with
    // 2. ports and seconds are at least 1, and a negative --nofile becomes 0, which leaves the
    // limit alone.
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--ports" && i + 1 < args.size()) {
            ports = std::max(1, args[++i].toInt());
        } else if (args[i] == "--seconds" && i + 1 < args.size()) {
            seconds = std::max(1, args[++i].toInt());
        } else if (args[i] == "--nofile" && i + 1 < args.size()) {
            nofile = std::max(0LL, args[++i].toLongLong());
        } else {
            std::fprintf(stderr, "usage: bench_idle [--ports N] [--seconds S] [--nofile N]\n");
            return 2;
        }
    }
    if (nofile > 0) {
        // Soft and hard are both set to N; a failure is reported and the run goes on with the old
        // limit.
        const rlimit want{rlim_t(nofile), rlim_t(nofile)};
        if (::setrlimit(RLIMIT_NOFILE, &want) != 0)
            std::perror("bench_idle: open-file limit");
    }
    korv::raiseOpenFileLimit();
    // Line-buffered so each result line appears at once even when stdout is a pipe or file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return run(ports, seconds);
}
