#include "engine/net/serverconnection.h"

#include <utility>

namespace korv
{

TServerConnection::TServerConnection(int fd, QString localAddress, int localPort,
                                     QString peerAddress, int peerPort)
    : TTcpConnection(fd), m_localAddress(std::move(localAddress)), m_localPort(localPort),
      m_peerAddress(std::move(peerAddress)), m_peerPort(peerPort)
{
}

QString TServerConnection::localName() const
{
    return QStringLiteral("%1:%2").arg(m_localAddress).arg(m_localPort);
}

} // namespace korv
