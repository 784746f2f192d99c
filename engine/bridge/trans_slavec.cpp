#include "engine/bridge/trans_slavec.h"

#include "engine/bridge/paramcheck.h"
#include "engine/common/fmtmsg.h"
#include "engine/ext/extdlldef.h"
#include "engine/net/keepalive.h"
#include "engine/store/globalsettings.h"
#include "engine/store/inifilefuncv2.h"
#include "platform/vsport/ivsportax.h"

#include <algorithm>
#include <poll.h>

namespace korv
{

// ---------------------------------------------------------------------------
// Router

void TSlaveRouter::add(TSlaveTransClass* transport)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (std::find(m_transports.begin(), m_transports.end(), transport) == m_transports.end())
        m_transports.push_back(transport);
}

void TSlaveRouter::remove(TSlaveTransClass* transport)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::erase(m_transports, transport);
}

bool TSlaveRouter::route(const std::shared_ptr<TServerConnection>& conn)
{
    const QString text = conn->localName();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (TSlaveTransClass* transport : m_transports) {
        if (!transport->ActivePortMap())
            continue;
        const TVSPInfo info = transport->VSPInfo();
        const bool match = info.IPAddr == QLatin1String("0.0.0.0")
                               ? info.IPPort == conn->localPort()
                               : transport->GetTCPIPName() == text;
        if (match) {
            // Under the lock: the transport cannot be freed meanwhile.
            transport->offerConnection(conn);
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Worker base

TBaseTransClass_Slave::TBaseTransClass_Slave(TSlaveTransClass* owner, IVSPortAx* port)
    : TBaseTransClass(port), m_owner(owner)
{
}

QString TBaseTransClass_Slave::PeerName() const
{
    const auto conn = m_owner->IntfTCPIP();
    return conn ? QStringLiteral("%1:%2").arg(conn->peerAddress()).arg(conn->peerPort())
                : QString();
}

// ---------------------------------------------------------------------------
// Network to serial

void TSlaveTransClass_NTS::Execute()
{
    while (WaitWhileSuspended()) {
        while (auto offer = m_owner->takeOffer())
            link(offer);
        auto conn = m_owner->IntfTCPIP();
        const int timeout = ExtDllLoaded() ? m_ntsWait : -1;
        const TPumpResult result = pump().pass(conn, timeout);
        if (result != TPumpResult::ok)
            unlink(std::move(conn), result == TPumpResult::readError);
    }
}

void TSlaveTransClass_NTS::Init()
{
    m_ntsWait = readPassWait(m_owner->GConfig_ini(), "NTSWait");
}

bool TSlaveTransClass_NTS::pumpInterrupted() const
{
    // A device that connects meanwhile takes over at once: nothing more of
    // this one is delivered.
    return m_owner->hasOffer();
}

void TSlaveTransClass_NTS::link(const std::shared_ptr<TServerConnection>& conn)
{
    TTcpServer* server = m_owner->m_server.get();
    if (conn->isShutdown()) {
        // Ended while waiting (the server was deactivated).
        server->close(conn);
        return;
    }
    ApplyKeepAliveSettings(m_owner->GConfig_ini(), conn->fd());
    TVSPInfo copy;
    // The parameter check runs before the serial worker sends to the new
    // device, so the device has the line settings before the data.
    const auto old = m_owner->exchangeLink(conn, [&] {
        m_owner->updateVSPInfo([&](TVSPInfo& info) {
            info.SynHost = conn->peerAddress();
            info.SynPort = conn->peerPort();
        });
        // Only a state the check sets goes back: line and open/close
        // changes the main thread makes meanwhile stay, and so does its
        // state (a copy taken while it shows an open must not bring that
        // back later).
        copy = m_owner->VSPInfo();
        copy.State = vs_normal;
        RunParamCheck(copy, sr_reconnect);
        if (copy.State != vs_normal)
            m_owner->setState(copy.State);
    });
    // What was meant for or read from the replaced device goes no further.
    pump().connectionReplaced();
    if (old)
        server->unclaim(old);
    server->setSlot(conn, m_owner);
    if (copy.State != vs_normal)
        raiseStateUpdate(m_owner, copy);
    RaiseTCPIPEvent(tet_clientcnt, messageText(QStringLiteral("msg_clientcnt")));
}

void TSlaveTransClass_NTS::unlink(std::shared_ptr<TServerConnection> conn, bool readError)
{
    if (readError)
        RaiseTCPIPEvent(tet_errorRecv, messageText(QStringLiteral("error_tcpiprecverror")));
    // Only this thread links and unlinks, so conn is the linked one.
    m_owner->exchangeLink(nullptr);
    pump().connectionEnded();
    m_owner->m_server->close(conn);
    // The socket is closed before the event tells of it.
    conn.reset();
    RaiseTCPIPEvent(tet_clientdiscnt, messageText(QStringLiteral("msg_clientdiscnt")));
}

// ---------------------------------------------------------------------------
// Serial side: the extension library's data while no application holds the
// port (the data path itself runs in the network worker).

void TSlaveTransClass_STN::Init()
{
    m_stnWait = readPassWait(m_owner->GConfig_ini(), "STNWait");
}

bool TSlaveTransClass_STN::Wanted() const
{
    return ExtDllLoaded();
}

void TSlaveTransClass_STN::Execute()
{
    runExtensionQueries(m_stnWait, [this](const QByteArray& bytes) {
        m_owner->m_nts->pump().queueForNetwork(bytes);
    });
}

// ---------------------------------------------------------------------------
// The transport

TSlaveTransClass::TSlaveTransClass(QObject* owner) : TBaseMainTransClass(owner)
{
    m_nts = std::make_unique<TSlaveTransClass_NTS>(this, VSPort());
    m_stn = std::make_unique<TSlaveTransClass_STN>(this, VSPort());
    setWorkers({m_stn.get(), m_nts.get()});
    setActivePortMap(false);
}

TSlaveTransClass::~TSlaveTransClass()
{
    setWorkers({});
    if (m_router)
        m_router->remove(this);
    m_stn->Terminate();
    m_nts->Terminate();
    // The serial worker hands its bytes to the network worker: it ends first.
    m_stn.reset();
    m_nts.reset();
    // The port is gone: its device must connect again.
    std::deque<std::shared_ptr<TServerConnection>> conns;
    {
        std::lock_guard<std::mutex> lock(m_linkMutex);
        conns.swap(m_offers);
        if (m_conn)
            conns.push_back(std::move(m_conn));
    }
    if (m_server) {
        for (const auto& conn : conns)
            m_server->close(conn);
    }
}

void TSlaveTransClass::setServer(std::shared_ptr<TTcpServer> server,
                                 std::shared_ptr<TSlaveRouter> router)
{
    m_server = std::move(server);
    m_router = std::move(router);
    if (m_router)
        m_router->add(this);
}

QString TSlaveTransClass::ListIP() const
{
    std::lock_guard<std::mutex> lock(m_linkMutex);
    return m_listIP;
}

std::shared_ptr<TServerConnection> TSlaveTransClass::IntfTCPIP() const
{
    std::lock_guard<std::mutex> lock(m_linkMutex);
    return m_conn;
}

bool TSlaveTransClass::Start(const TVSPInfo& info, bool raise)
{
    return startFrame(info, raise, [this](TVSPInfo& record) {
        record.Connected = record.Active;
        TakeRecord(record);
        const TThreadPriority priority = tpPriority();
        startWorker(m_stn.get(), record.PortName, priority);
        startWorker(m_nts.get(), record.PortName, priority);
        {
            std::lock_guard<std::mutex> lock(m_linkMutex);
            m_listIP = record.IPAddr;
        }
        return true;
    });
}

void TSlaveTransClass::TakeRecord(const TVSPInfo& info)
{
    setVSPInfo(info);
}

void TSlaveTransClass::offerConnection(const std::shared_ptr<TServerConnection>& conn)
{
    {
        std::lock_guard<std::mutex> lock(m_linkMutex);
        m_offers.push_back(conn);
    }
    m_nts->Wake();
}

std::shared_ptr<TServerConnection> TSlaveTransClass::takeOffer()
{
    std::lock_guard<std::mutex> lock(m_linkMutex);
    if (m_offers.empty())
        return nullptr;
    auto conn = std::move(m_offers.front());
    m_offers.pop_front();
    return conn;
}

bool TSlaveTransClass::hasOffer() const
{
    std::lock_guard<std::mutex> lock(m_linkMutex);
    return !m_offers.empty();
}

std::shared_ptr<TServerConnection>
TSlaveTransClass::exchangeLink(const std::shared_ptr<TServerConnection>& conn,
                               const std::function<void()>& fn)
{
    std::shared_ptr<TServerConnection> old;
    {
        std::lock_guard<std::mutex> lock(m_linkMutex);
        old = std::exchange(m_conn, conn);
    }
    if (fn)
        fn();
    return old;
}

} // namespace korv
