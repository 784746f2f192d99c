#pragma once

#include "tests/common/childprocess.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <csignal>
#include <functional>

namespace korvtest
{

// korvp --headless as a child process in a fresh program directory (KORV.INI
// in home()) with its own port directory and autostart folder. Standard
// output is kept; standard error goes to the test's. The destructor stops a
// korvp that is still running.
class KorvpProcess
{
public:
    KorvpProcess();
    KorvpProcess(const KorvpProcess&) = delete;
    KorvpProcess& operator=(const KorvpProcess&) = delete;

    QString home() const { return m_home; }
    QString portDir() const { return m_ports; }
    QString iniPath() const;
    // The link a serial program opens for port (e.g. "COM5").
    QString link(const QString& port) const;

    // Replaces KORV.INI (fails the test when it cannot).
    void writeIni(const QByteArray& text);
    QByteArray ini() const;

    // Starts korvp; true once it said "running:", false when it ended or
    // did not get there in time. inChild runs in the child before korvp
    // starts (limits).
    bool start(const std::function<void()>& inChild = {});
    bool running() const { return m_process.running(); }
    qint64 pid() const { return m_process.pid(); }

    // Sends sig and waits up to 20 s for the end: korvp's exit code, -1 when
    // it crashed, did not end in time (then it is killed) or was not running.
    int stop(int sig = SIGTERM) { return m_process.stopWith(sig, std::chrono::seconds(20)); }

    // Standard output so far.
    QByteArray output() { return m_process.out(); }
    // Waits until `times` lines of the output contain text.
    bool waitFor(const QString& text, int times = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));

    ChildProcess& process() { return m_process; }

private:
    QString m_home;
    QString m_ports;
    ChildProcess m_process;
};

} // namespace korvtest
