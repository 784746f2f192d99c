// Start-up, idle cost and stop of korvp with many Client ports whose devices
// never answer: time until every port exists and korvp says "running:",
// time until every port has made its first connection attempt (its first
// event line after "added"), resident memory, threads, descriptors and
// wake-ups (context switches of all threads) over an idle interval, and the
// time korvp needs to end on SIGTERM, once after the first attempts and once
// in the middle of them. Run inside the sandbox (10.231.0.99 never answers
// there):
//   scripts/sandbox.sh build/bin/bench_startup [ports] [Networktimeout ms]
//                                              [idle seconds]

#include "tests/common/sandbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

QString binPath(const QString& program)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + program;
}

long long statusField(const QByteArray& status, const char* name)
{
    const QByteArray key = QByteArray(name) + ':';
    const int at = status.indexOf(key);
    if (at < 0)
        return -1;
    const int end = status.indexOf('\n', at);
    return status.mid(at + key.size(), end - at - key.size()).trimmed().split(' ')[0].toLongLong();
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Context switches of every thread of pid: how often its threads woke.
long long wakeups(qint64 pid)
{
    long long total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray status = readAll(tasks.filePath(task) + QStringLiteral("/status"));
        total += std::max(0LL, statusField(status, "voluntary_ctxt_switches")) +
                 std::max(0LL, statusField(status, "nonvoluntary_ctxt_switches"));
    }
    return total;
}

struct Run {
    qint64 running = -1;      // ms until "running:"
    qint64 allAttempted = -1; // ms until every port made its first attempt
    qint64 stopMs = -1;
    bool ended = false;
    int attempted = 0;
    QByteArray head; // the first output, for a failed run
};

class Korvp
{
public:
    Korvp(int ports, int timeoutMs) : m_ports(ports)
    {
        QByteArray ini = "[GlobalSet]\nRunMode=Client\nAutoStartWithWindows=0\nendevscan=0\n"
                         "SynRemoteDev=0\nRetryCntinterval=1000\nNetworktimeout=" +
                         QByteArray::number(timeoutMs) + "\n[VSP]\n";
        for (int i = 0; i < ports; ++i)
            ini += "COM" + QByteArray::number(100 + i) +
                   "=10.231.0.99:" + QByteArray::number(4001 + i % 60000) + ";Active;Client\n";
        QFile file(m_home.filePath("KORV.INI"));
        m_ok = m_home.isValid() && m_portDir.isValid() && file.open(QIODevice::WriteOnly) &&
               file.write(ini) == ini.size();
    }
    bool ok() const { return m_ok; }

    bool start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KORV_HOME", m_home.path());
        env.insert("KORV_PORT_DIR", m_portDir.path());
        env.insert("KORV_AUTOSTART_DIR", m_home.filePath("autostart"));
        m_proc.setProcessEnvironment(env);
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_timer.start();
        m_proc.start(binPath("korvp"), {"--headless"});
        return m_proc.waitForStarted(5000);
    }
    qint64 pid() const { return m_proc.processId(); }

    // Reads output until pred (checked after each chunk) or the limit.
    bool readUntil(const std::function<bool()>& pred, qint64 limitMs)
    {
        while (m_timer.elapsed() < limitMs && m_proc.state() == QProcess::Running) {
            if (pred())
                return true;
            m_proc.waitForReadyRead(50);
            take(m_proc.readAllStandardOutput());
        }
        return pred();
    }

    void stop()
    {
        QElapsedTimer stopTimer;
        stopTimer.start();
        m_proc.terminate();
        run.ended = m_proc.waitForFinished(30000);
        run.stopMs = stopTimer.elapsed();
        if (!run.ended)
            m_proc.kill();
    }

    qint64 elapsed() const { return m_timer.elapsed(); }

    Run run;

private:
    // Each complete line "<date> <time> <port> <text>": a port's first line
    // other than "added ..." is the result of its first connection attempt.
    void take(const QByteArray& chunk)
    {
        if (run.head.size() < 2000)
            run.head += chunk.left(2000);
        m_partial += chunk;
        int start = 0;
        for (int nl; (nl = m_partial.indexOf('\n', start)) >= 0; start = nl + 1) {
            const QList<QByteArray> fields = m_partial.mid(start, nl - start).split(' ');
            if (fields.size() < 4)
                continue;
            const QByteArray& port = fields[2];
            if (port == "-" && fields[3] == "running:" && run.running < 0)
                run.running = m_timer.elapsed();
            else if (port.startsWith("COM") && fields[3] != "added" && !m_attempted.contains(port))
                m_attempted.insert(port);
        }
        m_partial.remove(0, start);
        run.attempted = int(m_attempted.size());
        if (run.allAttempted < 0 && run.attempted == m_ports)
            run.allAttempted = m_timer.elapsed();
    }

    int m_ports;
    bool m_ok = false;
    QTemporaryDir m_home;
    QTemporaryDir m_portDir;
    QProcess m_proc;
    QElapsedTimer m_timer;
    QByteArray m_partial;
    QSet<QByteArray> m_attempted;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::atoi(argv[1]) <= 0)) {
        std::printf("usage: bench_startup [PORTS [NETWORKTIMEOUT_MS [IDLE_SECONDS]]]\n");
        return 2;
    }
    // The ports aim at 10.231.0.99: never from the machine's own network.
    if (!korvtest::inSandbox()) {
        std::fprintf(stderr, "bench_startup: run inside the sandbox (scripts/sandbox.sh)\n");
        return 2;
    }
    const int ports = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int timeoutMs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 500;
    const int idleSeconds = argc > 3 ? std::max(0, std::atoi(argv[3])) : 10;
    // Bounded by the worst case of connecting one port after another, plus a
    // margin: never waits forever when korvp hangs.
    const qint64 limit = qint64(ports) * timeoutMs * 2 + 60000;

    Korvp full(ports, timeoutMs);
    if (!full.ok() || !full.start()) {
        std::fprintf(stderr, "bench_startup: korvp did not start\n");
        return 1;
    }
    full.readUntil([&] { return full.run.running >= 0 && full.run.allAttempted >= 0; }, limit);
    std::printf("ports %d, Networktimeout %d ms\n", ports, timeoutMs);
    std::printf("  until \"running:\" (all ports created): %lld ms\n",
                static_cast<long long>(full.run.running));
    std::printf("  until every port made its first attempt: %lld ms%s\n",
                static_cast<long long>(full.run.allAttempted),
                full.run.allAttempted < 0
                    ? qPrintable(QStringLiteral(" (not reached: %1 ports)").arg(full.run.attempted))
                    : "");
    if (idleSeconds > 0 && full.run.running >= 0) {
        const qint64 pid = full.pid();
        const long long before = wakeups(pid);
        full.readUntil([] { return false; }, full.elapsed() + idleSeconds * 1000);
        const long long woke = wakeups(pid) - before;
        const QByteArray status = readAll(QStringLiteral("/proc/%1/status").arg(pid));
        const int fds = int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                                .entryList(QDir::System | QDir::NoDotAndDotDot)
                                .size());
        std::printf("  idle %d s: RSS %.1f MiB, %lld threads, %d descriptors (%.2f per port), "
                    "%lld wake-ups (%.1f/s)\n",
                    idleSeconds, double(statusField(status, "VmRSS")) / 1024.0,
                    statusField(status, "Threads"), fds, double(fds) / ports, woke,
                    double(woke) / idleSeconds);
    }
    full.stop();
    std::printf("  stop on SIGTERM after the first attempts: %lld ms%s\n",
                static_cast<long long>(full.run.stopMs), full.run.ended ? "" : " (killed)");

    // SIGTERM while the first attempts are still waiting for their devices.
    Korvp early(ports, timeoutMs);
    if (early.ok() && early.start()) {
        early.readUntil([&] { return early.run.running >= 0; }, limit);
        early.stop();
        std::printf("  stop on SIGTERM at \"running:\" (%d of %d ports attempted): %lld ms%s\n",
                    early.run.attempted, ports, static_cast<long long>(early.run.stopMs),
                    early.run.ended ? "" : " (killed)");
    }
    if (full.run.allAttempted < 0)
        std::fprintf(stderr, "%s\n", full.run.head.constData());
    return full.run.ended && full.run.running >= 0 && full.run.allAttempted >= 0 ? 0 : 1;
}
