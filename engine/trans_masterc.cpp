/*
 * Couples a virtual serial port to one TCP client through two worker threads. The
 * network-to-serial worker keeps the connection up by checking, reconnecting and raising TCP/IP
 * events, and it polls the socket and its wake descriptor to deliver received bytes to the port.
 * The serial-to-network worker passes port blocks through the external library events and sends
 * them on the shared client; when a send fails, it marks the network worker disconnected and wakes
 * it. The transport builds both workers, connects in Start before starting them, and in its
 * destructor stops the sender before the receiver.
 */
#include "engine/trans_masterc.h"

#include "engine/extdlldef.h"
#include "engine/fmtmsg.h"
#include "engine/globalsettings.h"
#include "engine/inifilefuncv2.h"
#include "engine/paramcheck.h"
#include "platform/vsport.h"

#include <algorithm>

#include <poll.h>

#include <utility>

namespace korv
{

// ---------------------------------------------------------------------------
// Network to serial

TMasterTransClass_NTS::TMasterTransClass_NTS(TMasterTransClass* owner, TVSPort* port,
                                             TTcpClient* client)
    : TBaseTransClass_Master(port, client), m_owner(owner)
{
}

// Read once here, before the thread loop runs; while the external library is loaded, it serves as
// the pause and the poll time-out.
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
        // Any exception from the check counts as a lost connection and closes the client.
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
    // The event is raised before the termination check, so listeners hear of every attempt.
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
        // The parameter check works on a copy of the record, which TakeRecord then stores; a
        // resulting state other than vs_normal is reported.
        TVSPInfo copy = m_owner->VSPInfo();
        RunParamCheck(copy, sr_reconnect);
        m_owner->TakeRecord(copy);
        if (copy.State != vs_normal)
            raiseStateUpdate(m_owner, copy);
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

void TMasterTransClass_NTS::connectionLost(bool readError)
{
    if (readError)
        RaiseTCPIPEvent(tet_errorRecv, messageText(QStringLiteral("error_tcpiprecverror")));
    m_client->Disconnect();
    setConnected(false);
}

void TMasterTransClass_NTS::Execute()
{
    // Both settings are read once per Execute call.
    const bool keepConnect = GlobalSettings().enKeepConnect;
    const int retryInterval = GlobalSettings().RetryCntinterval;
    while (WaitWhileSuspended()) {
        const bool open = m_port->IsOpen();
        const bool ext = ExtDllLoaded();
        if (open || ext) {
            // A read that just returned data proved the connection: no peek.
            const bool proven = std::exchange(m_readData, false) && IsConnected();
            // Short-circuit order: the check runs only in keep-connect mode while the link is
            // unproven, and Reconnect runs only if the check fails. With the library loaded, the
            // loop goes on anyway, so data the library injects still reaches the port.
            if (keepConnect && !proven && !ConnectionCheck() && !Reconnect() && !ext) {
                Pause(retryInterval);
                continue;
            }
        } else if (!m_client->Connected()) {
            // Nothing to do until the port opens (WakeWorkers) or we stop.
            setConnected(false);
            Pause(-1);
            continue;
        }
        if (Terminated())
            return;

        // conn is null both when not connected and when the client holds no connection; in either
        // case the library is asked for bytes to inject.
        const auto conn = IsConnected() ? m_client->connection() : nullptr;
        if (!conn) {
            setConnected(false);
            QByteArray injected;
            // Bytes the library supplies are delivered to the port even without a network
            // connection, with false where network data passes true.
            if (ExtVComQueryEvent(portName().toLocal8Bit(), injected))
                deliverToPort(injected, false);
            // Without a library: wait for the port to open or a retry.
            Pause(ext ? m_ntsWait : (keepConnect && open ? retryInterval : -1));
            continue;
        }

        // Slot 0 is the wake descriptor and slot 1 the socket. Without the library the poll blocks
        // until one of them fires; with it, the poll also returns every m_ntsWait ms so the
        // library is queried again.
        pollfd fds[2] = {{wakeFd(), POLLIN, 0}, {conn->fd(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, ext ? m_ntsWait : -1);
        // A failed or interrupted poll just repeats the loop, which checks suspension and
        // termination first.
        if (ready < 0)
            continue;
        if (fds[0].revents & POLLIN)
            drainWake();
        // Any revents on the socket, including error or hang-up, lead to a read, where a negative
        // result ends the connection.
        if (fds[1].revents)
            pumpNetwork();
    }
}

void TMasterTransClass_NTS::pumpNetwork()
{
    // One receive takes up to four blocks (fewer syscalls in bulk); they
    // are delivered one by one, each at most kTransBlockSize bytes.
    constexpr int kReadSize = 4 * kTransBlockSize;
    char buffer[kReadSize];
    const auto conn = m_client->connection();
    if (!conn) {
        setConnected(false);
        return;
    }
    // Keeps reading until the socket is empty, a read fails, or the worker is stopped or
    // suspended.
    while (!Terminated() && !Suspended()) {
        const int n = conn->readAvailable(buffer, kReadSize);
        if (n == 0)
            return;
        if (n < 0) {
            // -2 is reported as a receive error event; any other negative result only disconnects.
            connectionLost(n == -2);
            return;
        }
        // Example: n = 2.5 × kTransBlockSize gives two full blocks and then a half block.
        for (int at = 0; at < n; at += kTransBlockSize)
            deliverToPort(QByteArray(buffer + at, std::min(kTransBlockSize, n - at)), true);
        // A short read emptied the socket; poll() tells of more.
        if (n < kReadSize) {
            // Lets the next loop pass skip the connection check.
            m_readData = true;
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Serial to network

TMasterTransClass_STN::TMasterTransClass_STN(TMasterTransClass* owner, TVSPort* port,
                                             TTcpClient* client, TMasterTransClass_NTS* network)
    : TBaseTransClass_Master(port, client), m_owner(owner), m_network(network)
{
}

void TMasterTransClass_STN::Init()
{
    m_stnWait = readPassWait(m_owner->GConfig_ini(), "STNWait");
}

void TMasterTransClass_STN::Execute()
{
    runSerialToNetwork(
        m_stnWait, [this](QByteArray block, bool fromPort) { send(std::move(block), fromPort); });
}

void TMasterTransClass_STN::send(QByteArray block, bool fromPort)
{
    // The library sees every block from the port, even an empty one, before the emptiness check.
    const QByteArray name = portName().toLocal8Bit();
    if (fromPort)
        ExtVComRecEvent(name, block);
    if (block.isEmpty())
        return;
    TMasterTransClass_NTS* network = m_network;
    // The shared client's connection is used only while the network worker reports it connected.
    const auto conn = network && network->IsConnected() ? m_client->connection() : nullptr;
    if (!conn) {
        RaiseTCPIPEvent(tet_errorSend, messageText(QStringLiteral("error_tcpipsenderror")));
        return;
    }
    const bool sent = conn->sendAll(block.constData(), int(block.size()), wakeFd(),
                                    terminatedFlag(), fromPort && moreFollows());
    // ExtAfterVComRecEvent fires only after a complete send. A failure while stopping raises no
    // event.
    if (sent) {
        ExtAfterVComRecEvent(name, block);
    } else if (!Terminated()) {
        RaiseTCPIPEvent(tet_errorSend, messageText(QStringLiteral("error_tcpipsenderror")));
        // The connection is unusable: let the network thread notice at once.
        if (network) {
            // Marks the link down and shuts the socket so the receiver's poll sees it, then wakes
            // that thread as well.
            network->setConnected(false);
            conn->shutdown();
            network->Wake();
        }
    }
    addSent(int(block.size()));
    trackSerialToNet(block);
}

// ---------------------------------------------------------------------------
// The transport

TMasterTransClass::TMasterTransClass(QObject* owner) : TBaseMasterTransClass(owner)
{
    // Both workers share the port and the single TCP client. The sender gets the receiver so it
    // can read and clear its connected state.
    m_nts = std::make_unique<TMasterTransClass_NTS>(this, VSPort(), IdTCPClient());
    m_stn = std::make_unique<TMasterTransClass_STN>(this, VSPort(), IdTCPClient(), m_nts.get());
    setWorkers({m_stn.get(), m_nts.get()});
    setActivePortMap(false);
}

TMasterTransClass::~TMasterTransClass()
{
    // The sender holds a pointer to the receiver, so it is stopped, woken, cut loose and destroyed
    // before the receiver.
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
    // The lambda returns false only when an event handler asks to terminate after a failed
    // connect.
    return startFrame(info, raise, [this](TVSPInfo& record) {
        if (record.Active) {
            TTcpClient* client = IdTCPClient();
            client->Disconnect();
            client->setHost(record.IPAddr);
            client->setPort(record.IPPort);
            client->setConnectTimeout(TCPIPTimeout());
            QString error;
            // On failure the error text goes to OnTCPIPEvent. Unless the handler sets terminate,
            // the workers still start, and the receiver may reconnect later.
            if (client->Connect(&error)) {
                ApplyKeepAlive();
                record.Connected = true;
                // The connection is usable at once, so bytes written right after
                // the application opens the port are not dropped.
                m_nts->setConnected(true);
            } else {
                setVSPInfo(record);
                TEventData data;
                data.Msg = error;
                bool terminate = false;
                if (OnTCPIPEvent) {
                    // An exception from the handler is swallowed, and terminate keeps whatever
                    // value it had by then.
                    try {
                        OnTCPIPEvent(this, tet_errorConnect, data, terminate);
                    } catch (...) {
                    }
                }
                if (terminate) {
                    Stop();
                    return false;
                }
            }
        } else {
            record.Connected = false;
        }
        // The workers start only after the record with the connection state and addresses has been
        // stored.
        TakeRecord(record);
        const TThreadPriority priority = tpPriority();
        startWorker(m_stn.get(), record.PortName, priority);
        startWorker(m_nts.get(), record.PortName, priority);
        return true;
    });
}

void TMasterTransClass::TakeRecord(const TVSPInfo& info)
{
    // Every record stored from Start or from a reconnect passes through here, so the client's host
    // and port always match the stored addresses.
    TVSPInfo record = info;
    record.SynHost = record.IPAddr;
    record.SynPort = record.IPPort;
    setVSPInfo(record);
    IdTCPClient()->setHost(record.IPAddr);
    IdTCPClient()->setPort(record.IPPort);
}

} // namespace korv
