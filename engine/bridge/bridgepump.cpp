#include "engine/bridge/bridgepump.h"

#include "engine/common/fmtmsg.h"
#include "engine/ext/extdlldef.h"
#include "engine/net/tcpconnection.h"
#include "platform/vsport/ivsportax.h"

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

// Pieces of one writev / sendmsg: a read's blocks and then some.
constexpr int kMaxPieces = 16;

} // namespace

const QByteArray& TBridgePump::name()
{
    if (m_name.isEmpty())
        m_name = m_worker.pumpPortName().toLocal8Bit();
    return m_name;
}

void TBridgePump::reset()
{
    m_name.clear();
    m_portIn.clear();
    m_netIn.clear();
    m_toNet.clear();
    m_toPort.clear();
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_queued.clear();
}

void TBridgePump::connectionEnded()
{
    m_toNet.abandon([this](const TBlockQueue::Block& b, int n) { failedToNetwork(b, n); });
}

void TBridgePump::connectionReplaced()
{
    m_toNet.clear();
    m_netIn.clear();
    dropForPort();
}

void TBridgePump::queueForNetwork(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_queued += bytes;
    }
    m_worker.pumpWake();
}

TPumpResult TBridgePump::pass(const std::shared_ptr<TTcpConnection>& conn, int timeoutMs)
{
    IVSPortAx* port = m_worker.pumpPort();
    TTcpConnection* c = conn.get();
    if (m_toNet.busy() && !c)
        connectionEnded();
    if (m_toPort.busy() && !port->IsOpen())
        dropForPort();
    bool queued;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        queued = !m_queued.isEmpty();
    }
    const bool portSide = !m_toNet.busy();
    const bool netSide = !m_toPort.busy();
    const short netEvents = short((c && netSide ? POLLIN : 0) | (m_toNet.busy() ? POLLOUT : 0));
    int markFd = -1;
    int dataFd = -1;
    if (portSide)
        port->readyFds(markFd, dataFd);
    pollfd fds[5] = {
        {m_worker.pumpWakeFd(), POLLIN, 0},
        {markFd, POLLIN, 0},
        {c && netEvents ? c->fd() : -1, netEvents, 0},
        {m_toPort.busy() ? port->writableFd() : -1, POLLOUT, 0},
        {dataFd, POLLIN, 0},
    };
    // Bytes queued by the serial worker are handled at once.
    if (::poll(fds, 5, portSide && queued ? 0 : timeoutMs) < 0)
        return TPumpResult::ok;
    if (fds[0].revents & POLLIN)
        m_worker.pumpDrainWake();
    if (m_worker.pumpHalted())
        return TPumpResult::ok;
    // The application went away: what waits for it is dropped.
    if (fds[3].revents & (POLLHUP | POLLERR | POLLNVAL))
        dropForPort();

    bool portReady = fds[1].revents != 0 || fds[4].revents != 0;
    bool netReady = (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    for (int round = 0; round < kMaxRounds; ++round) {
        if (m_worker.pumpHalted())
            break;
        bool moved = false;
        // Application -> network.
        if (m_toNet.busy() && !flushToNetwork(c, moved))
            return TPumpResult::sendFailed;
        bool drained = false;
        if (!m_toNet.busy()) {
            if (portReady) {
                const int n = readPort();
                portReady = n == kReadSize;
                drained = !portReady;
                moved = moved || n > 0;
            }
            feedNetwork(c);
            if (m_toNet.busy() && !flushToNetwork(c, moved))
                return TPumpResult::sendFailed;
        }
        // After the send: the device gets the bytes first.
        if (drained)
            port->readyFdDrained();
        // Network -> application.
        if (m_toPort.busy())
            flushToPort(moved);
        if (!m_toPort.busy() && netReady && c && !m_worker.pumpInterrupted()) {
            const int n = readNetwork(c);
            if (n < 0)
                return n == -2 ? TPumpResult::readError : TPumpResult::peerClosed;
            netReady = n == kReadSize;
            if (n > 0) {
                moved = true;
                feedPort();
                flushToPort(moved);
            }
        }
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
    const int n = m_worker.pumpPort()->Read(buffer, kReadSize);
    if (n > 0)
        m_portIn = QByteArray(buffer, n);
    return std::max(n, 0);
}

void TBridgePump::feedNetwork(TTcpConnection* conn)
{
    QByteArray queued;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (m_portIn.isEmpty())
            queued.swap(m_queued);
    }
    const bool own = !queued.isEmpty();
    QByteArray& from = own ? queued : m_portIn;
    for (int at = 0; at < from.size(); at += kTransBlockSize) {
        QByteArray block = from.mid(at, kTransBlockSize);
        if (!own)
            ExtVComRecEvent(name(), block);
        if (block.isEmpty())
            continue;
        if (!conn) {
            m_worker.pumpTCPIPEvent(tet_errorSend,
                                    messageText(QStringLiteral("error_tcpipsenderror")));
            continue;
        }
        m_toNet.push(std::move(block));
    }
    from.clear();
}

bool TBridgePump::flushToNetwork(TTcpConnection* conn, bool& moved)
{
    if (!conn)
        return true;
    const auto sent = [this](const TBlockQueue::Block& b, int n) { sentToNetwork(b, n); };
    while (m_toNet.busy()) {
        iovec iov[kMaxPieces];
        const int w = conn->sendSomeV(iov, m_toNet.gather(iov, kMaxPieces));
        if (w == 0)
            return true;
        if (w < 0) {
            // Each block that did not go out is reported, and still counted.
            m_toNet.abandon([this](const TBlockQueue::Block& b, int n) { failedToNetwork(b, n); });
            return false;
        }
        m_toNet.advance(w, sent);
        moved = true;
    }
    return true;
}

void TBridgePump::failedToNetwork(const TBlockQueue::Block& block, int size)
{
    m_worker.pumpTCPIPEvent(tet_errorSend, messageText(QStringLiteral("error_tcpipsenderror")));
    m_worker.pumpSent(block.data, size);
}

void TBridgePump::sentToNetwork(const TBlockQueue::Block& block, int size)
{
    ExtAfterVComRecEvent(name(), block.data);
    m_worker.pumpSent(block.data, size);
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
    for (int at = 0; at < m_netIn.size(); at += kTransBlockSize) {
        QByteArray block = m_netIn.mid(at, kTransBlockSize);
        ExtNetRecEvent(name(), block);
        offerToPort(std::move(block));
    }
    m_netIn.clear();
}

void TBridgePump::offerToPort(QByteArray block)
{
    if (block.isEmpty())
        return;
    if (!m_worker.pumpPort()->IsOpen()) {
        m_worker.pumpSerialEvent(tset_serialnotopen, FormatMsg(QStringLiteral("fmt_comnotopen"),
                                                               {m_worker.pumpPortName()}));
        return;
    }
    m_toPort.push(std::move(block));
}

void TBridgePump::flushToPort(bool& moved)
{
    IVSPortAx* port = m_worker.pumpPort();
    const auto written = [this](const TBlockQueue::Block& b, int n) { writtenToPort(b, n); };
    while (m_toPort.busy()) {
        iovec iov[kMaxPieces];
        const int count = m_toPort.gather(iov, kMaxPieces);
        const int w = port->IsOpen() ? port->WriteV(iov, count) : -1;
        if (w == 0)
            return; // the application is slow: wait for room
        if (w < 0) {
            dropForPort();
            return;
        }
        m_toPort.advance(w, written);
        moved = true;
    }
}

void TBridgePump::dropForPort()
{
    m_toPort.drop([this](const TBlockQueue::Block& b, int n) { writtenToPort(b, n); });
}

void TBridgePump::writtenToPort(const TBlockQueue::Block& block, int size)
{
    const QByteArray done = size == block.data.size() ? block.data : block.data.left(size);
    ExtAfterNetRecEvent(name(), done);
    m_worker.pumpWritten(done, size);
}

} // namespace korv
