#pragma once

// Helpers shared by the bridge, manager and korvp tests (header-only so the
// test folders of both libraries can use it): the device played by devsim's
// korv-device role and a serial program on a virtual port's link.

#include "tests/common/testutil.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace korvtest
{

// devsim korv-device on 127.0.0.1; records what it receives in recordPath.
class DeviceProcess
{
public:
    explicit DeviceProcess(QStringList extraArgs = {}) : m_args(std::move(extraArgs)) {}
    ~DeviceProcess() { stop(); }

    // Port 0 picks a free port; restarting passes the port used before.
    bool start(int port = 0)
    {
        stop();
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::SeparateChannels);
        QStringList args{"korv-device", "--port", QString::number(port)};
        args << m_args;
        m_process->start(binPath("devsim"), args);
        if (!m_process->waitForStarted(5000))
            return false;
        const bool ready = waitUntil([&] {
            m_out += m_process->readAllStandardOutput();
            return m_out.contains("ready ");
        });
        if (!ready)
            return false;
        const int at = int(m_out.indexOf("ready ")) + 6;
        m_port = m_out.mid(at, m_out.indexOf('\n', at) - at).toInt();
        return m_port > 0;
    }
    void stop()
    {
        if (!m_process)
            return;
        m_process->kill();
        m_process->waitForFinished(5000);
        m_process.reset();
    }
    int port() const { return m_port; }
    // Standard output so far ("connected <n>", "disconnected <n> <bytes>").
    QByteArray output()
    {
        if (m_process)
            m_out += m_process->readAllStandardOutput();
        return m_out;
    }
    int connections()
    {
        return int(output().count("connected ")) - int(m_out.count("disconnected "));
    }

private:
    QStringList m_args;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_out;
    int m_port = 0;
};

// A serial program holding the port's link open (raw, non-blocking).
class PortApp
{
public:
    explicit PortApp(const QString& path)
    {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_fd >= 0) {
            termios t{};
            ::tcgetattr(m_fd, &t);
            ::cfmakeraw(&t);
            ::cfsetspeed(&t, B115200);
            ::tcsetattr(m_fd, TCSANOW, &t);
        }
    }
    ~PortApp() { close(); }
    PortApp(const PortApp&) = delete;
    PortApp& operator=(const PortApp&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // Writes `out` while reading until `expect` bytes came back or the time
    // ran out; keeps the Qt event loop running (bridges report through it).
    QByteArray exchange(const QByteArray& out, int expect,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        QByteArray in;
        transfer(out, expect, timeout, &in);
        return in;
    }
    // Writes all bytes (reading nothing); false when they did not all fit in time.
    bool write(const QByteArray& data, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return transfer(data, 0, timeout, nullptr) == data.size();
    }
    QByteArray read(int expect, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return exchange({}, expect, timeout);
    }

private:
    qsizetype transfer(const QByteArray& out, int expect, std::chrono::milliseconds timeout,
                       QByteArray* in)
    {
        qsizetype sent = 0;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        const auto pending = [&] { return sent < out.size() || (in && in->size() < expect); };
        while (m_fd >= 0 && pending() && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{m_fd, short((in ? POLLIN : 0) | (sent < out.size() ? POLLOUT : 0)), 0};
            ::poll(&fd, 1, 5);
            if (sent < out.size() && (fd.revents & POLLOUT)) {
                const ssize_t w = ::write(m_fd, out.constData() + sent,
                                          size_t(std::min<qsizetype>(out.size() - sent, 4096)));
                if (w > 0)
                    sent += w;
            }
            if (in && (fd.revents & POLLIN)) {
                char buffer[8192];
                const ssize_t r = ::read(m_fd, buffer, sizeof buffer);
                if (r > 0)
                    in->append(buffer, int(r));
            }
            QCoreApplication::processEvents();
        }
        return sent;
    }

    int m_fd = -1;
};

} // namespace korvtest
