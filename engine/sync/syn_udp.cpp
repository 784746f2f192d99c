/*
 * Sends one line-settings command as a single UDP datagram to the device's command address. It can
 * optionally linger briefly for an answer, whose content is never examined. Dotted IPv4 text is
 * tried before a name lookup. The socket lives only for the one call and is closed by its wrapper.
 */
#include "engine/sync/syn_udp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korv
{

namespace
{

bool resolve(const QString& host, int port, sockaddr_in& addr)
{
    // Ports outside 1..65535 are rejected before any lookup.
    if (port < 1 || port > 65535)
        return false;
    const QByteArray h = host.trimmed().toUtf8();
    if (h.isEmpty())
        return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(port));
    // A numeric address skips the name lookup.
    if (::inet_pton(AF_INET, h.constData(), &addr.sin_addr) == 1)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(h.constData(), nullptr, &hints, &res) != 0 || !res)
        return false;
    // Only the first IPv4 result of the lookup is used.
    addr.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    ::freeaddrinfo(res);
    return true;
}

class TUdpSocket
{
public:
    // A failed socket call leaves m_fd at -1, which ExecUdpCmd checks.
    TUdpSocket() : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~TUdpSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TUdpSocket(const TUdpSocket&) = delete;
    TUdpSocket& operator=(const TUdpSocket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

void awaitAnyDatagram(int fd)
{
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, kSynUdpReplyWaitMs) > 0 && (pfd.revents & POLLIN)) {
        char buffer[512];
        // The datagram is read only to drain it; MSG_DONTWAIT keeps recv from blocking.
        [[maybe_unused]] const ssize_t r = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    }
}

} // namespace

void ExecUdpCmd(TExecCmdInfo& cmd, bool waitReply)
{
    // Preset so that every early return reports no channel.
    cmd.ResultCode = cr_nochannel;
    sockaddr_in addr;
    if (!resolve(cmd.CmdHost, cmd.CmdPort, addr))
        return;
    TUdpSocket socket;
    if (socket.fd() < 0)
        return;
    const QByteArray datagram = BuildUdpCmdDatagram(cmd);
    ssize_t sent;
    // A send interrupted by a signal is simply retried.
    do {
        sent = ::sendto(socket.fd(), datagram.constData(), size_t(datagram.size()), 0,
                        reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (sent < 0 && errno == EINTR);
    // A partial send also counts as a failure.
    if (sent != datagram.size())
        return;
    if (waitReply)
        awaitAnyDatagram(socket.fd());
    // Success does not depend on whether any answer arrived.
    cmd.ResultCode = cr_success;
}

} // namespace korv
