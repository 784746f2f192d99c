#pragma once

// Descriptor helpers the benchmark programs share (header-only: each
// bench_*.cpp is its own program).

#include <QString>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace bench
{

// A loopback TCP port nobody listens on right now (the kernel's pick).
inline int freeTcpPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Opens a serial link as a program would, raw; -1 when it cannot.
inline int openRawTty(const QString& link)
{
    const int fd = ::open(link.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        termios t{};
        ::tcgetattr(fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

// Writes all n bytes; false on error or end, or when timeoutMs (if not -1)
// passed without room for another byte.
inline bool writeAll(int fd, const char* data, std::size_t n, int timeoutMs = -1)
{
    while (n > 0) {
        pollfd p{fd, POLLOUT, 0};
        if (timeoutMs >= 0 && ::poll(&p, 1, timeoutMs) <= 0)
            return false;
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        n -= std::size_t(w);
    }
    return true;
}

// Reads exactly n bytes; false on error or end.
inline bool readExactly(int fd, char* data, std::size_t n)
{
    while (n > 0) {
        const ssize_t r = ::read(fd, data, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        data += r;
        n -= std::size_t(r);
    }
    return true;
}

// The middle value (the upper one of an even count); 0 when empty.
inline double middle(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace bench
