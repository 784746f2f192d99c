/*
 * Maps a run mode to its port set manager on the given list and owner: rm_master gives the Client
 * manager, rm_udpb the UDP one and rm_slave the Server one. Any other mode yields null, which
 * callers must check.
 */
#include "engine/portset/buildintffactory.h"

#include "engine/portset/buildlv_masterc.h"
#include "engine/portset/buildlv_slavec.h"
#include "engine/portset/buildlv_udpc.h"

namespace korv
{

std::unique_ptr<TBaseBuildIntf_LV> createBuildIntf(TRunMode mode, TPortListModel* list,
                                                   QObject* owner)
{
    switch (mode) {
    case rm_master:
        return std::make_unique<TMasterBuildIntf_LV>(owner, list);
    case rm_udpb:
        return std::make_unique<TUDPBuildIntf_LV>(owner, list);
    case rm_slave:
        return std::make_unique<TSlaveBuildIntf_LV>(owner, list);
    default:
        return nullptr;
    }
}

} // namespace korv
