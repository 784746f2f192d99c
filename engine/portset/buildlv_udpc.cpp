/*
 * UDP-mode manager with run mode rm_udpb. Each transport gets the shared socket component and its
 * addresses from the record before it is returned.
 */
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
    // IPAddr2/IPPort2 are where the port sends, and IPAddr/IPPort are the receive binding that
    // FindByBinding compares incoming datagrams against.
    net.SendAddr = info.IPAddr2;
    net.SendPort = info.IPPort2;
    net.RecvAddr = info.IPAddr;
    net.RecvPort = info.IPPort;
    transport->setNetworkInfo(net);
    return transport;
}

} // namespace korv
