#include "engine/portset/buildlv_udpc.h"

#include "engine/bridge/trans_udpc.h"

namespace korv
{

TUDPBuildIntf_LV::TUDPBuildIntf_LV(QObject* owner, TPortListModel* list)
    : TBaseUDPBuildIntf_LV(owner, list)
{
    setRunmode(rm_udpb);
}

TBaseMainTransClass* TUDPBuildIntf_LV::CreateTransport(const TVSPInfo& info)
{
    auto* transport = new TUDPTransClass();
    TUDPNetworkinfo net;
    net.Socket = sharedServer();
    net.SendAddr = info.IPAddr2;
    net.SendPort = info.IPPort2;
    net.RecvAddr = info.IPAddr;
    net.RecvPort = info.IPPort;
    transport->setNetworkInfo(net);
    return transport;
}

bool TUDPBuildIntf_LV::AddPort(TVSPInfo& info, TIntfItem*& row)
{
    return AddPortRow(info, row);
}

bool TUDPBuildIntf_LV::AddOrReplacePort(TVSPInfo& info, bool, bool restartServer)
{
    if (TIntfItem* existing = FindRow(info.PortName)) {
        info.ListIndex = ListView()->indexOf(existing);
        if (!DeleteByRecord(info))
            return false;
    }
    if (!AddBinding({QStringLiteral("%1:%2").arg(info.IPAddr).arg(info.IPPort)}, false))
        return false;
    bool added = false;
    try {
        TIntfItem* row = nullptr;
        added = AddPort(info, row);
    } catch (...) {
        added = false;
    }
    if (!added)
        RemoveBinding(info.IPAddr, info.IPPort);
    if (restartServer) {
        setActiveServer(false);
        setActiveServer(true);
    }
    return added;
}

} // namespace korv
