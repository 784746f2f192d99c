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

    bool AddPort(TVSPInfo& info, TIntfItem*& row) override;
    // Replaces a port of the same name, adds the binding IPAddr:IPPort, then
    // the port (the binding goes again when the port fails). restartServer
    // makes the server listen again at once. False when the binding cannot
    // be added or the port fails.
    bool AddOrReplacePort(TVSPInfo& info, bool confirm, bool restartServer) override;

protected:
    TBaseMainTransClass* CreateTransport(const TVSPInfo& info) override;
};

} // namespace korv
