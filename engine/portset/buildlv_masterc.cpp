#include "engine/portset/buildlv_masterc.h"

#include "engine/bridge/trans_masterc.h"

namespace korv
{

TMasterBuildIntf_LV::TMasterBuildIntf_LV(QObject* owner, TPortListModel* list)
    : TBaseBuildIntf_LV(owner, list)
{
    setRunmode(rm_master);
}

TBaseMainTransClass* TMasterBuildIntf_LV::CreateTransport(const TVSPInfo&)
{
    return new TMasterTransClass();
}

bool TMasterBuildIntf_LV::AddPort(TVSPInfo& info, TIntfItem*& row)
{
    return AddPortRow(info, row);
}

bool TMasterBuildIntf_LV::AddOrReplacePort(TVSPInfo& info, bool, bool)
{
    if (TIntfItem* existing = FindRow(info.PortName)) {
        info.ListIndex = ListView()->indexOf(existing);
        if (!DeleteByRecord(info))
            return false;
    }
    TIntfItem* row = nullptr;
    return AddPort(info, row);
}

} // namespace korv
