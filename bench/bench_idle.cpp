// Many idle Client ports: korvp --headless with --ports ports (COM1..COMn), each
// connected to devsim korv-device on 127.0.0.1, every port held open by this
// program, no data. Reports the start time, the system limits that bound the
// port count, and over --seconds seconds: voluntary context switches of the
// whole process and of its busiest threads, CPU and RSS.
//
// korvp prints one line per port and event: its output goes to a file, since
// an undrained pipe would stall it.
//
// Run inside scripts/sandbox.sh.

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
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

namespace
{

using Clock = std::chrono::steady_clock;

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Value of "key:" in a /proc status-like file; -1 when missing.
long long statusField(const QByteArray& text, const QByteArray& key)
{
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        QThread::msleep(10);
    }
    return true;
}

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

int openRaw(const QString& path)
{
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
    for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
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
        if (line.startsWith(name))
            return line.mid(name.size()).simplified();
    }
    return "?";
}

void printSystemLimits(int ports)
{
    const auto value = [](const char* path) { return readFile(path).trimmed(); };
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
    QProcess device;
    device.setStandardOutputFile(dir.filePath("devsim.log"));
    device.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    device.start(QCoreApplication::applicationDirPath() + "/devsim", {"korv-device"});
    int devicePort = 0;
    waitFor(
        [&] {
            const QByteArray log = readFile(dir.filePath("devsim.log"));
            const int at = log.indexOf("ready ");
            if (at >= 0 && log.indexOf('\n', at) > at)
                devicePort = log.mid(at + 6, log.indexOf('\n', at) - at - 6).toInt();
            return devicePort > 0;
        },
        10000);
    if (devicePort <= 0) {
        std::printf("devsim did not start\n");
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
    korvp.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto t0 = Clock::now();
    korvp.start(QCoreApplication::applicationDirPath() + "/korvp", {"--headless"});
    const qint64 pid = korvp.processId();
    const bool started = waitFor(
        [&] { return readFile(dir.filePath("korvp.log")).contains(" - running: "); }, 300000);
    const double startSeconds = secondsSince(t0);
    if (!started) {
        std::printf("korvp did not start %d ports in 300 s\n", ports);
        return 1;
    }
    const int sockets = countSockets(pid);
    const int descriptors = int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                                    .entryList(QDir::System | QDir::NoDotAndDotDot)
                                    .size());
    std::printf("korvp start %d ports: %.2f s, %d sockets to devices, %d descriptors, open files "
                "limit %s\n",
                ports, startSeconds, sockets, descriptors,
                limitLine(pid, "Max open files").constData());

    const auto t1 = Clock::now();
    std::vector<int> fds;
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
            opened = int(readFile(dir.filePath("korvp.log")).count(" opened"));
            return opened >= int(fds.size());
        },
        20000);
    std::printf("korvp reported %d opens\n", opened);
    QThread::sleep(2);

    const Sample a = sample(pid);
    QThread::sleep(static_cast<unsigned long>(seconds));
    const Sample b = sample(pid);
    long long total = 0;
    std::vector<std::pair<long long, QString>> busiest;
    for (const auto& [thread, after] : b.switchesByThread) {
        const auto before = a.switchesByThread.find(thread);
        const long long d = after - (before == a.switchesByThread.end() ? 0 : before->second);
        total += d;
        if (d > 0)
            busiest.emplace_back(d, thread);
    }
    std::sort(busiest.rbegin(), busiest.rend());
    const double cpu =
        double(b.ticks - a.ticks) / double(::sysconf(_SC_CLK_TCK)) / double(seconds) * 100.0;
    std::printf("korvp idle %d ports held open, %lld threads, over %d s: %lld voluntary "
                "switches, CPU %.2f %% of one core, RSS %.1f MiB\n",
                int(fds.size()), b.threads, seconds, total, cpu, b.rssKiB / 1024.0);
    for (size_t i = 0; i < busiest.size() && i < 5; ++i)
        std::printf("  thread %s: %lld switches\n", qPrintable(busiest[i].second),
                    busiest[i].first);

    for (const int fd : fds)
        ::close(fd);
    const auto t2 = Clock::now();
    korvp.terminate();
    korvp.waitForFinished(120000);
    std::printf("korvp stop: %.2f s, exit %d\n", secondsSince(t2), korvp.exitCode());
    device.kill();
    device.waitForFinished();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int ports = 1000;
    int seconds = 10;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--ports" && i + 1 < args.size()) {
            ports = std::max(1, args[++i].toInt());
        } else if (args[i] == "--seconds" && i + 1 < args.size()) {
            seconds = std::max(1, args[++i].toInt());
        } else {
            std::fprintf(stderr, "usage: bench_idle [--ports N] [--seconds S]\n");
            return 2;
        }
    }
    korv::raiseOpenFileLimit();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return run(ports, seconds);
}
