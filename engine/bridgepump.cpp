/*
 * Moves bytes both ways between a worker's virtual port and a TCP connection, with at most one
 * block in flight towards each side (m_toNet, m_toPort) and the extension library's hooks called
 * before and after each block. Each pass() polls the wake descriptor, the port's readiness
 * descriptors, the socket and the port's writable descriptor, then runs up to kMaxRounds rounds
 * that each read, hand over and write what they can without blocking. A side is read only while
 * its outgoing block and its buffer are empty, so a slow peer or application holds back reading
 * rather than buffering without limit. queueForNetwork is the only entry taking m_queueMutex from
 * other threads; every other method runs on the worker thread.
 */
#include "engine/bridgepump.h"

#include "engine/basetransc.h"
#include "engine/extdlldef.h"
#include "engine/fmtmsg.h"
#include "engine/tcpclient.h"
#include "platform/vsport.h"

#include <algorithm>

#include <poll.h>

namespace korv
{

namespace
{

// One read takes up to four blocks: each pty read or write wakes the
// kernel's pty worker, and fewer syscalls carry bulk data faster. The bytes
// still move on in blocks of at most kTransBlockSize.
constexpr int kReadSize = 4 * kTransBlockSize;

// Bounds one pass, so the worker soon looks at its state again.
constexpr int kMaxRounds = 64;

QByteArray takeBlock(QByteArray& from)
{
    // A buffer two and a half blocks long gives two full blocks on the first two calls and the
    // half block on the third.
    const int size = std::min<int>(kTransBlockSize, int(from.size()));
    QByteArray block = from.left(size);
    from.remove(0, size);
    return block;
}

} // namespace

const QByteArray& TBridgePump::name()
{
    // The name is fetched once and cached; reset clears it so the next use reads the current port
    // name.
    if (m_name.isEmpty())
        m_name = m_worker.portName().toLocal8Bit();
    return m_name;
}

void TBridgePump::reset()
{
    m_name.clear();
    m_portIn.clear();
    m_netIn.clear();
    m_toNet = {};
    m_toPort = {};
    // m_queued alone needs the lock, since queueForNetwork fills it from another thread.
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_queued.clear();
}

void TBridgePump::dropNetworkSide(bool unread)
{
    m_toNet = {};
    // unread also drops network bytes read but not yet handed to the port.
    if (unread)
        m_netIn.clear();
}

void TBridgePump::queueForNetwork(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_queued += bytes;
    }
    m_worker.Wake();
}

TPumpResult TBridgePump::pass(const std::shared_ptr<TTcpConnection>& conn, int timeoutMs)
{
    TVSPort* port = m_worker.m_port;
    bool queued;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        queued = !m_queued.isEmpty();
    }
    // A block waiting for a connection that is gone is dropped without counting.
    if (m_toNet.busy() && !conn)
        m_toNet = {};
    // A closed port ends the outgoing block, counting only the bytes it already took.
    if (m_toPort.busy() && !port->IsOpen())
        finishToPort(m_toPort.at);
    // Backpressure: the port is polled for reading only while nothing from it waits for the
    // network, and the socket only while nothing waits for the port.
    const bool portSide = !m_toNet.busy() && m_portIn.isEmpty();
    const bool netSide = !m_toPort.busy() && m_netIn.isEmpty();
    // POLLOUT is asked for only while a network block is stuck.
    const short netEvents = short((conn && netSide ? POLLIN : 0) | (m_toNet.busy() ? POLLOUT : 0));
    int markFd = -1;
    int dataFd = -1;
    if (portSide)
        port->readyFds(markFd, dataFd);
    pollfd fds[5] = {
        {m_worker.wakeFd(), POLLIN, 0},
        {markFd, POLLIN, 0},
        {conn && netEvents ? conn->fd() : -1, netEvents, 0},
        {m_toPort.busy() ? port->writableFd() : -1, POLLOUT, 0},
        {dataFd, POLLIN, 0},
    };
    // Work left from the previous pass (its round limit or queued bytes).
    const bool pending =
        (portSide && queued) || (!portSide && !m_toNet.busy()) || (!netSide && !m_toPort.busy());
    // Pending work makes the poll non-blocking; a poll error returns ok so the caller simply calls
    // pass again.
    if (::poll(fds, 5, pending ? 0 : timeoutMs) < 0)
        return TPumpResult::ok;
    if (fds[0].revents & POLLIN)
        m_worker.drainWake();
    // A wake for terminate or suspend returns before any byte moves.
    if (m_worker.Terminated() || m_worker.Suspended())
        return TPumpResult::ok;
    // The application went away: what waits for it is dropped.
    if (fds[3].revents & (POLLHUP | POLLERR | POLLNVAL))
        finishToPort(m_toPort.at);

    TTcpConnection* c = conn.get();
    bool portReady = fds[1].revents != 0 || fds[4].revents != 0;
    bool netReady = (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    for (int round = 0; round < kMaxRounds; ++round) {
        if (m_worker.Terminated() || m_worker.Suspended())
            break;
        bool moved = false;
        // Application -> network.
        if (m_toNet.busy() && !flushToNetwork(c, moved))
            return TPumpResult::sendFailed;
        if (!m_toNet.busy())
            feedNetwork(c);
        bool drained = false;
        if (!m_toNet.busy() && m_portIn.isEmpty() && portReady) {
            const int n = readPort();
            // A read that fills kReadSize may have left more, so readiness stays set for the next
            // round without polling again; a shorter read counts as drained.
            portReady = n == kReadSize;
            drained = !portReady;
            if (n > 0) {
                moved = true;
                feedNetwork(c);
            }
        }
        if (m_toNet.busy() && !flushToNetwork(c, moved))
            return TPumpResult::sendFailed;
        // After the send: the device gets the bytes first.
        if (drained)
            port->readyFdDrained();
        // Network -> application.
        if (m_toPort.busy())
            flushToPort(moved);
        if (!m_toPort.busy())
            feedPort();
        // pumpInterrupted lets the owner stop reading this connection, for example when another
        // connection is about to replace it.
        if (!m_toPort.busy() && m_netIn.isEmpty() && netReady && c && !m_worker.pumpInterrupted()) {
            const int n = readNetwork(c);
            // readNetwork gives -2 for a read error and any other negative value for a closed
            // peer.
            if (n < 0)
                return n == -2 ? TPumpResult::readError : TPumpResult::peerClosed;
            netReady = n == kReadSize;
            if (n > 0) {
                moved = true;
                feedPort();
            }
        }
        // A round that moves nothing ends the pass, since another round would find the same state.
        if (!moved)
            break;
    }
    return TPumpResult::ok;
}

// ---------------------------------------------------------------------------
// Application -> network

int TBridgePump::readPort()
{
    char buffer[kReadSize];
    const int n = m_worker.m_port->Read(buffer, kReadSize);
    if (n > 0)
        m_portIn = QByteArray(buffer, n);
    // Errors and empty reads both give 0.
    return std::max(n, 0);
}

void TBridgePump::feedNetwork(TTcpConnection* conn)
{
    QByteArray queued;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        // Bytes queued from another thread are sent only while no port bytes wait, one block per
        // call, marked own.
        if (m_portIn.isEmpty() && !m_queued.isEmpty())
            queued = takeBlock(m_queued);
    }
    if (!queued.isEmpty()) {
        startToNetwork(std::move(queued), true, conn);
        return;
    }
    while (!m_toNet.busy() && !m_portIn.isEmpty()) {
        QByteArray block = takeBlock(m_portIn);
        // The hook may change the block or empty it; an emptied block is not sent.
        ExtVComRecEvent(name(), block);
        if (!block.isEmpty())
            startToNetwork(std::move(block), false, conn);
    }
}

void TBridgePump::startToNetwork(QByteArray block, bool own, TTcpConnection* conn)
{
    // Without a connection the block raises tet_errorSend and is dropped, so feedNetwork's loop
    // goes through all of m_portIn.
    if (!conn) {
        m_worker.RaiseTCPIPEvent(tet_errorSend,
                                 messageText(QStringLiteral("error_tcpipsenderror")));
        return;
    }
    m_toNet.data = std::move(block);
    m_toNet.at = 0;
    m_toNet.own = own;
}

bool TBridgePump::flushToNetwork(TTcpConnection* conn, bool& moved)
{
    if (!conn)
        return true;
    // More blocks of the same read follow at once: the socket may hold this
    // one back to join them. Never with a library, which may drop the next.
    const bool more = !m_toNet.own && !m_portIn.isEmpty() && !ExtDllLoaded();
    while (m_toNet.busy()) {
        const int w = conn->sendSome(m_toNet.data.constData() + m_toNet.at,
                                     int(m_toNet.data.size()) - m_toNet.at, more);
        // The socket is full: the block stays and the next pass polls for POLLOUT.
        if (w == 0)
            return true;
        if (w < 0) {
            m_worker.RaiseTCPIPEvent(tet_errorSend,
                                     messageText(QStringLiteral("error_tcpipsenderror")));
            // A failed send still counts the whole block in the sent total before pass returns
            // sendFailed.
            m_worker.addSent(int(m_toNet.data.size()));
            m_worker.trackSerialToNet(m_toNet.data);
            m_toNet = {};
            return false;
        }
        m_toNet.at += w;
        moved = true;
    }
    // The after hook runs only once every byte of the block was sent.
    ExtAfterVComRecEvent(name(), m_toNet.data);
    m_worker.addSent(int(m_toNet.data.size()));
    m_worker.trackSerialToNet(m_toNet.data);
    m_toNet = {};
    return true;
}

// ---------------------------------------------------------------------------
// Network -> application

int TBridgePump::readNetwork(TTcpConnection* conn)
{
    char buffer[kReadSize];
    const int n = conn->readAvailable(buffer, kReadSize);
    if (n > 0)
        m_netIn = QByteArray(buffer, n);
    return n;
}

void TBridgePump::feedPort()
{
    while (!m_toPort.busy() && !m_netIn.isEmpty())
        startToPort(takeBlock(m_netIn), true);
}

bool TBridgePump::offerToPort(QByteArray block)
{
    // False while a block is in flight, so the caller must offer it again later; such a block
    // skips the ExtNetRecEvent hook.
    if (m_toPort.busy())
        return false;
    startToPort(std::move(block), false);
    return true;
}

void TBridgePump::startToPort(QByteArray block, bool fromNetwork)
{
    // The hook may change or empty network bytes before they reach the port.
    if (fromNetwork)
        ExtNetRecEvent(name(), block);
    if (block.isEmpty())
        return;
    if (!m_worker.m_port->IsOpen()) {
        m_worker.RaiseSerialEvent(
            tset_serialnotopen, FormatMsg(QStringLiteral("fmt_comnotopen"), {m_worker.portName()}));
        return;
    }
    m_toPort.data = std::move(block);
    m_toPort.at = 0;
    m_toPort.own = !fromNetwork;
    bool moved = false;
    // Writing starts at once; what the port does not take waits for its writable descriptor.
    flushToPort(moved);
}

void TBridgePump::flushToPort(bool& moved)
{
    TVSPort* port = m_worker.m_port;
    while (m_toPort.busy()) {
        const int w = port->IsOpen() ? port->Write(m_toPort.data.constData() + m_toPort.at,
                                                   int(m_toPort.data.size()) - m_toPort.at)
                                     : -1;
        if (w == 0)
            return; // the application is slow: wait for room
        // A write error or a port closed meanwhile ends the block with only its written part
        // counted.
        if (w < 0)
            break;
        m_toPort.at += w;
        moved = true;
    }
    finishToPort(m_toPort.at);
}

void TBridgePump::finishToPort(int written)
{
    if (written > 0) {
        // With 500 of 800 bytes written, the after hook and totals get the first 500 and the other
        // 300 are dropped.
        const QByteArray done =
            written == m_toPort.data.size() ? m_toPort.data : m_toPort.data.left(written);
        ExtAfterNetRecEvent(name(), done);
        m_worker.addWritten(written);
        m_worker.trackNetToSerial(done);
    }
    m_toPort = {};
}

} // namespace korv
