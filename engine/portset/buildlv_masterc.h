#pragma once

// The Client-mode port set manager: one TMasterTransClass per port.

#include "engine/portset/basebuildintf_lv.h"

namespace korv
{

class TMasterBuildIntf_LV : public TBaseBuildIntf_LV
{
    Q_OBJECT
public:
    explicit TMasterBuildIntf_LV(QObject* owner = nullptr, TPortListModel* list = nullptr);

protected:
    TBaseMainTransClass* CreateTransport(const TVSPInfo& info) override;
};

} // namespace korv
