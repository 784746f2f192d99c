/*
 * Wraps one socket descriptor. shutdown marks the connection and ends both directions for every
 * holder, while the descriptor itself closes only in the destructor. sendAll waits in poll until
 * every byte is out or a wake with abort set arrives. sendSomeV and readAvailable never wait and
 * report their outcome as counts or negative codes.
 */
#include "engine/net/tcpconnection.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korv
{

namespace
{

void drainWake(int wakeFd)
{
    std::uint64_t v;
    [[maybe_unused]] ssize_t r = ::read(wakeFd, &v, sizeof v);
}

} // namespace

TTcpConnection::~TTcpConnection()
{
    ::close(m_fd);
}

void TTcpConnection::shutdown()
{
    // The flag is set before the socket shutdown, so a later EAGAIN in readAvailable is reported
    // as -1 (ended) rather than 0.
    m_shutdown.store(true);
    ::shutdown(m_fd, SHUT_RDWR);
}

bool TTcpConnection::sendAll(const char* data, int n, int wakeFd, const std::atomic<bool>* abort,
                             bool more)
{
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
    const int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0);
    while (n > 0) {
        const ssize_t w = ::send(m_fd, data, size_t(n), flags);
        if (w > 0) {
            // A partial send moves the pointer on, for example 1000 bytes with w = 600 leaves 400
            // for the next pass.
            data += w;
            n -= int(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        // When the socket is full, this waits with no time-out for room or for the wake
        // descriptor.
        pollfd fds[2] = {{m_fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
        const int count = wakeFd >= 0 ? 2 : 1;
        if (::poll(fds, nfds_t(count), -1) < 0 && errno != EINTR)
            return false;
        if (count == 2 && (fds[1].revents & POLLIN)) {
            drainWake(wakeFd);
            if (abort && abort->load())
                return false;
        }
        // An error or an invalid descriptor ends the send; any other event lets the loop try send
        // again.
        if (fds[0].revents & (POLLERR | POLLNVAL))
            return false;
    }
    return true;
}

int TTcpConnection::sendSomeV(const iovec* iov, int count)
{
    msghdr msg{};
    msg.msg_iov = const_cast<iovec*>(iov);
    msg.msg_iovlen = size_t(count);
    for (;;) {
        // One piece: send() spares the kernel copying the message header.
        const ssize_t w =
            count == 1 ? ::send(m_fd, iov[0].iov_base, iov[0].iov_len, MSG_NOSIGNAL | MSG_DONTWAIT)
                       : ::sendmsg(m_fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        // A partial count is returned as it is; 0 is possible only from a full socket, through the
        // EAGAIN path.
        if (w >= 0)
            return int(w);
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

int TTcpConnection::readAvailable(char* buffer, int n)
{
    for (;;) {
        const ssize_t r = ::recv(m_fd, buffer, size_t(n), MSG_DONTWAIT);
        if (r > 0)
            return int(r);
        // A recv result of 0 means the peer closed in order.
        if (r == 0)
            return -1;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return m_shutdown.load() ? -1 : 0;
        // Any other errno, such as ECONNRESET, is reported as -2.
        return -2;
    }
}

} // namespace korv
