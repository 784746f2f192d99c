/*
 * Connects to a configured IPv4 host and port over a non-blocking socket and waits for the
 * handshake with poll, so a wake descriptor can abort the wait. The result is kept as a shared
 * TTcpConnection. Settings and the current connection share one mutex, and the connection is
 * copied out before use, so a sender keeps its copy alive while another thread replaces or drops
 * it. Disconnect shuts the socket down so every holder sees the end; the descriptor closes when
 * the last copy goes.
 */
#include "engine/net/tcpclient.h"

#include "engine/common/syslimits.h"

#include "engine/net/keepalive.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korv
{

namespace
{

bool resolveIPv4(const QString& host, int port, sockaddr_in& addr, QString* error)
{
    // Zeroed so the unused part of the address is clear. The port is checked before the host, so a
    // bad port is reported even when the host is empty.
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    if (port < 1 || port > 65535) {
        if (error)
            *error = QStringLiteral("invalid port %1").arg(port);
        return false;
    }
    addr.sin_port = htons(quint16(port));
    const QByteArray h = host.trimmed().toUtf8();
    if (h.isEmpty()) {
        if (error)
            *error = QStringLiteral("no host");
        return false;
    }
    if (::inet_pton(AF_INET, h.constData(), &addr.sin_addr) == 1)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int rc = ::getaddrinfo(h.constData(), nullptr, &hints, &res);
    if (rc != 0 || !res) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(host, QString::fromLocal8Bit(gai_strerror(rc)));
        return false;
    }
    // Only the first IPv4 result is used.
    addr.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    ::freeaddrinfo(res);
    return true;
}

void drainWake(int wakeFd)
{
    std::uint64_t v;
    // Reads one 8-byte value so the descriptor stops reporting readable. A failed read is ignored.
    [[maybe_unused]] ssize_t r = ::read(wakeFd, &v, sizeof v);
}

} // namespace

TTcpClient::~TTcpClient()
{
    Disconnect();
}

void TTcpClient::setHost(const QString& host)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_host = host;
}

void TTcpClient::setPort(int port)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_port = port;
}

void TTcpClient::setConnectTimeout(int ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timeoutMs = ms;
}

QString TTcpClient::host() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_host;
}

int TTcpClient::port() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_port;
}

int TTcpClient::connectTimeout() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timeoutMs;
}

bool TTcpClient::Connect(QString* error, int wakeFd, const std::atomic<bool>* abort)
{
    // Any old connection is shut down first, so a failed Connect leaves the client disconnected.
    Disconnect();
    QString host;
    int port;
    int timeoutMs;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        host = m_host;
        port = m_port;
        timeoutMs = m_timeoutMs;
    }
    sockaddr_in addr;
    if (!resolveIPv4(host, port, addr, error))
        return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error)
            *error = errnoText(errno);
        return false;
    }
    // conn owns fd from here on, so every early return below frees conn and closes the socket.
    auto conn = std::make_shared<TTcpConnection>(fd);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (rc < 0 && errno != EINPROGRESS) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // EINPROGRESS means the handshake is still running, so this waits for writability until the
    // deadline. A time-out below 1 ms counts as 1 ms.
    if (rc < 0) {
        using clock = std::chrono::steady_clock;
        const auto deadline =
            clock::now() + std::chrono::milliseconds(timeoutMs < 1 ? 1 : timeoutMs);
        for (;;) {
            // The remaining time is worked out again on each pass, so EINTR and wake-ups do not
            // lengthen the total wait.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now())
                    .count();
            if (left <= 0) {
                if (error)
                    *error = QStringLiteral("Connect timed out.");
                return false;
            }
            pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
            const int count = wakeFd >= 0 ? 2 : 1;
            const int pr = ::poll(fds, nfds_t(count), int(left));
            if (pr < 0 && errno != EINTR) {
                if (error)
                    *error = QString::fromLocal8Bit(std::strerror(errno));
                return false;
            }
            // A wake without abort set just goes back to waiting.
            if (count == 2 && (fds[1].revents & POLLIN)) {
                drainWake(wakeFd);
                if (abort && abort->load()) {
                    if (error)
                        *error = QStringLiteral("Connect aborted.");
                    return false;
                }
            }
            // Any event on the socket ends the wait. SO_ERROR then tells success (0) apart from a
            // refused or failed handshake.
            if (fds[0].revents) {
                int soError = 0;
                socklen_t len = sizeof soError;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
                if (soError != 0) {
                    if (error)
                        *error = QString::fromLocal8Bit(std::strerror(soError));
                    return false;
                }
                break;
            }
        }
    }
    // The connection is stored only after success, and under the lock.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_conn = std::move(conn);
    return true;
}

void TTcpClient::Disconnect()
{
    std::shared_ptr<TTcpConnection> conn;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapped out under the lock and shut down outside it. Threads holding other copies see
        // the shutdown on their next call.
        conn.swap(m_conn);
    }
    if (conn)
        conn->shutdown();
}

bool TTcpClient::Connected() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_conn && !m_conn->isShutdown();
}

bool TTcpClient::CheckForGracefulDisconnect()
{
    const auto conn = connection();
    if (!conn || conn->isShutdown())
        return false;
    char byte;
    // MSG_PEEK leaves any byte for the real reader. A result of 0 means the peer closed; EAGAIN
    // means the connection is open with nothing pending.
    const ssize_t r = ::recv(conn->fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // m_conn is cleared only when it is still this connection, so a newer one set by a
        // concurrent Connect is kept.
        if (m_conn == conn)
            m_conn.reset();
        conn->shutdown();
        return false;
    }
    return true;
}

std::shared_ptr<TTcpConnection> TTcpClient::connection() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_conn;
}

bool TTcpClient::SetKeepAlive(bool on, int timeMs, int intervalMs)
{
    const auto conn = connection();
    if (!conn)
        return false;
    return korv::SetTcpKeepAlive(conn->fd(), on, timeMs, intervalMs);
}

bool TTcpClient::SetBufferSizes(int sendBytes, int recvBytes)
{
    const auto conn = connection();
    if (!conn)
        return false;
    // The receive size is not tried when the send size fails; both must succeed for true.
    return ::setsockopt(conn->fd(), SOL_SOCKET, SO_SNDBUF, &sendBytes, sizeof sendBytes) == 0 &&
           ::setsockopt(conn->fd(), SOL_SOCKET, SO_RCVBUF, &recvBytes, sizeof recvBytes) == 0;
}

} // namespace korv
