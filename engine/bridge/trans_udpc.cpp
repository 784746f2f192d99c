/*
 * Bridges one virtual port to UDP: the main thread hands received datagrams to
 * TUDPTransClass::DeliverDatagram, which queues them on the port's single worker,
 * TUDPTransClass_STN. That worker waits in poll() on its wake descriptor and the port, sends each
 * block the application writes as one datagram, and writes queued datagrams back to the port in
 * arrival order. A datagram the application has no room for stays at the queue front, and the
 * worker retries it with a growing pause. The address data (socket, receive binding, send address)
 * is set from the main thread and read by the worker under m_infoMutex; the queue and its write
 * progress sit under m_queueMutex.
 */
#include "engine/bridge/trans_udpc.h"

#include "engine/common/fmtmsg.h"
#include "engine/store/globalsettings.h"
#include "engine/store/inifilefuncv2.h"
#include "platform/vsport/ivsportax.h"

#include <poll.h>

namespace korv
{

TUDPTransClass_STN::TUDPTransClass_STN(TUDPTransClass* owner, IVSPortAx* port)
    : TBaseTransClass(port), m_owner(owner)
{
}

TUDPTransClass_STN::~TUDPTransClass_STN()
{
    // Both steps run before the members are destroyed, so the loop in Execute never touches a
    // freed queue or socket.
    Terminate();
    wait();
}

void TUDPTransClass_STN::Init()
{
    // The floor of 1 keeps the retry pause above zero: with NTSWait 0, std::min(retry * 2, 0)
    // would make poll() return at once and the loop spin.
    m_ntsWait = std::max(1, readPassWait(m_owner->GConfig_ini(), "NTSWait"));
}

QString TUDPTransClass_STN::PeerName() const
{
    std::lock_guard<std::mutex> lock(m_infoMutex);
    return m_sendName;
}

void TUDPTransClass_STN::setNetworkInfo(const TUDPNetworkinfo& info)
{
    std::lock_guard<std::mutex> lock(m_infoMutex);
    m_socket = info.Socket;
    m_from = TUdpBinding{info.RecvAddr, info.RecvPort};
    // m_toValid remembers whether the send address could be built; send() drops every block while
    // it is false.
    m_toValid = MakeUdpAddress(info.SendAddr, info.SendPort, m_to);
    m_sendName = QStringLiteral("%1:%2").arg(info.SendAddr).arg(info.SendPort);
}

bool TUDPTransClass_STN::enqueue(const QByteArray& datagram)
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        // With 1,048,000 bytes queued, a 1,000-byte datagram makes 1,049,000, over 1,048,576, and
        // is refused.
        if (m_queuedBytes + datagram.size() > kMaxQueuedBytes)
            return false;
        m_queue.push_back(datagram);
        m_queuedBytes += datagram.size();
    }
    // Called after the lock is released; it ends the worker's poll() so the new datagram is
    // written without waiting for the retry pause.
    Wake();
    return true;
}

void TUDPTransClass_STN::clearQueue()
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_queue.clear();
    m_queuedBytes = 0;
    m_frontWritten = 0;
    // flushToPort compares this counter to detect a clear that happened while it wrote without the
    // lock.
    ++m_queueGeneration;
}

bool TUDPTransClass_STN::hasQueued() const
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    return !m_queue.empty();
}

void TUDPTransClass_STN::Execute()
{
    // Pause between tries while the application has no room: 1 ms, doubling
    // up to NTSWait. Without queued datagrams the worker only wakes for data
    // or a state change.
    int retry = 1;
    while (WaitWhileSuspended()) {
        const bool queued = hasQueued();
        pollfd fds[2] = {{wakeFd(), POLLIN, 0}, {m_port->readyFd(), POLLIN, 0}};
        // A failed poll(), such as one interrupted by a signal, just starts the next turn.
        if (::poll(fds, 2, queued ? retry : -1) < 0)
            continue;
        if (fds[0].revents & POLLIN)
            drainWake();
        if (Terminated())
            return;
        if (Suspended())
            continue;
        // Any event on the port, not only POLLIN, leads to a read attempt; pumpSerial stops when
        // Read returns nothing.
        if (fds[1].revents)
            pumpSerial();
        retry = flushToPort() ? 1 : std::min(retry * 2, m_ntsWait);
    }
}

void TUDPTransClass_STN::pumpSerial()
{
    char buffer[kTransBlockSize];
    while (!Terminated() && !Suspended()) {
        // Each read of up to kTransBlockSize bytes leaves as exactly one datagram.
        const int n = m_port->Read(buffer, kTransBlockSize);
        if (n <= 0)
            break;
        send(QByteArray(buffer, n));
        // Keep the other direction moving while the application writes a lot.
        flushToPort();
    }
    // Called only after the reads stop, so the port's ready descriptor is re-armed once nothing
    // more is waiting.
    m_port->readyFdDrained();
}

void TUDPTransClass_STN::send(const QByteArray& block)
{
    std::shared_ptr<TUdpServer> socket;
    TUdpBinding from;
    sockaddr_in to{};
    bool toValid = false;
    {
        // The address data is copied under the lock and used after it, so setNetworkInfo on the
        // main thread never waits on a slow send.
        std::lock_guard<std::mutex> lock(m_infoMutex);
        socket = m_socket;
        from = m_from;
        to = m_to;
        toValid = m_toValid;
    }
    const bool sent =
        socket && toValid &&
        socket->send(from, to, block.constData(), int(block.size()), terminatedFlag());
    // A failed send raises tet_errorSend and leaves the sent total and tracking unchanged.
    if (!sent) {
        RaiseTCPIPEvent(tet_errorSend, messageText(QStringLiteral("error_tcpipsenderror")));
        return;
    }
    addSent(int(block.size()));
    trackSerialToNet(block);
}

bool TUDPTransClass_STN::flushToPort()
{
    for (;;) {
        QByteArray front;
        qsizetype done = 0;
        quint64 generation = 0;
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            if (m_queue.empty())
                return true;
            // The write below runs without the lock, so enqueue on the main thread is never held
            // up by a slow application.
            front = m_queue.front(); // shared copy, no byte copy
            done = m_frontWritten;
            generation = m_queueGeneration;
        }
        if (!m_port->IsOpen()) {
            // The application closed the port: what waits for it is dropped.
            clearQueue();
            RaiseSerialEvent(tset_serialnotopen,
                             FormatMsg(QStringLiteral("fmt_comnotopen"), {portName()}));
            return true;
        }
        const int w = front.size() > done
                          ? m_port->Write(front.constData() + done, int(front.size() - done))
                          : 0;
        // A write error drops every queued datagram.
        if (w < 0) {
            clearQueue();
            return true;
        }
        done += w;
        const bool whole = done >= front.size();
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            // If clearQueue ran during the write, the front now may be a newer datagram, so
            // nothing is popped or recorded.
            if (generation != m_queueGeneration) // cleared meanwhile
                return true;
            if (whole) {
                m_queue.pop_front();
                m_queuedBytes -= front.size();
                m_frontWritten = 0;
            } else {
                m_frontWritten = done;
            }
        }
        if (!whole)
            return w > 0;
        // Totals count a datagram only once all its bytes reached the port.
        addWritten(int(front.size()));
        trackNetToSerial(front);
    }
}

// ---------------------------------------------------------------------------

TUDPTransClass::TUDPTransClass(QObject* owner) : TBaseMainTransClass(owner)
{
    m_stn = std::make_unique<TUDPTransClass_STN>(this, VSPort());
    setWorkers({m_stn.get()});
    setActivePortMap(false);
}

TUDPTransClass::~TUDPTransClass()
{
    setWorkers({});
    // The worker's destructor terminates and waits for its thread, so no thread remains once this
    // returns.
    m_stn.reset();
}

void TUDPTransClass::setNetworkInfo(const TUDPNetworkinfo& info)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_info = info;
    }
    // The worker keeps its own copy, split into binding and send address under its own mutex.
    m_stn->setNetworkInfo(info);
}

TUDPNetworkinfo TUDPTransClass::NetworkInfo() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_info;
}

QString TUDPTransClass::ListIP() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_listIP;
}

QString TUDPTransClass::UDPSendName() const
{
    const TVSPInfo info = VSPInfo();
    // Built from the port record, not from the stored network info.
    return QStringLiteral("%1:%2").arg(info.IPAddr2).arg(info.IPPort2);
}

bool TUDPTransClass::Start(const TVSPInfo& info, bool raise)
{
    return startFrame(info, raise, [this](TVSPInfo& record) {
        record.Connected = record.Active;
        TakeRecord(record);
        // Datagrams queued during an earlier run are not delivered to the newly started port.
        m_stn->clearQueue();
        startWorker(m_stn.get(), record.PortName, tpPriority());
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_listIP = record.IPAddr;
        }
        return true;
    });
}

void TUDPTransClass::Stop()
{
    TBaseMainTransClass::Stop();
    m_stn->clearQueue();
}

void TUDPTransClass::TakeRecord(const TVSPInfo& info)
{
    setVSPInfo(info);
}

void TUDPTransClass::DeliverDatagram(const QByteArray& datagram)
{
    if (datagram.isEmpty())
        return;
    // Network data the port cannot take is dropped, and the list says so:
    // nobody holds the port, or its application stopped reading.
    const char* droppedKey = nullptr;
    // A closed port is checked first, so a closed port reports fmt_comnotopen even when the queue
    // is also full.
    if (!VSPisOpen())
        droppedKey = "fmt_comnotopen";
    else if (!m_stn->enqueue(datagram))
        droppedKey = "fmt_comoverflow";
    if (!droppedKey)
        return;
    TEventData data;
    data.Msg = FormatMsg(QString::fromLatin1(droppedKey), {VSPInfo().PortName});
    bool terminate = false;
    try {
        // Both drop reasons go out as tset_serialnotopen, differing only in message text; an
        // exception from the handler does not leave this method.
        DoSerialEvent(m_stn.get(), tset_serialnotopen, data, terminate);
    } catch (...) {
    }
}

} // namespace korv
