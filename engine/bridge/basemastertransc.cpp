/*
 * Client-mode bases in which the bridge holds one TCP client. Keep-alive is applied from the
 * settings file to the socket descriptor of the client's current connection.
 */
#include "engine/bridge/basemastertransc.h"

#include "engine/net/keepalive.h"

namespace korv
{

TBaseMasterTransClass::TBaseMasterTransClass(QObject* owner)
    : TBaseMainTransClass(owner), m_client(std::make_unique<TTcpClient>())
{
}

TBaseMasterTransClass::~TBaseMasterTransClass() = default;

QString TBaseMasterTransClass::GetTCPIPName() const
{
    return QStringLiteral("%1:%2").arg(m_client->host()).arg(m_client->port());
}

void TBaseMasterTransClass::ApplyKeepAlive()
{
    // Without a connection the calls fail and the error shows.
    const auto conn = m_client->connection();
    ApplyKeepAliveSettings(GConfig_ini(), conn ? conn->fd() : -1);
}

// m_client is a plain pointer that this worker does not own; PeerName and the workers read through
// it.
TBaseTransClass_Master::TBaseTransClass_Master(IVSPortAx* port, TTcpClient* client)
    : TBaseTransClass(port), m_client(client)
{
}

QString TBaseTransClass_Master::PeerName() const
{
    return QStringLiteral("%1:%2").arg(m_client->host()).arg(m_client->port());
}

} // namespace korv
