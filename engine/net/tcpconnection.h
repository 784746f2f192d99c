#pragma once

#include <atomic>

#include <sys/uio.h>

namespace korv
{

// One TCP connection: a non-blocking socket closed when the last holder lets
// go, so a thread may keep using it while another thread replaces it.
class TTcpConnection
{
public:
    explicit TTcpConnection(int fd) : m_fd(fd) {}
    ~TTcpConnection();
    TTcpConnection(const TTcpConnection&) = delete;
    TTcpConnection& operator=(const TTcpConnection&) = delete;

    int fd() const { return m_fd; }
    // Ends the connection for every holder (pending poll()s report it).
    void shutdown();
    bool isShutdown() const { return m_shutdown.load(); }

    // Sends all n bytes, waiting for room with poll(). A readable wakeFd (>= 0)
    // is drained and, when *abort is set, ends the wait. False on a socket
    // error or abort. more: further bytes follow at once (MSG_MORE), so small
    // blocks share a segment; the next call without it sends them all.
    bool sendAll(const char* data, int n, int wakeFd, const std::atomic<bool>* abort,
                 bool more = false);
    // Sends what the socket takes now of the pieces, without waiting: the
    // count sent, 0 when the socket is full, -1 on an error.
    int sendSomeV(const iovec* iov, int count);
    // Reads what is buffered, at most n bytes, without waiting. >0 bytes read;
    // 0 nothing buffered; -1 the peer closed; -2 a socket error.
    int readAvailable(char* buffer, int n);

private:
    int m_fd;
    std::atomic<bool> m_shutdown{false};
};

} // namespace korv
