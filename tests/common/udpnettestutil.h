#pragma once

// A plain UDP socket for the tests of the UDP run mode: plays the device or a
// program holding a binding. Waiting keeps the Qt event loop running, since
// the port manager receives on the main thread.

#include "tests/common/sandbox.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>

#include <chrono>
#include <cstdio>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvtest
{

struct Datagram {
    QByteArray data;
    int fromPort = 0;
};

class UdpPeer
{
public:
    // Binds address:port (0 = any) without address reuse, so it also plays
    // "another program holds this binding".
    explicit UdpPeer(const char* address = "127.0.0.1", int port = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        const int buffer = 1 << 20;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(quint16(port));
        ::inet_pton(AF_INET, address, &a.sin_addr);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~UdpPeer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    bool isBound() const { return m_fd >= 0; }

    // Multicast goes out through the interface holding `address`, stays on
    // this machine (TTL 0) and is looped back to its receivers.
    bool multicastVia(const char* address) const
    {
        in_addr via{};
        const unsigned char ttl = 0;
        const unsigned char loop = 1;
        return ::inet_pton(AF_INET, address, &via) == 1 &&
               ::setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via) == 0 &&
               ::setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0 &&
               ::setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) == 0;
    }
    int port() const { return m_port; }

    bool sendTo(const char* address, int port, const QByteArray& data) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(quint16(port));
        ::inet_pton(AF_INET, address, &a.sin_addr);
        return ::sendto(m_fd, data.constData(), size_t(data.size()), 0,
                        reinterpret_cast<sockaddr*>(&a), sizeof a) == data.size();
    }

    // Datagrams until at least expectBytes arrived in total or the time ran out.
    std::vector<Datagram> receive(qsizetype expectBytes,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::vector<Datagram> got;
        qsizetype total = 0;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::vector<char> buffer(65536);
        while (total < expectBytes && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{m_fd, POLLIN, 0};
            ::poll(&fd, 1, 5);
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(m_fd, buffer.data(), buffer.size(), 0,
                                         reinterpret_cast<sockaddr*>(&from), &len);
            if (n >= 0) {
                got.push_back({QByteArray(buffer.data(), qsizetype(n)), ntohs(from.sin_port)});
                total += n;
            }
            QCoreApplication::processEvents();
        }
        return got;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A UDP port free on all addresses right now.
inline int freeUdpPort()
{
    UdpPeer probe("0.0.0.0", 0);
    return probe.port();
}

// Whether this network namespace has joined the group on any interface.
inline bool igmpListsGroup(const char* group)
{
    in_addr a{};
    if (::inet_pton(AF_INET, group, &a) != 1)
        return false;
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", unsigned(a.s_addr));
    QFile file(QStringLiteral("/proc/self/net/igmp"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& word : file.readAll().simplified().split(' ')) {
        if (word == hex)
            return true;
    }
    return false;
}

inline QByteArray joined(const std::vector<Datagram>& datagrams)
{
    QByteArray all;
    for (const Datagram& d : datagrams)
        all += d.data;
    return all;
}

} // namespace korvtest
