#pragma once

// UDP-mode port set manager base: the shared UDP socket component with one
// receive binding per port, and the routing of each received datagram to the
// port whose receive address and port equal the binding it is meant for
// (TUdpServer decides which bindings a unicast, broadcast or multicast
// datagram is meant for).
// Main thread only, like every manager operation.

#include "engine/net/udpserver.h"
#include "engine/portset/basebuildintf_lv.h"

#include <memory>
#include <optional>

namespace korv
{

class TUDPTransClass;

class TBaseUDPBuildIntf_LV : public TBaseBuildIntf_LV
{
    Q_OBJECT
public:
    explicit TBaseUDPBuildIntf_LV(QObject* owner = nullptr, TPortListModel* list = nullptr);
    // Stops receiving before the transports are freed.
    ~TBaseUDPBuildIntf_LV() override;

    // Receiving and sending on every binding on / off.
    bool ActiveServer() const { return m_server->active(); }
    void setActiveServer(bool on) override { m_server->setActive(on); }
    TUdpServer* IdUDPServer() const { return m_server.get(); }
    // No connections in this mode.
    int ClientCount() const { return 0; }

    // entries: "address:port" texts. All must parse (non-empty address, port
    // 1..65535), else false and nothing happens. replaceAll first removes
    // every binding. An entry equal to an existing binding (without
    // replaceAll) or that cannot be bound (another program holds the port
    // number, the address is not local, or its multicast group cannot be
    // joined) shows "msg_sockusederror" and is not added.
    // True when at least one was added. Other bindings keep receiving.
    bool AddBinding(const QStringList& entries, bool replaceAll) override;
    // Only an equal address and port match ("0.0.0.0" is no wildcard here).
    std::optional<TUdpBinding> FindBinding(const QString& address, int port) const;
    bool RemoveBinding(const QString& address, int port) override;

    // The running port whose receive address and port equal the binding.
    TUDPTransClass* FindByBinding(const TUdpBinding& binding) const;

    // Removes the port's receive binding, then the port. Throws TKorvError
    // ("vspisusedcantdel_error") first, changing nothing, while an
    // application holds the port.
    bool DeleteByRecord(const TVSPInfo& info) override;
    void SuspendAll() override;

protected:
    std::shared_ptr<TUdpServer> sharedServer() const { return m_server; }
    void AfterStartAll() override { setActiveServer(true); }
    // Stopping closes every binding, so a later start can bind them again.
    void BeforeStopAll() override;

private:
    void onDatagram(const TUdpBinding& binding, const QByteArray& datagram);

    std::shared_ptr<TUdpServer> m_server;
};

} // namespace korv
