/*
 * Turns IPv4 addresses, MAC bytes and raw bytes into text, and lists the IPv4 addresses of the
 * interfaces that are up. Each address is listed once, with network addresses before loopback
 * ones. firstLocalAddress takes the head of that list.
 */
#include "engine/net/netaddr.h"

#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace korv
{

QString ipText(std::uint32_t value)
{
    unsigned char b[4];
    std::memcpy(b, &value, sizeof b);
    return QStringLiteral("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
}

bool macText(const QByteArray& bytes, QString& text)
{
    if (bytes.size() < 6) {
        text.clear();
        return false;
    }
    // Example: bytes 00 1a 2b 3c 4d 5e 7f give "00-1A-2B-3C-4D-5E", and the seventh byte is
    // dropped.
    text = QString::fromLatin1(bytes.left(6).toHex('-').toUpper());
    return true;
}

QString hexText(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex().toUpper());
}

QStringList localIPv4Addresses()
{
    QStringList network;
    QStringList loopback;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return {};
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP))
            continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        const QString text = ipText(in->sin_addr.s_addr);
        // Loopback and other addresses are kept apart, so the join below puts loopback last
        // whatever order the system reports.
        QStringList& target = (a->ifa_flags & IFF_LOOPBACK) ? loopback : network;
        // An address that appears on several entries, such as aliases, is kept once.
        if (!target.contains(text))
            target.append(text);
    }
    ::freeifaddrs(list);
    return network + loopback;
}

QString firstLocalAddress()
{
    const QStringList all = localIPv4Addresses();
    return all.isEmpty() ? QString() : all.first();
}

} // namespace korv
