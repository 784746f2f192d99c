#pragma once

// What the port editor produces from its fields and which checks adding or
// changing a port runs against the other ports. No widgets: the editor
// window (manager/ui/vspinfoc.h) collects the fields and shows the result.

#include "engine/common/typedefcv2.h"

#include <QString>

#include <functional>

namespace korv
{

class TBaseBuildIntfClass;

// The texts of the editor's visible page. TCP modes use serialName,
// address, port; UDP also address2 / port2 (send) and address / port
// (receive).
struct TVSPEditFields {
    QString serialName;
    QString address;
    QString port;
    QString address2;
    QString port2;
    QString mapMode; // selected map-mode text
};

// Builds the record of the fields for runMode (reset first, with synCmdPort):
// rm_master: address kind 0; rm_slave: kind 1; rm_udpb: both addresses kind
// 4; ports 1..999999; the map-mode text must be "Client", "Server" or
// "UDP_BC"; a COM name is required. Active is set and MapMode = runMode.
// False when any field is invalid or the run mode is rm_none.
bool BuildVSPInfo(TRunMode runMode, const TVSPEditFields& fields, int synCmdPort, TVSPInfo& out);

// Questions about the other ports, answered by the port set manager of the
// current run mode. An unset question counts as "not used".
struct TPortChecks {
    std::function<bool(const QString& portName)> nameUsed;
    // Client: "address:port" is already the network end of another port.
    std::function<bool(const QString& tcpipName)> tcpipNameUsed;
    // Server: listen address and port; UDP: receive address and port.
    std::function<bool(const QString& address, int port)> bindingUsed;
};

// The checks answered by manager (Exists, ExistsTCPIPName, FindBinding of the
// Server and UDP managers). manager must outlive the checks.
TPortChecks portChecksOf(const TBaseBuildIntfClass* manager);

// The refusal text for adding (old == nullptr) or changing a port to info;
// empty when it may be stored. In order: the COM name is used ("msg_serialused"
// with the name; when editing only if the name changed), Client: the network
// end is used ("msg_tcpipnameused" with "address:port"), Server / UDP: the
// listen or receive binding is used ("msg_listportused"); when editing the
// address checks run only when address or port changed.
QString PortConflictText(const TVSPInfo& info, TRunMode runMode, const TVSPInfo* old,
                         const TPortChecks& checks);

} // namespace korv
