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

    bool AddPort(TVSPInfo& info, TIntfItem*& row) override;
    // Replaces a port of the same name, binds IPAddr:IPPort (an occupied
    // binding shows "msg_sockusederror" and nothing else changes), adds the
    // port (its binding goes again when that fails) and, with
    // restartServer, reactivates the component. True when the port runs.
    bool AddOrReplacePort(TVSPInfo& info, bool confirm, bool restartServer) override;

protected:
    TBaseMainTransClass* CreateTransport(const TVSPInfo& info) override;
};

} // namespace korv
