#include "engine/bridge/bridgepump.h"

#include "engine/common/fmtmsg.h"
#include "engine/ext/extdlldef.h"
#include "engine/net/tcpconnection.h"
#include "platform/vsport/ivsportax.h"

#include <algorithm>

#include <sys/epoll.h>
#include <unistd.h>

namespace korv
{

namespace
{

// One read of the port takes up to four blocks: what the pty's line buffer
// holds at most, so a full read is followed by the next without an empty
// try in between. The bytes still move on in blocks of at most
// kTransBlockSize.
constexpr int kPortReadSize = 4 * kTransBlockSize;
// One read of the connection takes up to sixteen: a stream from the device
// then costs a quarter of the receives and pty writes (the pty takes that
// much at once).
constexpr int kNetReadSize = 16 * kTransBlockSize;

// Bounds one pass, so the worker soon looks at its state again.
constexpr int kMaxRounds = 64;

// Pieces of one writev / sendmsg: a read's blocks and then some.
constexpr int kMaxPieces = 24;

// epoll's readiness bits are poll()'s: a pass reads both the same way.
static_assert(EPOLLIN == POLLIN && EPOLLOUT == POLLOUT && EPOLLERR == POLLERR &&
              EPOLLHUP == POLLHUP);

// The bytes of count pieces.
int offered(const iovec* iov, int count)
{
    size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += iov[i].iov_len;
    return int(total);
}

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
    m_toNet.clear();
    m_toPort.clear();
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_queued.clear();
    m_hasQueued.store(false, std::memory_order_relaxed);
}

void TBridgePump::connectionEnded()
{
    m_toNet.abandon([this](const TBlockQueue::Block& b, int) { failedToNetwork(b.data); });
}

void TBridgePump::connectionReplaced()
{
    m_toNet.clear();
    dropForPort();
}

void TBridgePump::queueForNetwork(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_queued += bytes;
        m_hasQueued.store(true, std::memory_order_release);
    }
    m_worker.pumpWake();
}

TPumpResult TBridgePump::pass(const std::shared_ptr<TTcpConnection>& conn, int timeoutMs)
{
    for (;;) {
        bool steady = false;
        const TPumpResult result = passOnce(conn, timeoutMs, steady);
        if (result != TPumpResult::ok || !steady)
            return result;
        if (const std::optional<TPumpResult> end = steadyLane(conn))
            return *end;
    }
}

std::optional<TPumpResult> TBridgePump::steadyLane(const std::shared_ptr<TTcpConnection>& conn)
{
    if (m_epoll < 0 || !conn || m_toNet.busy() || m_toPort.busy() ||
        m_hasQueued.load(std::memory_order_acquire) || ExtDllLoaded())
        return std::nullopt;
    IVSPortAx* port = m_worker.pumpPort();
    // Both directions read into here; it outlives the lease for what the
    // lane leaves to finish.
    char buffer[kNetReadSize];
    TLaneStop stop;
    {
        const std::unique_ptr<IVSPortLease> lease = port->leaseData();
        if (!lease)
            return std::nullopt;
        // Held still by the lease.
        const quint64 portFds = port->fdsGeneration();
        int markFd = -1;
        int dataFd = -1;
        lease->fds(markFd, dataFd);
        const pollfd fds[wsCount] = {
            {m_worker.pumpWakeFd(), POLLIN, 0},
            {markFd, POLLIN, 0},
            {conn->fd(), POLLIN, 0},
            {-1, POLLOUT, 0},
            {dataFd, POLLIN, 0},
        };
        if (!watch(fds, conn, port, portFds))
            return std::nullopt;
        stop = runLane(*lease, *conn, buffer);
    }
    // Events and the port's own calls only now: they may wait for a change
    // of the port that waited for the lease.
    switch (stop.end) {
    case TLaneEnd::more:
        return std::nullopt;
    case TLaneEnd::halted:
        return TPumpResult::ok;
    case TLaneEnd::sendFailed:
        failedDirect(buffer, stop.size);
        return TPumpResult::sendFailed;
    case TLaneEnd::portClosed:
        feedPort(buffer, stop.size); // reported block by block
        return std::nullopt;
    case TLaneEnd::readError:
        return TPumpResult::readError;
    case TLaneEnd::peerClosed:
        return TPumpResult::peerClosed;
    }
    return std::nullopt;
}

TBridgePump::TLaneStop TBridgePump::runLane(IVSPortLease& lease, TTcpConnection& conn, char* buffer)
{
    for (;;) {
        epoll_event ready[wsCount];
        const int count = ::epoll_wait(m_epoll, ready, wsCount, -1);
        if (count <= 0)
            return {};
        bool fromPort = false;
        bool fromNet = false;
        for (int i = 0; i < count; ++i) {
            // Plain data only: anything else is passOnce()'s, and the set,
            // level-triggered, reports it again there.
            if (ready[i].events != EPOLLIN)
                return {};
            if (ready[i].data.u32 == wsData)
                fromPort = true;
            else if (ready[i].data.u32 == wsNet)
                fromNet = true;
            else
                return {};
        }
        if (m_worker.pumpHalted())
            return {TLaneEnd::halted};
        if (ExtDllLoaded())
            return {};

        // Application -> network, straight through as in passOnce().
        for (int round = 0; fromPort && round < kMaxRounds; ++round) {
            const int n = lease.read(buffer, kPortReadSize);
            if (n <= 0)
                break;
            const iovec one{buffer, size_t(n)};
            const int w = conn.sendSomeV(&one, 1);
            if (w < 0)
                return {TLaneEnd::sendFailed, n};
            passedDirect(m_toNet, buffer, n, w, true);
            if (w < n)
                return {}; // the rest waits for room
            fromPort = n == kPortReadSize;
        }
        // A drain may take a hung-up pty out of the port's set.
        int markFd = -1;
        int dataFd = -1;
        lease.fds(markFd, dataFd);
        if (markFd != m_watched[wsMark].fd || dataFd != m_watched[wsData].fd)
            return {};

        // Network -> application.
        for (int round = 0; fromNet && round < kMaxRounds; ++round) {
            if (m_worker.pumpInterrupted())
                return {};
            const int n = conn.readAvailable(buffer, kNetReadSize);
            if (n < 0)
                return {n == -2 ? TLaneEnd::readError : TLaneEnd::peerClosed};
            if (n == 0)
                break;
            const int w = lease.write(buffer, n);
            if (w == -2)
                return {TLaneEnd::portClosed, n};
            if (w < 0)
                return {}; // the application went away meanwhile
            passedDirect(m_toPort, buffer, n, w, false);
            if (w < n)
                return {};
            fromNet = n == kNetReadSize;
        }
    }
}

TPumpResult TBridgePump::passOnce(const std::shared_ptr<TTcpConnection>& conn, int timeoutMs,
                                  bool& steady)
{
    IVSPortAx* port = m_worker.pumpPort();
    TTcpConnection* c = conn.get();
    if (m_toNet.busy() && !c)
        connectionEnded();
    if (m_toPort.busy() && !port->IsOpen())
        dropForPort();
    const bool queued = m_hasQueued.load(std::memory_order_acquire);
    const bool portSide = !m_toNet.busy();
    const bool netSide = !m_toPort.busy();
    const bool portWaits = m_toPort.busy();
    const short netEvents = short((c && netSide ? POLLIN : 0) | (m_toNet.busy() ? POLLOUT : 0));
    // Before the descriptors: a port made anew meanwhile shows next pass.
    const quint64 portFds = port->fdsGeneration();
    int markFd = -1;
    int dataFd = -1;
    if (portSide)
        port->readyFds(markFd, dataFd);
    pollfd fds[wsCount] = {
        {m_worker.pumpWakeFd(), POLLIN, 0},
        {markFd, POLLIN, 0},
        {c && netEvents ? c->fd() : -1, netEvents, 0},
        {m_toPort.busy() ? port->writableFd() : -1, POLLOUT, 0},
        {dataFd, POLLIN, 0},
    };
    // The pty once, for reading and writing.
    const bool onePty = fds[3].fd >= 0 && fds[3].fd == fds[4].fd;
    if (onePty) {
        fds[3].events |= POLLIN;
        fds[4].fd = -1;
    }
    // Bytes queued by the serial worker are handled at once.
    if (!wait(fds, conn, port, portFds, portSide && queued ? 0 : timeoutMs))
        return TPumpResult::ok;
    if (onePty) {
        fds[4].revents = short(fds[3].revents & ~POLLOUT);
        fds[3].revents = short(fds[3].revents & ~POLLIN);
    }
    if (fds[0].revents & POLLIN)
        m_worker.pumpDrainWake();
    if (m_worker.pumpHalted())
        return TPumpResult::ok;
    // The application went away: what waits for it is dropped.
    if (fds[3].revents & (POLLHUP | POLLERR | POLLNVAL))
        dropForPort();
    // Only data moved: nothing the worker looks at between passes changed.
    const short ends = POLLHUP | POLLERR | POLLNVAL;
    steady = timeoutMs < 0 && c && fds[wsWake].revents == 0 && fds[wsMark].revents == 0 &&
             !((fds[wsNet].revents | fds[wsPty].revents | fds[wsData].revents) & ends) &&
             !m_worker.pumpInterrupted();

    // Both directions read into here; the blocks made from it own their bytes.
    char buffer[kNetReadSize];
    static_assert(kNetReadSize >= kPortReadSize);
    bool portReady = fds[1].revents != 0 || fds[4].revents != 0;
    bool netReady = (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    // A side that took less than offered is full until poll() says
    // otherwise: no write is tried just to learn it again.
    bool netRoom = portSide || (fds[2].revents & (POLLOUT | POLLHUP | POLLERR)) != 0;
    bool portRoom = !portWaits || fds[3].revents != 0;
    for (int round = 0; round < kMaxRounds; ++round) {
        if (m_worker.pumpHalted())
            break;
        bool moved = false;
        // Application -> network.
        if (m_toNet.busy() && !flushToNetwork(c, moved, netRoom))
            return TPumpResult::sendFailed;
        bool drained = false;
        if (!m_toNet.busy()) {
            int n = 0;
            if (portReady) {
                n = port->Read(buffer, kPortReadSize);
                portReady = n == kPortReadSize;
                drained = !portReady;
                moved = moved || n > 0;
            }
            if (n > 0 && c && netRoom && !ExtDllLoaded()) {
                if (!sendDirect(c, buffer, n, netRoom))
                    return TPumpResult::sendFailed;
            } else if (n > 0 || m_hasQueued.load(std::memory_order_acquire)) {
                feedNetwork(c, buffer, std::max(n, 0));
            }
            if (m_toNet.busy() && !flushToNetwork(c, moved, netRoom))
                return TPumpResult::sendFailed;
        }
        // After the send: the device gets the bytes first.
        if (drained)
            port->readyFdDrained();
        // Network -> application.
        if (m_toPort.busy())
            flushToPort(moved, portRoom);
        if (!m_toPort.busy() && netReady && c && !m_worker.pumpInterrupted()) {
            const int n = c->readAvailable(buffer, kNetReadSize);
            if (n < 0)
                return n == -2 ? TPumpResult::readError : TPumpResult::peerClosed;
            netReady = n == kNetReadSize;
            if (n > 0) {
                moved = true;
                if (!portRoom || ExtDllLoaded() || !writeDirect(buffer, n, portRoom))
                    feedPort(buffer, n);
                flushToPort(moved, portRoom);
            }
        }
        if (!moved)
            break;
    }
    return TPumpResult::ok;
}

TBridgePump::~TBridgePump()
{
    closeWatches();
}

void TBridgePump::closeWatches()
{
    if (m_epoll >= 0)
        ::close(m_epoll);
    m_epoll = -1;
    for (pollfd& p : m_watched)
        p = {-1, 0, 0};
    m_connWatched = false;
    m_watchedConn.reset();
}

bool TBridgePump::wait(pollfd (&fds)[wsCount], const std::shared_ptr<TTcpConnection>& conn,
                       const IVSPortAx* port, quint64 portFds, int timeoutMs)
{
    if (!watch(fds, conn, port, portFds))
        return ::poll(fds, wsCount, timeoutMs) >= 0;
    epoll_event ready[wsCount];
    const int n = ::epoll_wait(m_epoll, ready, wsCount, timeoutMs);
    for (pollfd& p : fds)
        p.revents = 0;
    for (int i = 0; i < n; ++i)
        fds[ready[i].data.u32].revents = short(ready[i].events);
    return n >= 0;
}

bool TBridgePump::watch(const pollfd (&fds)[wsCount], const std::shared_ptr<TTcpConnection>& conn,
                        const IVSPortAx* port, quint64 portFds)
{
    if (m_epollFailed)
        return false;
    // Descriptors of another connection or of a port made anew may carry
    // the numbers of those in the set: start afresh.
    const bool sameConn = !m_connWatched || (conn && !m_watchedConn.owner_before(conn) &&
                                             !conn.owner_before(m_watchedConn));
    if (m_epoll < 0 || !sameConn || port != m_watchedPort || portFds != m_watchedPortFds) {
        closeWatches();
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        if (m_epoll < 0) {
            m_epollFailed = true; // poll() from now on
            return false;
        }
        m_watchedPort = port;
        m_watchedPortFds = portFds;
    }

    if (std::equal(fds, fds + wsCount, m_watched, [&](const pollfd& want, const pollfd& had) {
            return want.fd == had.fd && want.events == had.events;
        }))
        return true; // the steady case: nothing to change

    // Slot by slot; a descriptor stands in one slot at most.
    const auto inSet = [](const pollfd& p) { return p.fd >= 0 && p.events != 0; };
    const auto slotOf = [&inSet](const pollfd(&in)[wsCount], int fd) {
        for (int i = 0; i < wsCount; ++i) {
            if (inSet(in[i]) && in[i].fd == fd)
                return i;
        }
        return -1;
    };
    bool ok = true;
    for (int i = 0; ok && i < wsCount; ++i) {
        if (inSet(m_watched[i]) && slotOf(fds, m_watched[i].fd) < 0)
            ok = ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_watched[i].fd, nullptr) == 0;
    }
    for (int i = 0; ok && i < wsCount; ++i) {
        if (!inSet(fds[i]))
            continue;
        const int was = slotOf(m_watched, fds[i].fd);
        if (was == i && m_watched[i].events == fds[i].events)
            continue;
        epoll_event ev{};
        ev.events = uint32_t(fds[i].events);
        ev.data.u32 = uint32_t(i);
        ok = ::epoll_ctl(m_epoll, was >= 0 ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fds[i].fd, &ev) == 0;
    }
    if (!ok) {
        // Waits with poll() this time; the next pass builds the set anew.
        closeWatches();
        return false;
    }
    std::copy(fds, fds + wsCount, m_watched);
    const bool connNow = fds[wsNet].fd >= 0;
    if (connNow && !m_connWatched)
        m_watchedConn = conn;
    m_connWatched = connNow;
    return true;
}

// ---------------------------------------------------------------------------
// Application -> network

void TBridgePump::feedNetwork(TTcpConnection* conn, const char* read, int size)
{
    QByteArray queued;
    if (size == 0 && m_hasQueued.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        queued.swap(m_queued);
        m_hasQueued.store(false, std::memory_order_relaxed);
    }
    const bool own = !queued.isEmpty();
    const char* from = own ? queued.constData() : read;
    const int total = own ? int(queued.size()) : size;
    const bool ext = !own && ExtDllLoaded();
    for (int at = 0; at < total; at += kTransBlockSize) {
        QByteArray block(from + at, std::min(kTransBlockSize, total - at));
        if (ext)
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
}

bool TBridgePump::flushToNetwork(TTcpConnection* conn, bool& moved, bool& room)
{
    if (!conn)
        return true;
    const auto sent = [this](const TBlockQueue::Block& b, int n) { sentToNetwork(b, n); };
    while (m_toNet.busy() && room) {
        iovec iov[kMaxPieces];
        const int count = m_toNet.gather(iov, kMaxPieces);
        const int w = conn->sendSomeV(iov, count);
        if (w == 0) {
            room = false;
            return true;
        }
        if (w < 0) {
            // Each block that did not go out is reported, and still counted.
            m_toNet.abandon([this](const TBlockQueue::Block& b, int) { failedToNetwork(b.data); });
            return false;
        }
        room = w >= offered(iov, count);
        m_toNet.advance(w, sent);
        moved = true;
    }
    return true;
}

bool TBridgePump::sendDirect(TTcpConnection* conn, const char* read, int size, bool& room)
{
    const iovec one{const_cast<char*>(read), size_t(size)};
    const int w = conn->sendSomeV(&one, 1);
    if (w < 0) {
        failedDirect(read, size);
        return false;
    }
    room = w >= size;
    passedDirect(m_toNet, read, size, w, true);
    return true;
}

void TBridgePump::passedDirect(TBlockQueue& queue, const char* read, int size, int done, bool sent)
{
    int at = 0;
    for (; at < size; at += kTransBlockSize) {
        const int length = std::min(kTransBlockSize, size - at);
        if (at + length > done)
            break;
        const QByteArrayView block(read + at, length);
        if (sent)
            m_worker.pumpSent(block);
        else
            m_worker.pumpWritten(block);
    }
    if (at < size) {
        queue.pushPartlyThrough(QByteArray(read + at, std::min(kTransBlockSize, size - at)),
                                done - at);
        at += kTransBlockSize;
    }
    for (; at < size; at += kTransBlockSize)
        queue.push(QByteArray(read + at, std::min(kTransBlockSize, size - at)));
}

void TBridgePump::failedDirect(const char* read, int size)
{
    for (int at = 0; at < size; at += kTransBlockSize)
        failedToNetwork(QByteArrayView(read + at, std::min(kTransBlockSize, size - at)));
}

void TBridgePump::failedToNetwork(QByteArrayView block)
{
    m_worker.pumpTCPIPEvent(tet_errorSend, messageText(QStringLiteral("error_tcpipsenderror")));
    m_worker.pumpSent(block);
}

void TBridgePump::sentToNetwork(const TBlockQueue::Block& block, int size)
{
    ExtAfterVComRecEvent(name(), block.data);
    m_worker.pumpSent(QByteArrayView(block.data).first(size));
}

// ---------------------------------------------------------------------------
// Network -> application

void TBridgePump::feedPort(const char* read, int size)
{
    const bool ext = ExtDllLoaded();
    for (int at = 0; at < size; at += kTransBlockSize) {
        QByteArray block(read + at, std::min(kTransBlockSize, size - at));
        if (ext)
            ExtNetRecEvent(name(), block);
        offerToPort(std::move(block));
    }
}

bool TBridgePump::writeDirect(const char* read, int size, bool& room)
{
    IVSPortAx* port = m_worker.pumpPort();
    if (!port->IsOpen())
        return false; // offerToPort reports each block
    const iovec one{const_cast<char*>(read), size_t(size)};
    const int w = port->WriteV(&one, 1);
    if (w < 0)
        return true; // the application went away meanwhile: as dropForPort
    room = w >= size;
    passedDirect(m_toPort, read, size, w, false);
    return true;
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

void TBridgePump::flushToPort(bool& moved, bool& room)
{
    IVSPortAx* port = m_worker.pumpPort();
    const auto written = [this](const TBlockQueue::Block& b, int n) { writtenToPort(b, n); };
    while (m_toPort.busy() && room) {
        iovec iov[kMaxPieces];
        const int count = m_toPort.gather(iov, kMaxPieces);
        const int w = port->IsOpen() ? port->WriteV(iov, count) : -1;
        if (w == 0) {
            room = false; // the application is slow: wait for room
            return;
        }
        if (w < 0) {
            dropForPort();
            return;
        }
        room = w >= offered(iov, count);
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
    m_worker.pumpWritten(done);
}

} // namespace korv
