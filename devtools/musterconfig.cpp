/*
 * Turns a decoded device reply into the port configuration strings of the current run mode, and
 * finds a local IPv4 address for the broadcast form. MusterRunMode gates BuildMusterConfigs: a
 * reply whose work mode maps to a different run mode yields nothing.
 */
#include "devtools/musterconfig.h"

#include "engine/common/typedefcv2.h"

#include <QNetworkInterface>

namespace korv
{

int MusterRunMode(std::uint32_t workMode)
{
    switch (workMode) {
    case 1:
        return rm_master;
    case 2:
        return rm_slave;
    case 3:
        return rm_udpb;
    default:
        return rm_none;
    }
}

bool BuildMusterConfigs(const TMusterReply& reply, int runMode, const QString& localIp,
                        QStringList& out)
{
    out.clear();
    if (MusterRunMode(reply.workMode) != runMode)
        return false;
    const QString token = runModeToken(runMode);
    if (token.isEmpty())
        return false;
    const QString active = activeToken(true);
    if (runMode == rm_udpb) {
        if (localIp.isEmpty() || reply.ports.size() < 2)
            return false;
        out << QStringLiteral("%1:%2;%3:%4;%5;%6")
                   .arg(localIp)
                   .arg(reply.ports[0].port)
                   .arg(QStringLiteral("255.255.255.255"))
                   .arg(reply.ports[1].port)
                   .arg(active, token);
        return true;
    }
    for (const TMusterSerialPort& p : reply.ports)
        out << QStringLiteral("%1:%2;%3;%4")
                   .arg(QString::fromStdString(MusterIpText(p.ip)))
                   .arg(p.port)
                   .arg(active, token);
    return !out.isEmpty();
}

QString FirstLocalIPv4()
{
    // Interfaces are taken in the order Qt lists them; the first one that is up, is not loopback
    // and has an IPv4 entry wins.
    for (const QNetworkInterface& nif : QNetworkInterface::allInterfaces()) {
        const auto flags = nif.flags();
        if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& e : nif.addressEntries())
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol)
                return e.ip().toString();
    }
    return {};
}

} // namespace korv
