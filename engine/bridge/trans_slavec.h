#pragma once

// Server run mode: devices connect to this program. All ports share one
// TTcpServer (one listening binding per port); each accepted connection is
// routed by the local address and port it reached to the port's transport,
// TSlaveTransClass. A port serves one device at a time: the newest
// connection wins, the older one stays open but is no longer served.
//
// Two workers per port:
// - TSlaveTransClass_NTS, the network worker: links each connection routed to
//   the port (the connect steps: parameter check towards the device's
//   address, keep-alive, events), moves the bytes both ways between the port
//   and the linked connection in one poll() loop (TBridgePump), and unlinks
//   the connection when it ends;
// - TSlaveTransClass_STN, the serial worker: asks the extension library for
//   bytes to send while no application holds the port (without a library
//   its thread is not started).

#include "engine/bridge/basetransc.h"
#include "engine/net/tcplistener.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace korv
{

class TSlaveTransClass;

// Routes accepted connections to the transports of the Server-mode ports.
// Used on the server thread (route) and the main thread (add, remove; a
// transport removes itself when freed).
class TSlaveRouter
{
public:
    void add(TSlaveTransClass* transport);
    void remove(TSlaveTransClass* transport);
    // Offers the connection to the running port whose binding it reached:
    // a port on "0.0.0.0" matches by port, others by "address:port". False
    // when none matches.
    bool route(const std::shared_ptr<TServerConnection>& conn);

private:
    std::mutex m_mutex;
    std::vector<TSlaveTransClass*> m_transports;
};

class TBaseTransClass_Slave : public TBaseTransClass
{
    Q_OBJECT
public:
    TBaseTransClass_Slave(TSlaveTransClass* owner, IVSPortAx* port);
    QString PeerName() const override;

protected:
    TSlaveTransClass* m_owner;
};

class TSlaveTransClass_NTS : public TBaseTransClass_Slave
{
    Q_OBJECT
public:
    using TBaseTransClass_Slave::TBaseTransClass_Slave;

    void Init() override;

protected:
    void Execute() override;
    bool pumpInterrupted() const override;

private:
    void link(const std::shared_ptr<TServerConnection>& conn);
    void unlink(std::shared_ptr<TServerConnection> conn, bool readError);

    int m_ntsWait = 10;
};

class TSlaveTransClass_STN : public TBaseTransClass_Slave
{
    Q_OBJECT
public:
    using TBaseTransClass_Slave::TBaseTransClass_Slave;
    void Init() override;
    // Only a loaded extension library gives it work.
    bool Wanted() const override;

protected:
    void Execute() override;

private:
    int m_stnWait = 10;
};

class TSlaveTransClass : public TBaseMainTransClass
{
    Q_OBJECT
public:
    explicit TSlaveTransClass(QObject* owner = nullptr);
    // Stops both workers; connections still linked or waiting are ended.
    ~TSlaveTransClass() override;

    // Set once by the port set manager before Start; the transport adds
    // itself to the router and removes itself when freed.
    void setServer(std::shared_ptr<TTcpServer> server, std::shared_ptr<TSlaveRouter> router);

    // IPAddr taken at Start.
    QString ListIP() const;
    // The linked connection (IntfTCPIP); null when no device is served.
    std::shared_ptr<TServerConnection> IntfTCPIP() const;

    TSlaveTransClass_STN* SerialThread() const { return m_stn.get(); }
    TSlaveTransClass_NTS* NetworkThread() const { return m_nts.get(); }

    // The binding listens whatever Active says; Connected := Active.
    bool Start(const TVSPInfo& info, bool raise) override;
    void TakeRecord(const TVSPInfo& info) override;
    quint32 SerialToNetTotal() const override { return m_nts->SentTotal(); }
    quint32 NetToSerialTotal() const override { return m_nts->WrittenTotal(); }

    // Server thread (through the router): queues a connection for the
    // network worker to link.
    void offerConnection(const std::shared_ptr<TServerConnection>& conn);

private:
    friend class TSlaveTransClass_NTS;
    friend class TSlaveTransClass_STN;

    // Replaces the link (network worker); returns the old one. fn runs
    // after the change.
    std::shared_ptr<TServerConnection> exchangeLink(const std::shared_ptr<TServerConnection>& conn,
                                                    const std::function<void()>& fn = {});
    std::shared_ptr<TServerConnection> takeOffer();
    bool hasOffer() const;

    std::shared_ptr<TTcpServer> m_server;
    std::shared_ptr<TSlaveRouter> m_router;
    std::unique_ptr<TSlaveTransClass_NTS> m_nts;
    std::unique_ptr<TSlaveTransClass_STN> m_stn;

    mutable std::mutex m_linkMutex; // m_conn, m_offers, m_listIP
    std::shared_ptr<TServerConnection> m_conn;
    std::deque<std::shared_ptr<TServerConnection>> m_offers;
    QString m_listIP;
};

} // namespace korv
