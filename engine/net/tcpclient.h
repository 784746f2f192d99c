#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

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

// The client end of a port's device connection (IPv4, host name or address).
// Thread-safe: one thread may send on connection() while another connects.
class TTcpClient
{
public:
    TTcpClient() = default;
    ~TTcpClient();

    void setHost(const QString& host);
    void setPort(int port);
    void setConnectTimeout(int ms);
    QString host() const;
    int port() const;
    int connectTimeout() const;

    // Replaces any current connection with a new one to host:port within the
    // connect time-out; TCP_NODELAY is set. A readable wakeFd (>= 0) while
    // waiting aborts when *abort is set. On failure *error holds the reason.
    bool Connect(QString* error, int wakeFd = -1, const std::atomic<bool>* abort = nullptr);
    // Drops the connection without waiting for the peer.
    void Disconnect();
    bool Connected() const;
    // Peeks at the socket: a peer that closed or an error disconnects. Never
    // throws. Returns Connected().
    bool CheckForGracefulDisconnect();
    std::shared_ptr<TTcpConnection> connection() const;

    // TCP keep-alive: idle time and probe interval in ms (whole seconds, rounded
    // up, at least 1). False when there is no connection or a call fails.
    bool SetKeepAlive(bool on, int timeMs, int intervalMs);
    bool SetBufferSizes(int sendBytes, int recvBytes);

private:
    mutable std::mutex m_mutex;
    QString m_host;
    int m_port = 0;
    int m_timeoutMs = 500;
    std::shared_ptr<TTcpConnection> m_conn;
};

} // namespace korv
