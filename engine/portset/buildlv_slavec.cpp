/*
 * Server-mode manager with run mode rm_slave. Each new TSlaveTransClass is linked to the shared
 * server and router before it is returned.
 */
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

} // namespace korv
