#pragma once

// Server-mode port set manager base: the shared TCP server with one listening
// binding per port, and the routing of accepted devices to the ports.
// Main thread only, like every manager operation.

#include "engine/net/tcplistener.h"
#include "engine/portset/basebuildintf_lv.h"

#include <memory>
#include <optional>

namespace korv
{

class TSlaveRouter;
class TSlaveTransClass;

class TBaseSlaveBuildIntf_LV : public TBaseBuildIntf_LV
{
    Q_OBJECT
public:
    explicit TBaseSlaveBuildIntf_LV(QObject* owner = nullptr, TPortListModel* list = nullptr);
    // Deactivates the server before the transports are freed.
    ~TBaseSlaveBuildIntf_LV() override;

    // true: listen on every binding (bindings that cannot listen show
    // "msg_sockusederror"); false: stop listening and end every connection.
    bool ActiveServer() const;
    void setActiveServer(bool on) override;
    TTcpServer* IdTCPServer() const { return m_server.get(); }
    // Connections currently linked to a port.
    int ClientCount() const { return m_server->linkedCount(); }

    // entries: "address:port" texts. All must parse (non-empty address, port
    // 1..65535), else false and nothing happens. An entry whose binding
    // overlaps an existing one (without replaceAll) or that this process
    // cannot listen on (another program holds it) shows "msg_sockusederror"
    // and is not added. When at least one is added the server is left
    // inactive (the caller reactivates it) and true is returned; otherwise
    // nothing changed and false is returned.
    bool AddBinding(const QStringList& entries, bool replaceAll) override;
    // Equal ports and equal addresses or one of them "0.0.0.0".
    std::optional<TTcpBinding> FindBinding(const QString& address, int port) const;
    // Restarts the server without the binding, which ends every connection
    // of every port. False (nothing changes) when no binding matches.
    bool RemoveBinding(const QString& address, int port) override;

    // Removes the port's binding, then the port. Throws TKorvError
    // ("vspisusedcantdel_error") first, changing nothing, while an
    // application holds the port.
    bool DeleteByRecord(const TVSPInfo& info) override;
    void SuspendAll() override;

protected:
    // Gives a new transport the server and the router.
    void attachTransport(TSlaveTransClass* transport);
    void AfterStartAll() override { setActiveServer(true); }
    void BeforeStopAll() override { setActiveServer(false); }

private:
    std::shared_ptr<TTcpServer> m_server;
    std::shared_ptr<TSlaveRouter> m_router;
};

} // namespace korv
