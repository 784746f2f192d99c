/*
 * Client-mode bases in which the bridge holds one TCP client. Both name methods render that
 * client's "host:port". ApplyKeepAlive switches on TCP keep-alive from the global settings
 * section.
 */
#include "engine/basemastertransc.h"

#include "engine/globalsettings.h"
#include "engine/inifilefuncv2.h"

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
    const QString section = QString::fromLatin1(kGlobalSection);
    // Keep-alive is on unless "enablekeepalive" says otherwise. The two times fall back to 2000
    // and 1000 when their keys are missing.
    if (!ReadBoolDef(GConfig_ini(), section, QStringLiteral("enablekeepalive"), true, true))
        return;
    int time = 2000;
    int interval = 1000;
    ReadIntDef(GConfig_ini(), section, QStringLiteral("keepalivetime"), true, 2000, time);
    ReadIntDef(GConfig_ini(), section, QStringLiteral("keepaliveinterval"), true, 1000, interval);
    // A failure only shows a message; the connection stays in use.
    if (!m_client->SetKeepAlive(true, time, interval))
        ShowInfo(QStringLiteral("SetKeepAlive error"));
}

TBaseTransClass_Master::TBaseTransClass_Master(TVSPort* port, TTcpClient* client)
    : TBaseTransClass(port), m_client(client)
{
}

QString TBaseTransClass_Master::PeerName() const
{
    return QStringLiteral("%1:%2").arg(m_client->host()).arg(m_client->port());
}

} // namespace korv
