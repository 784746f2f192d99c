#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace korvtest
{

// A child program (korvp, devsim, ...) whose standard output is kept, as
// bytes and as complete lines. Output arrives while the Qt event loop runs
// (waitUntil and the wait* functions run it). The destructor stops it.
class ChildProcess
{
public:
    ChildProcess();
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // channels: ForwardedErrorChannel passes standard error to the test's;
    // SeparateChannels keeps it for err().
    void start(const QString& program, const QStringList& args,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
               QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel);
    // Runs in the child between fork and exec of the next start() (limits).
    void setChildSetup(const std::function<void()>& setup);
    // SIGTERM, then SIGKILL when it does not end within 10 s. True when it
    // ended by itself with exit code 0; false when it was not running.
    bool stop();
    // Sends sig and waits for the end (the event loop keeps running): the
    // exit code; -1 when it crashed, was not running or did not end within
    // timeout (then it is killed).
    int stopWith(int sig, std::chrono::milliseconds timeout);
    bool running() const;
    qint64 pid() const { return m_proc.processId(); }

    void write(const QByteArray& data);
    // Writes line and a newline (a command to a devsim role).
    void command(const QByteArray& line);

    // Standard output so far.
    QByteArray out();
    // Standard error so far (SeparateChannels only).
    QByteArray err();
    // Complete lines of standard output so far.
    const QStringList& lines() const { return m_lines; }
    QString output() const { return m_lines.join('\n'); }

    // Whether a line contains text.
    bool said(const QString& text) const;
    // Waits until `times` lines contain text.
    bool waitFor(const QString& text, std::chrono::milliseconds timeout = std::chrono::seconds(20),
                 int times = 1);
    // Waits for a line starting with prefix; the rest of it, or empty when
    // the program ends first or the wait times out.
    QString waitLine(const QString& prefix);
    // Waits for a line containing both a and b.
    bool waitLineContaining(const QString& a, const QString& b);
    // Waits for "<prefix><number>" on a line; the number, or 0.
    int waitNumber(const QByteArray& prefix);

private:
    void collect();

    QProcess m_proc;
    QByteArray m_out;
    qsizetype m_split = 0; // m_out before this offset is in m_lines
    QStringList m_lines;
    QByteArray m_err;
};

// Environment for korvp --headless under test: settings (KORV.INI) in home,
// port links in portDir, autostart entries in autostartDir.
QProcessEnvironment korvpEnvironment(const QString& home, const QString& portDir,
                                     const QString& autostartDir);

} // namespace korvtest
