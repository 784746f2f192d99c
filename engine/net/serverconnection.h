#pragma once

#include "engine/net/tcpconnection.h"

#include <QString>

#include <atomic>

namespace korv
{

class TTcpServer;

// An accepted connection: the socket (non-blocking, TCP_NODELAY) and the
// addresses of both ends. The slot names the port the connection is linked
// to (null: not linked).
class TServerConnection : public TTcpConnection
{
public:
    TServerConnection(int fd, QString localAddress, int localPort, QString peerAddress,
                      int peerPort);

    const QString& localAddress() const { return m_localAddress; }
    int localPort() const { return m_localPort; }
    const QString& peerAddress() const { return m_peerAddress; }
    int peerPort() const { return m_peerPort; }
    // "address:port" of the local end: the binding the device reached.
    QString localName() const;
    const void* slot() const { return m_slot.load(); }

private:
    friend class TTcpServer;
    const QString m_localAddress;
    const int m_localPort;
    const QString m_peerAddress;
    const int m_peerPort;
    std::atomic<const void*> m_slot{nullptr};
    bool m_claimed = false; // guarded by the server's mutex
};

} // namespace korv
