#pragma once

#include "engine/net/tcpconnection.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

#include <sys/uio.h>

namespace korv
{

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
