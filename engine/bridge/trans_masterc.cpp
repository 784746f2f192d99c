#include "engine/bridge/trans_masterc.h"

#include "engine/bridge/paramcheck.h"
#include "engine/common/fmtmsg.h"
#include "engine/ext/extdlldef.h"
#include "engine/store/globalsettings.h"
#include "engine/store/inifilefuncv2.h"
#include "platform/vsport/ivsportax.h"

#include <algorithm>

#include <poll.h>

#include <utility>

namespace korv
{

// ---------------------------------------------------------------------------
// Network to serial

TMasterTransClass_NTS::TMasterTransClass_NTS(TMasterTransClass* owner, IVSPortAx* port,
                                             TTcpClient* client)
    : TBaseTransClass_Master(port, client), m_owner(owner)
{
}

void TMasterTransClass_NTS::Init()
{
    m_ntsWait = readPassWait(m_owner->GConfig_ini(), "NTSWait");
}

bool TMasterTransClass_NTS::ConnectionCheck()
{
    bool connected = false;
    try {
        connected = m_client->CheckForGracefulDisconnect();
    } catch (...) {
        m_client->Disconnect();
        connected = false;
    }
    setConnected(connected);
    return connected;
}

bool TMasterTransClass_NTS::Reconnect()
{
    if (ConnectionCheck())
        return true;
    RaiseTCPIPEvent(tet_TryReConnect, messageText(QStringLiteral("msg_reconnect")));
    if (Terminated())
        return false;
    try {
        QString error;
        if (!m_client->Connect(&error, wakeFd(), terminatedFlag())) {
            setConnected(false);
            return false;
        }
        // The socket buffers keep their system sizes: shrinking the receive
        // buffer to one block after the handshake stalls the peer's window.
        m_owner->ApplyKeepAlive();
        // The check runs on a copy; only a state it sets goes back, so
        // line and open/close changes the main thread made meanwhile stay,
        // and so does its state (a copy taken while it shows an open must
        // not bring that back later).
        TVSPInfo copy = m_owner->VSPInfo();
        copy.State = vs_normal;
        RunParamCheck(copy, sr_reconnect);
        if (copy.State != vs_normal) {
            m_owner->setState(copy.State);
            raiseStateUpdate(m_owner, copy);
        }
        // Usable before anyone hears of it: bytes an application writes on
        // the event are not dropped as "not connected".
        setConnected(true);
        RaiseTCPIPEvent(tet_Connected, messageText(QStringLiteral("msg_connect")));
        return true;
    } catch (...) {
        setConnected(false);
        return false;
    }
}

void TMasterTransClass_NTS::FirstConnect()
{
    const auto begun = std::chrono::steady_clock::now();
    QString error;
    // Bytes the application writes meanwhile wait in the port.
    if (m_client->Connect(&error, wakeFd(), terminatedFlag())) {
        m_owner->ApplyKeepAlive();
        m_owner->setRecordConnected(true);
        setConnected(true);
        return;
    }
    // A failed start counts as the first attempt of the reconnect pace.
    m_nextAttempt = begun + std::chrono::milliseconds(GlobalSettings().RetryCntinterval);
    if (Terminated() || Suspended())
        return;
    TEventData data;
    data.Msg = error;
    TMasterTransClass* owner = m_owner;
    RunOnMainThread([owner, data] {
        bool terminate = false;
        try {
            owner->DoTCPIPEvent(owner, tet_errorConnect, data, terminate);
        } catch (...) {
        }
        if (!terminate)
            return;
        // Suspends this worker (it waits for the next Start) and deletes
        // the port unless an application holds it.
        try {
            owner->Stop();
        } catch (...) {
        }
    });
}

void TMasterTransClass_NTS::connectionLost(bool readError)
{
    if (readError)
        RaiseTCPIPEvent(tet_errorRecv, messageText(QStringLiteral("error_tcpiprecverror")));
    m_client->Disconnect();
    setConnected(false);
    pump().connectionEnded();
}

void TMasterTransClass_NTS::Execute()
{
    const bool keepConnect = GlobalSettings().enKeepConnect;
    const int retryInterval = GlobalSettings().RetryCntinterval;
    while (WaitWhileSuspended()) {
        if (m_firstConnect.exchange(false)) {
            FirstConnect();
            continue;
        }
        const bool open = m_port->IsOpen();
        const bool ext = ExtDllLoaded();
        // A drop shows as the connection's end in the data path: check and
        // reconnect only while it is down, at most once per interval (a pass
        // returns on each byte the application writes).
        if ((open || ext) && keepConnect && !IsConnected()) {
            const auto now = std::chrono::steady_clock::now();
            bool down = true;
            if (now >= m_nextAttempt) {
                m_nextAttempt = now + std::chrono::milliseconds(retryInterval);
                down = !Reconnect();
            }
            if (down && !ext) {
                // Bytes written meanwhile are dropped with their events.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    m_nextAttempt - std::chrono::steady_clock::now());
                pump().pass(nullptr,
                            int(std::max<std::chrono::milliseconds::rep>(0, left.count())));
                continue;
            }
        }
        if (Terminated())
            return;

        const auto conn = IsConnected() ? m_client->connection() : nullptr;
        if (!conn && !open && !ext) {
            // Nothing to do until the port opens (WakeWorkers) or we stop.
            // Its first bytes are read once the connection made then is up,
            // not dropped while it is being made.
            setConnected(false);
            Pause(-1);
            continue;
        }
        if (!conn) {
            setConnected(false);
            QByteArray injected;
            if (ext && !pump().portBusy() && ExtVComQueryEvent(portName().toLocal8Bit(), injected))
                pump().offerToPort(injected);
            // Wait for a retry, the port to close or the library's next turn;
            // the application's bytes are dropped meanwhile.
            pump().pass(nullptr, ext ? m_ntsWait : (keepConnect ? retryInterval : -1));
            continue;
        }
        const TPumpResult result = pump().pass(conn, ext ? m_ntsWait : -1);
        if (result != TPumpResult::ok)
            connectionLost(result == TPumpResult::readError);
    }
}

// ---------------------------------------------------------------------------
// Serial side: the extension library's data while no application holds the
// port (the data path itself runs in the network worker).

TMasterTransClass_STN::TMasterTransClass_STN(TMasterTransClass* owner, IVSPortAx* port,
                                             TTcpClient* client, TMasterTransClass_NTS* network)
    : TBaseTransClass_Master(port, client), m_owner(owner), m_network(network)
{
}

void TMasterTransClass_STN::Init()
{
    m_stnWait = readPassWait(m_owner->GConfig_ini(), "STNWait");
}

bool TMasterTransClass_STN::Wanted() const
{
    return ExtDllLoaded();
}

void TMasterTransClass_STN::Execute()
{
    runExtensionQueries(m_stnWait, [this](const QByteArray& bytes) {
        if (TMasterTransClass_NTS* network = m_network)
            network->pump().queueForNetwork(bytes);
    });
}

// ---------------------------------------------------------------------------
// The transport

TMasterTransClass::TMasterTransClass(QObject* owner) : TBaseMasterTransClass(owner)
{
    m_nts = std::make_unique<TMasterTransClass_NTS>(this, VSPort(), IdTCPClient());
    m_stn = std::make_unique<TMasterTransClass_STN>(this, VSPort(), IdTCPClient(), m_nts.get());
    setWorkers({m_stn.get(), m_nts.get()});
    setActivePortMap(false);
}

TMasterTransClass::~TMasterTransClass()
{
    setWorkers({});
    m_stn->Terminate();
    m_stn->Wake();
    m_stn->detachNetworkThread();
    m_stn.reset();
    m_nts->Terminate();
    m_nts.reset();
}

bool TMasterTransClass::Start(const TVSPInfo& info, bool raise)
{
    return startFrame(info, raise, [this](TVSPInfo& record) {
        // The connection itself is made by the network worker: a device that
        // does not answer holds up only its own port.
        record.Connected = false;
        if (record.Active) {
            TTcpClient* client = IdTCPClient();
            client->Disconnect();
            client->setHost(record.IPAddr);
            client->setPort(record.IPPort);
            client->setConnectTimeout(TCPIPTimeout());
            m_nts->requestFirstConnect();
        }
        TakeRecord(record);
        const TThreadPriority priority = tpPriority();
        startWorker(m_stn.get(), record.PortName, priority);
        startWorker(m_nts.get(), record.PortName, priority);
        return true;
    });
}

void TMasterTransClass::TakeRecord(const TVSPInfo& info)
{
    TVSPInfo record = info;
    record.SynHost = record.IPAddr;
    record.SynPort = record.IPPort;
    setVSPInfo(record);
    IdTCPClient()->setHost(record.IPAddr);
    IdTCPClient()->setPort(record.IPPort);
}

} // namespace korv
