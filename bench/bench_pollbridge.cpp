// The smallest useful bridge, as a floor for bench_client's round trip: one
// thread, one poll() on a pty and a TCP connection, 4 KiB reads, blocking
// writes. Not a product: no settings, no events, no reconnect.
//
//   bench_pollbridge LINK PORT    (device on 127.0.0.1:PORT)

#include <cstdio>
#include <cstdlib>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace
{

bool writeAll(int fd, const char* data, ssize_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, data, size_t(n));
        if (w <= 0)
            return false;
        data += w;
        n -= w;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_pollbridge LINK PORT\n");
        return 2;
    }
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return 1;
    termios t{};
    ::tcgetattr(master, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(master, TCSANOW, &t);
    const char* slave = ::ptsname(master);
    // Held open so the master never reports a hang-up between applications.
    const int keep = ::open(slave, O_RDWR | O_NOCTTY);
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(std::atoi(argv[2])));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (keep < 0 || ::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror("bench_pollbridge");
        return 1;
    }
    int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::unlink(argv[1]);
    if (::symlink(slave, argv[1]) != 0)
        return 1;
    char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{master, POLLIN, 0}, {sock, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0 && !writeAll(sock, buffer, n))
                return 1;
        }
        if (fds[1].revents) {
            const ssize_t n = ::read(sock, buffer, sizeof buffer);
            if (n <= 0 || !writeAll(master, buffer, n))
                return 0;
        }
    }
}
