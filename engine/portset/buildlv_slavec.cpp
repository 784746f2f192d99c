#include "engine/portset/buildlv_slavec.h"

#include "engine/bridge/trans_slavec.h"

namespace korv
{

TSlaveBuildIntf_LV::TSlaveBuildIntf_LV(QObject* owner, TPortListModel* list)
    : TBaseSlaveBuildIntf_LV(owner, list)
{
    setRunmode(rm_slave);
}

TBaseMainTransClass* TSlaveBuildIntf_LV::CreateTransport(const TVSPInfo&)
{
    auto* transport = new TSlaveTransClass();
    attachTransport(transport);
    return transport;
}

bool TSlaveBuildIntf_LV::AddPort(TVSPInfo& info, TIntfItem*& row)
{
    return AddPortRow(info, row);
}

bool TSlaveBuildIntf_LV::AddOrReplacePort(TVSPInfo& info, bool, bool restartServer)
{
    try {
        if (TIntfItem* existing = FindRow(info.PortName)) {
            info.ListIndex = ListView()->indexOf(existing);
            if (!DeleteByRecord(info))
                return false;
        }
        if (!AddBinding({QStringLiteral("%1:%2").arg(info.IPAddr).arg(info.IPPort)}, false))
            return false;
        TIntfItem* row = nullptr;
        const bool added = AddPort(info, row);
        if (!added)
            RemoveBinding(info.IPAddr, info.IPPort);
        if (restartServer) {
            setActiveServer(false);
            setActiveServer(true);
        }
        return added;
    } catch (const TKorvError&) {
        // A port held open by an application cannot be replaced.
        throw;
    } catch (...) {
        try {
            DeleteByRecord(info);
        } catch (...) {
        }
        return false;
    }
}

} // namespace korv
