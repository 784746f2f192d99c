/*
 * Turns keep-alive on or off for a socket and sets its idle time and probe interval, with
 * ApplyKeepAliveSettings taking those values from the global settings section.
 */
#include "engine/net/keepalive.h"

#include "engine/common/showmsgc.h"
#include "engine/store/globalsettings.h"
#include "engine/store/inifilefuncv2.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace korv
{

namespace
{

int secondsRoundedUp(int ms)
{
    // 1500 ms gives 2 s; 0 and -500 both reach 0 and become 1.
    const int s = (ms + 999) / 1000;
    return s < 1 ? 1 : s;
}

} // namespace

bool SetTcpKeepAlive(int fd, bool on, int timeMs, int intervalMs)
{
    const int enable = on ? 1 : 0;
    if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &enable, sizeof enable) != 0)
        return false;
    // Disabling leaves the idle and interval options as they were.
    if (!on)
        return true;
    const int idle = secondsRoundedUp(timeMs);
    const int interval = secondsRoundedUp(intervalMs);
    return ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0;
}

void ApplyKeepAliveSettings(TIniFile* ini, int fd)
{
    const QString section = QString::fromLatin1(kGlobalSection);
    // When disabled nothing is set at all, so the socket keeps its current keep-alive state.
    if (!ReadBoolDef(ini, section, QStringLiteral("enablekeepalive"), true, true))
        return;
    int time = 2000;
    int interval = 1000;
    ReadIntDef(ini, section, QStringLiteral("keepalivetime"), true, 2000, time);
    ReadIntDef(ini, section, QStringLiteral("keepaliveinterval"), true, 1000, interval);
    if (!SetTcpKeepAlive(fd, true, time, interval))
        ShowInfo(QStringLiteral("SetKeepAlive error"));
}

} // namespace korv
