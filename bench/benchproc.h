#pragma once

// Processes the benchmarks start and measure (header-only: each bench_*.cpp
// is its own program): a child with line-wise standard output, korvp
// --headless in a fresh folder, and the CPU time a process has used.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include <unistd.h>

namespace bench
{

using Clock = std::chrono::steady_clock;

// CPU time (user + system, every thread, ended ones included) of a process
// from /proc/<pid>/stat, in microseconds; -1 when it cannot be read. The
// kernel counts in clock ticks (usually 10 ms): measure long enough.
inline double cpuMicros(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // Fields after the command name (which may hold spaces): state is 3.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = double(fields[11].toLongLong() + fields[12].toLongLong());
    return ticks * 1e6 / double(::sysconf(_SC_CLK_TCK));
}

// The CPU several processes used between start() and stop(), in microseconds.
class CpuMeter
{
public:
    explicit CpuMeter(QList<qint64> pids = {}) : m_pids(std::move(pids)) {}
    void setPids(QList<qint64> pids) { m_pids = std::move(pids); }
    void start() { m_before = total(); }
    double stop() const { return total() - m_before; }

private:
    double total() const
    {
        double sum = 0;
        for (const qint64 pid : m_pids)
            sum += std::max(0.0, cpuMicros(pid));
        return sum;
    }
    QList<qint64> m_pids;
    double m_before = 0;
};

// Polls done every 5 ms until it holds or timeoutMs passed.
template <typename Done> bool waitUntil(Done done, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A child whose standard output is read line by line (standard error goes
// to ours). With a log file its output goes there instead of a pipe, so a
// chatty child never stalls on a pipe nobody drains. The destructor stops it.
class Child
{
public:
    ~Child() { stop(); }
    bool start(const QString& program, const QStringList& args,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
               const QString& logFile = {})
    {
        m_log = logFile;
        m_logRead = 0;
        if (!m_log.isEmpty())
            m_p.setStandardOutputFile(m_log);
        m_p.setProcessEnvironment(env);
        m_p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_p.start(program, args);
        return m_p.waitForStarted(5000);
    }
    // The rest of the first unread line starting with text (prefix) or
    // containing it; null when the program ended or the time ran out first.
    QString waitLine(const QString& text, int timeoutMs = 20000, bool prefix = true)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            QByteArray raw;
            while (!(raw = nextLine()).isNull()) {
                const QString line = QString::fromUtf8(raw).trimmed();
                const qsizetype at = prefix ? (line.startsWith(text) ? 0 : -1) : line.indexOf(text);
                if (at >= 0)
                    return line.mid(at + text.size());
            }
            if (Clock::now() > deadline || m_p.state() == QProcess::NotRunning)
                return {};
            if (m_log.isEmpty())
                m_p.waitForReadyRead(100);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    bool waitContaining(const QString& text, int timeoutMs = 20000)
    {
        return !waitLine(text, timeoutMs, false).isNull();
    }
    // SIGTERM; seconds until it ended (-1: killed after 120 s).
    double stop()
    {
        if (m_p.state() == QProcess::NotRunning)
            return 0;
        const auto t0 = Clock::now();
        m_p.terminate();
        if (!m_p.waitForFinished(120000)) {
            m_p.kill();
            m_p.waitForFinished();
            return -1;
        }
        return std::chrono::duration<double>(Clock::now() - t0).count();
    }
    qint64 pid() const { return m_p.processId(); }
    bool running() const { return m_p.state() != QProcess::NotRunning; }

private:
    // The next complete line of output, null when none is there yet.
    QByteArray nextLine()
    {
        if (m_log.isEmpty())
            return m_p.canReadLine() ? m_p.readLine() : QByteArray();
        QFile f(m_log);
        if (!f.open(QIODevice::ReadOnly) || !f.seek(m_logRead))
            return {};
        const QByteArray line = f.readLine(1 << 20);
        if (!line.endsWith('\n'))
            return {};
        m_logRead += line.size();
        return line;
    }

    QProcess m_p;
    QString m_log;
    qint64 m_logRead = 0;
};

// korvp --headless in a fresh folder with ports COM1..COMn, each bridged to
// 127.0.0.1:<devicePort(i)> in Client or Server mode.
class Korvp
{
public:
    // active: Client ports connect at start (else when an application opens).
    bool start(const QString& binDir, const QByteArray& mode, int ports,
               const std::function<int(int)>& devicePort, bool active = true)
    {
        QFile ini(m_dir.filePath("KORV.INI"));
        if (!ini.open(QIODevice::WriteOnly))
            return false;
        QByteArray text = "[GlobalSet]\nGlobal_Language=English.ini\nRunMode=" + mode +
                          "\nAutoStartWithWindows=0\nendevscan=0\nSynRemoteDev=0\n[VSP]\n";
        for (int i = 1; i <= ports; ++i)
            text += "COM" + QByteArray::number(i) +
                    "=127.0.0.1:" + QByteArray::number(devicePort(i)) +
                    (active ? ";Active;" : ";InActive;") + mode + "\n";
        if (ini.write(text) != text.size())
            return false;
        ini.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KORV_HOME", m_dir.path());
        env.insert("KORV_PORT_DIR", m_dir.filePath("ports"));
        env.insert("KORV_AUTOSTART_DIR", m_dir.filePath("autostart"));
        return m_child.start(binDir + "/korvp", {"--headless"}, env, m_dir.filePath("korvp.log")) &&
               m_child.waitContaining(" - running: ", 300000) &&
               waitUntil([&] { return QFileInfo::exists(link(ports)); }, 300000);
    }
    QString link(int port) const { return m_dir.filePath(QStringLiteral("ports/COM%1").arg(port)); }
    Child& child() { return m_child; }
    qint64 pid() const { return m_child.pid(); }

private:
    QTemporaryDir m_dir;
    Child m_child;
};

} // namespace bench
