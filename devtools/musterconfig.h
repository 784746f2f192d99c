#pragma once

// Turning a detector reply into the port configuration strings the main
// window parses and adds (one per virtual port, no COM name).

#include "devtools/musterreply.h"

#include <QString>
#include <QStringList>

namespace korv
{

// Work mode of a device to the program's run mode: 1 rm_master, 2 rm_slave,
// 3 rm_udpb, other rm_none.
int MusterRunMode(std::uint32_t workMode);

// The strings for reply under runMode, appended to out (cleared first).
// rm_master / rm_slave: "<port ip>:<port>;Active;<token>" per serial port;
// rm_udpb: "<localIp>:<port 0>;255.255.255.255:<port 1>;Active;UDP_BC".
// False (out empty) when the modes differ, the run mode has no token, or
// UDP needs a local address / two port entries it does not have.
bool BuildMusterConfigs(const TMusterReply& reply, int runMode, const QString& localIp,
                        QStringList& out);

// The machine's first IPv4 address that is up and not loopback; empty when
// there is none.
QString FirstLocalIPv4();

} // namespace korv
