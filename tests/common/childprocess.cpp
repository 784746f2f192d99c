/*
 * Wraps a QProcess for tests. Standard output is collected whenever it arrives, split into
 * complete lines, and kept both raw and as a line list, which the wait helpers poll. Start sets
 * the environment and channel mode before launching; stop and stopWith end the child with
 * escalation to kill. korvpEnvironment builds the environment that points korvp at test folders.
 */
#include "tests/common/childprocess.h"

#include "tests/common/testutil.h"

#include <csignal>

namespace korvtest
{

ChildProcess::ChildProcess()
{
    // Lines are only collected while the event loop delivers readyRead, or when out() or stopWith
    // call collect directly.
    QObject::connect(&m_proc, &QProcess::readyReadStandardOutput, [this] { collect(); });
}

ChildProcess::~ChildProcess()
{
    stop();
}

void ChildProcess::start(const QString& program, const QStringList& args,
                         const QProcessEnvironment& env, QProcess::ProcessChannelMode channels)
{
    m_proc.setProcessEnvironment(env);
    m_proc.setProcessChannelMode(channels);
    m_proc.start(program, args);
}

bool ChildProcess::stop()
{
    // Returns false when nothing runs; true only for a normal exit with code 0 within 10 s of
    // SIGTERM, otherwise the child is killed and false is returned.
    if (m_proc.state() == QProcess::NotRunning)
        return false;
    m_proc.terminate();
    if (!m_proc.waitForFinished(10000)) {
        m_proc.kill();
        m_proc.waitForFinished();
        return false;
    }
    return m_proc.exitStatus() == QProcess::NormalExit && m_proc.exitCode() == 0;
}

void ChildProcess::setChildSetup(const std::function<void()>& setup)
{
    // Qt runs the modifier in the child after fork and before exec.
    m_proc.setChildProcessModifier(setup);
}

int ChildProcess::stopWith(int sig, std::chrono::milliseconds timeout)
{
    // A child still in the Starting state also gets -1, not a signal.
    if (m_proc.state() != QProcess::Running)
        return -1;
    ::kill(pid_t(m_proc.processId()), sig);
    if (!waitUntil([&] { return m_proc.state() == QProcess::NotRunning; }, timeout)) {
        m_proc.kill();
        m_proc.waitForFinished();
        return -1;
    }
    // Collects the last output so lines printed just before exit are in m_lines.
    collect();
    // A child that dies from the signal gives -1; one that handles it and exits with 3 gives 3.
    return m_proc.exitStatus() == QProcess::NormalExit ? m_proc.exitCode() : -1;
}

bool ChildProcess::running() const
{
    return m_proc.state() != QProcess::NotRunning;
}

void ChildProcess::write(const QByteArray& data)
{
    m_proc.write(data);
}

void ChildProcess::command(const QByteArray& line)
{
    // Appends the newline that line-based readers in the child need; QProcess buffers the write.
    m_proc.write(line + '\n');
}

void ChildProcess::collect()
{
    m_out += m_proc.readAllStandardOutput();
    // m_split marks the first byte not yet turned into a line, and a trailing partial line waits
    // for its newline: "a\nb" yields "a" with m_split at 2, and a later "c\n" yields "bc".
    qsizetype nl;
    while ((nl = m_out.indexOf('\n', m_split)) >= 0) {
        m_lines << QString::fromUtf8(m_out.mid(m_split, nl - m_split));
        m_split = nl + 1;
    }
}

QByteArray ChildProcess::out()
{
    collect();
    return m_out;
}

QByteArray ChildProcess::err()
{
    // Standard error is only accumulated on request, never split into lines.
    m_err += m_proc.readAllStandardError();
    return m_err;
}

bool ChildProcess::said(const QString& text) const
{
    // Looks only at lines already collected; it does not read pending output.
    return countLines(m_lines, text) > 0;
}

bool ChildProcess::waitFor(const QString& text, std::chrono::milliseconds timeout, int times)
{
    return korvtest::waitFor(m_lines, text, times, Match::Contains, timeout);
}

QString ChildProcess::waitLine(const QString& prefix)
{
    QString found;
    waitUntil([&] {
        for (const QString& l : m_lines) {
            if (l.startsWith(prefix)) {
                // The remainder after the prefix is returned, e.g. prefix "port " on "port 4001"
                // gives "4001"; an empty string results if the child exits or the wait times out
                // first.
                found = l.mid(prefix.size());
                return true;
            }
        }
        return !running();
    });
    return found;
}

bool ChildProcess::waitLineContaining(const QString& a, const QString& b)
{
    return waitUntil([&] {
        for (const QString& l : m_lines) {
            if (l.contains(a) && l.contains(b))
                return true;
        }
        return false;
    });
}

int ChildProcess::waitNumber(const QByteArray& prefix)
{
    int value = 0;
    waitUntil([&] {
        const QByteArray text = out();
        const qsizetype at = text.indexOf(prefix);
        // Waits for a newline after the prefix so that a partly written number is never read; e.g.
        // "ready 5123\n" with prefix "ready " yields 5123, and 0 results on exit, timeout or
        // unparsable text.
        if (at < 0 || text.indexOf('\n', at) < 0)
            return !running();
        value = text.mid(at + prefix.size(), text.indexOf('\n', at) - at - prefix.size())
                    .trimmed()
                    .toInt();
        return true;
    });
    return value;
}

QProcessEnvironment korvpEnvironment(const QString& home, const QString& portDir,
                                     const QString& autostartDir)
{
    // Starts from the current environment so PATH and the rest are kept, and only the three korvp
    // folders are overridden.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KORV_HOME", home);
    env.insert("KORV_PORT_DIR", portDir);
    env.insert("KORV_AUTOSTART_DIR", autostartDir);
    return env;
}

} // namespace korvtest
