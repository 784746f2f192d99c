#pragma once

// Both directions of a TCP bridge in one wait loop of the port's network
// worker: bytes the application wrote go to the connection, bytes from the
// connection go to the application. Nothing blocks: a block the other side
// cannot take yet waits (and its source is not read meanwhile), so a slow
// application or device holds back only its own direction, and one thread
// answers an echo as soon as it arrives.
//
// Every block is at most kTransBlockSize bytes and passes the extension
// library, the byte totals and the trackers one by one; the blocks of one
// read are handed to the other side in one call.

#include "engine/bridge/blockqueue.h"
#include "engine/common/typedefcv2.h"

#include <QByteArray>
#include <QByteArrayView>

#include <poll.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace korv
{

class TTcpConnection;
class IVSPortAx;
class IVSPortLease;

// At most this many bytes move per block and direction.
inline constexpr int kTransBlockSize = 1024;

// What the pump needs from the worker that runs it. Called on that worker's
// thread only.
class TBridgePumpHost
{
public:
    virtual IVSPortAx* pumpPort() const = 0;
    virtual QString pumpPortName() const = 0;
    // The worker's wake-up descriptor, and its drain after it was ready.
    virtual int pumpWakeFd() const = 0;
    virtual void pumpDrainWake() = 0;
    virtual void pumpWake() = 0;
    // True once the worker is to pause or end: the pass returns.
    virtual bool pumpHalted() const = 0;
    // Asked before each read of the connection: true stops reading it (a
    // newer connection waits to take over).
    virtual bool pumpInterrupted() const = 0;
    virtual void pumpTCPIPEvent(TTCPIPEventType type, const QString& text) = 0;
    virtual void pumpSerialEvent(TSerialEventType type, const QString& text) = 0;
    // A block went to the network (or was dropped as sent, and counted) /
    // data was written to the port: totals and trackers. The bytes may be
    // the pump's read buffer: copy what is kept.
    virtual void pumpSent(QByteArrayView data) = 0;
    virtual void pumpWritten(QByteArrayView data) = 0;

protected:
    ~TBridgePumpHost() = default;
};

enum class TPumpResult {
    ok,
    peerClosed, // the device closed the connection
    readError,  // reading the connection failed
    sendFailed, // sending failed (tet_errorSend raised)
};

class TBridgePump
{
public:
    explicit TBridgePump(TBridgePumpHost& host) : m_worker(host) {}
    ~TBridgePump();
    TBridgePump(const TBridgePump&) = delete;
    TBridgePump& operator=(const TBridgePump&) = delete;

    // Waits up to timeoutMs (-1: until something happens) for the port, conn
    // or the worker's wake-up, then moves what is ready. Without conn, bytes
    // the application writes are dropped with tet_errorSend per block. With
    // conn and no time-out it goes on waiting while only data moves, and
    // returns on anything else (wake-up, open or close, hang-up, error).
    TPumpResult pass(const std::shared_ptr<TTcpConnection>& conn, int timeoutMs);

    // A block for the application (after the extension library saw it, if
    // it came from the network); dropped with tset_serialnotopen while no
    // application holds the port. Written by the next pass.
    void offerToPort(QByteArray block);
    // Blocks still wait for the application.
    bool portBusy() const { return m_toPort.busy(); }
    // Bytes for the device that did not come from the port; any thread.
    void queueForNetwork(const QByteArray& bytes);
    // The connection ended: blocks still meant for it are dropped with
    // tet_errorSend each (and counted, as a failed send is).
    void connectionEnded();
    // Another connection replaces the current one: what was meant for the
    // old one and what it sent that is not yet written goes no further.
    void connectionReplaced();
    // Forgets everything (the port was stopped).
    void reset();

private:
    // One wait and what it moved; steady: only data moved.
    TPumpResult passOnce(const std::shared_ptr<TTcpConnection>& conn, int timeoutMs, bool& steady);
    // While only data moves and every block goes straight through, the
    // port leased: per wake-up one epoll_wait and the reads and writes,
    // nothing else. nullopt: go on with passOnce().
    std::optional<TPumpResult> steadyLane(const std::shared_ptr<TTcpConnection>& conn);
    // Why a lane ended; size: the bytes in the buffer still to finish.
    enum class TLaneEnd { more, halted, sendFailed, portClosed, readError, peerClosed };
    struct TLaneStop {
        TLaneEnd end = TLaneEnd::more;
        int size = 0;
    };
    // The lane's loop, the lease held: no event is raised and no other
    // call of the port is made in it.
    TLaneStop runLane(IVSPortLease& lease, TTcpConnection& conn, char* buffer);
    // What one pass waits for, by role; one descriptor appears once.
    enum TWatchSlot { wsWake, wsMark, wsNet, wsPty, wsData, wsCount };
    // Waits on fds (revents filled; false: interrupted). The descriptors
    // stay in a kept epoll set from pass to pass: a steady round trip costs
    // one epoll_wait, and the set is changed only where fds differ from the
    // last pass. poll() when the set cannot be had.
    bool wait(pollfd (&fds)[wsCount], const std::shared_ptr<TTcpConnection>& conn,
              const IVSPortAx* port, quint64 portFds, int timeoutMs);
    // Brings the set to fds; false when the kernel refused (the set is then
    // dropped).
    bool watch(const pollfd (&fds)[wsCount], const std::shared_ptr<TTcpConnection>& conn,
               const IVSPortAx* port, quint64 portFds);
    void closeWatches();

    // Blocks of the size bytes read from the port, or (none read) of the
    // bytes queued by queueForNetwork, to the network queue.
    void feedNetwork(TTcpConnection* conn, const char* read, int size);
    // Sends straight from the read buffer what the connection takes while
    // nothing waits and no extension library sees the blocks; the blocks
    // not through are queued. False when the send failed.
    bool sendDirect(TTcpConnection* conn, const char* read, int size, bool& room);
    // Send / write what waits while room is true; room becomes false when
    // the other side took less than offered.
    bool flushToNetwork(TTcpConnection* conn, bool& moved, bool& room);
    // Blocks of the size bytes read from the connection, to the port.
    void feedPort(const char* read, int size);
    // As sendDirect, towards the application; false when the port is not
    // open (nothing done).
    bool writeDirect(const char* read, int size, bool& room);
    // Reports the whole blocks among the first done of size bytes; queues
    // the others, the first of them partly through.
    void passedDirect(TBlockQueue& queue, const char* read, int size, int done, bool sent);
    void flushToPort(bool& moved, bool& room);
    void sentToNetwork(const TBlockQueue::Block& block, int size);
    void failedToNetwork(QByteArrayView block);
    // The size bytes read did not go out: each block reported.
    void failedDirect(const char* read, int size);
    void writtenToPort(const TBlockQueue::Block& block, int size);
    // The application went away: blocks for it go no further (a partly
    // written one is reported with its part).
    void dropForPort();
    const QByteArray& name();

    TBridgePumpHost& m_worker;
    QByteArray m_name;
    TBlockQueue m_toNet;
    TBlockQueue m_toPort;
    std::mutex m_queueMutex;
    QByteArray m_queued;                  // queueForNetwork
    std::atomic<bool> m_hasQueued{false}; // m_queued is not empty

    // The kept wait set (worker thread): what is in it and whose
    // descriptors those are. A descriptor number can come back for another
    // file once its owner closed it, so the set is made anew when the
    // connection or the port's descriptors are no longer the ones added.
    int m_epoll = -1;
    bool m_epollFailed = false;
    pollfd m_watched[wsCount] = {};              // what is in the set, by slot
    std::weak_ptr<TTcpConnection> m_watchedConn; // its fd is in the set
    bool m_connWatched = false;
    const IVSPortAx* m_watchedPort = nullptr;
    quint64 m_watchedPortFds = 0;
};

} // namespace korv
