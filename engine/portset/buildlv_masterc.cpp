/*
 * Client-mode manager with run mode rm_master. Each port gets a fresh TMasterTransClass, and the
 * record is not used when creating it.
 */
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

} // namespace korv
