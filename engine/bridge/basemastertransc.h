#pragma once

// Client-mode bases: the bridge owns one TCP client to the device; its worker
// threads share it.

#include "engine/bridge/basetransc.h"
#include "engine/net/tcpclient.h"

#include <atomic>
#include <memory>

namespace korv
{

class TBaseMasterTransClass : public TBaseMainTransClass
{
    Q_OBJECT
public:
    explicit TBaseMasterTransClass(QObject* owner = nullptr);
    ~TBaseMasterTransClass() override;

    TTcpClient* IdTCPClient() const { return m_client.get(); }
    // "host:port" of the client.
    QString GetTCPIPName() const override;
    // TCP keep-alive on the current connection from "enablekeepalive",
    // "keepalivetime", "keepaliveinterval" (read each time). A failure shows
    // the information "SetKeepAlive error"; the connection is used anyway.
    void ApplyKeepAlive();

private:
    std::unique_ptr<TTcpClient> m_client;
};

// Base of the Client-mode workers: the shared client and the connected flag
// that gates all transfer (written by the network thread, read by both).
class TBaseTransClass_Master : public TBaseTransClass
{
    Q_OBJECT
public:
    TBaseTransClass_Master(IVSPortAx* port, TTcpClient* client);

    QString PeerName() const override;
    bool IsConnected() const { return m_connected.load(); }
    void setConnected(bool on) { m_connected.store(on); }

protected:
    TTcpClient* m_client;

private:
    std::atomic<bool> m_connected{false};
};

} // namespace korv
