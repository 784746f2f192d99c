/*
 * Drives the application end of a virtual serial port through a nonblocking descriptor. The
 * constructor opens it, setLine configures termios, and writeAll and readSome loop over write and
 * read. When a call returns EAGAIN, they poll for the time left before their deadline. A failed
 * open leaves the descriptor at -1.
 */
#include "tests/common/serialapp.h"

#include <QElapsedTimer>

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace korvtest
{

SerialApp::SerialApp(const QString& path)
{
    // O_NONBLOCK makes read and write return EAGAIN instead of blocking, so the loops below can
    // keep to their timeouts.
    m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

SerialApp::~SerialApp()
{
    close();
}

void SerialApp::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Set to -1 so a second close, such as the destructor's, does nothing.
    m_fd = -1;
}

termios SerialApp::attributes() const
{
    // Zero-initialized, so the caller gets a cleared structure when tcgetattr fails.
    termios t{};
    ::tcgetattr(m_fd, &t);
    return t;
}

bool SerialApp::setAttributes(const termios& t)
{
    return ::tcsetattr(m_fd, TCSANOW, &t) == 0;
}

bool SerialApp::setLine(speed_t speed, tcflag_t cflagOn, tcflag_t iflagOn)
{
    termios t = attributes();
    ::cfmakeraw(&t);
    // Clears the stop, flow, parity and size bits before forcing CS8, so the line is 8N1 unless
    // cflagOn adds CSTOPB or PARENB back.
    t.c_cflag &= ~(CSTOPB | CRTSCTS | PARENB | PARODD | CSIZE);
    t.c_cflag |= CS8 | CREAD | CLOCAL | cflagOn;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_iflag |= iflagOn;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    return setAttributes(t);
}

bool SerialApp::writeAll(const QByteArray& data, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(m_fd, data.constData() + done, size_t(data.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        // A write that returns 0 also ends up here. Each poll is bounded by the time still left,
        // so the retries stop at the deadline.
        const qint64 left = timeout.count() - timer.elapsed();
        if (left <= 0)
            return false;
        pollfd p{m_fd, POLLOUT, 0};
        ::poll(&p, 1, int(left));
    }
    return true;
}

QByteArray SerialApp::readSome(int count, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    QByteArray out;
    char buffer[4096];
    while (out.size() < count) {
        const ssize_t n = ::read(m_fd, buffer, std::min<size_t>(sizeof buffer, count - out.size()));
        if (n > 0) {
            out.append(buffer, n);
            continue;
        }
        // End of file or any error other than EAGAIN or EINTR ends the read early with what has
        // arrived so far.
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            break;
        const qint64 left = timeout.count() - timer.elapsed();
        if (left <= 0)
            break;
        pollfd p{m_fd, POLLIN, 0};
        ::poll(&p, 1, int(left));
    }
    return out;
}

void SerialApp::readAvailable(QByteArray& into)
{
    char buffer[65536];
    for (;;) {
        const ssize_t r = ::read(m_fd, buffer, sizeof buffer);
        if (r <= 0)
            return;
        into.append(buffer, r);
    }
}

bool SerialApp::waitReadable(std::chrono::milliseconds timeout) const
{
    return fdReadable(m_fd, timeout);
}

QByteArray testPattern(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char(i < 256 ? i : (i * 7 + i / 256) & 0xff);
    return data;
}

bool fdReadable(int fd, std::chrono::milliseconds timeout)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, int(timeout.count())) > 0 && (p.revents & POLLIN);
}

} // namespace korvtest
