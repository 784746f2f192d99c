#pragma once

// The Server-mode port set manager: one TSlaveTransClass per port, each with
// a listening binding on the shared server.

#include "engine/portset/baseslavebuildintf_lv.h"

namespace korv
{

class TSlaveBuildIntf_LV : public TBaseSlaveBuildIntf_LV
{
    Q_OBJECT
public:
    explicit TSlaveBuildIntf_LV(QObject* owner = nullptr, TPortListModel* list = nullptr);

protected:
    TBaseMainTransClass* CreateTransport(const TVSPInfo& info) override;
};

} // namespace korv
