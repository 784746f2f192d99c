#pragma once

// The UDP-mode port set manager: one TUDPTransClass per port, each with its
// receive binding on the shared UDP socket component.

#include "engine/portset/baseudpbuildintf_lv.h"

namespace korv
{

class TUDPBuildIntf_LV : public TBaseUDPBuildIntf_LV
{
    Q_OBJECT
public:
    explicit TUDPBuildIntf_LV(QObject* owner = nullptr, TPortListModel* list = nullptr);

protected:
    TBaseMainTransClass* CreateTransport(const TVSPInfo& info) override;
};

} // namespace korv
