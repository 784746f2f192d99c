#pragma once

#include "platform/vsport/vsportline.h"

#include <QByteArray>

#include <atomic>
#include <memory>
#include <mutex>

#include <sys/uio.h>

namespace korv
{

// Receives what a channel notices. Called on the watcher thread or on a
// thread inside TVSPortChannel::read(); must not block.
class TVSPortListener
{
public:
    virtual ~TVSPortListener() = default;
    virtual void openChanged(bool opened) = 0;
    // forced: an application's tcsetattr (report even when nothing changed).
    virtual void lineChanged(const TVSPortLine& line, bool forced) = 0;
    virtual void rxChar(int count) = 0;
};

// One pty pair in packet mode with EXTPROC set on the raw slave, plus the
// readiness descriptor the owner hands to workers: an epoll set holding an
// eventfd for open/close and, only while the slave is open, the master, so
// data wakes a worker directly and a closed slave's endless POLLHUP never
// does. The fds stay valid until close(); the owner keeps every call and
// close() apart (see TVSPort).
class TVSPortChannel
{
public:
    // Opens the master (non-blocking), sets the slave raw at 9600 8N1 with
    // EXTPROC, turns packet mode on. Null on failure.
    static std::shared_ptr<TVSPortChannel> create(TVSPortListener* listener);
    ~TVSPortChannel();
    TVSPortChannel(const TVSPortChannel&) = delete;
    TVSPortChannel& operator=(const TVSPortChannel&) = delete;

    const QByteArray& slavePath() const { return m_slavePath; }
    int masterFd() const { return m_master; }
    int readyFd() const { return m_ready; }
    // The readiness set's two members, for polling them directly: the
    // open/close mark, and the master while it is in the set (else -1).
    int markFd() const { return m_event; }
    int dataFd() const { return m_attached.load() ? m_master : -1; }

    // Data bytes the application wrote; 0 when none. Status packets met on
    // the way are handled. Stops at a short read (the pty had no more), so
    // fewer than count bytes do not mean a later call returns 0. Re-arms the
    // watcher when the pty is found empty.
    int read(char* buffer, int count);
    // Non-blocking; the count accepted (0 when full), -1 on an error.
    int writev(const iovec* iov, int count);
    int bytesAvailable() const;
    bool waitWritable(int timeoutMs) const;
    // Discards what was written for an application that closed without
    // reading it, so the next one does not get stale data.
    void dropUnreadOutput();
    // Discards both directions: what the application wrote and what waits
    // for it.
    void purge();
    // True while no application holds the slave (after one had opened it).
    bool hungUp() const;

    // Consumes a pending status packet without touching data (a one-byte
    // packet read holds at most the header). Returns true when data waits.
    bool takeStatus();
    // Re-reads the slave's termios; reports when forced or changed.
    void recheckLine(bool forced);

    // Open state as the watcher saw it; the master is in the readiness set
    // exactly while open.
    bool isOpen() const { return m_open.load(); }
    void setOpen(bool open);
    // An application opened the slave while it still counts as open: a
    // consumer's drain may have taken the master out of the set on the
    // hang-up of an application that closed before the watcher saw it.
    // Puts the master back; true when it did (the consumer must be told).
    bool reattach();
    // Only the flag, ahead of setOpen(true).
    void markOpen() { m_open.store(true); }
    TVSPortListener* listener() const { return m_listener; }

    // Data notification for OnRxChar: the watcher waits for data only while
    // someone listens and the channel is armed.
    bool rxWanted() const { return m_rxWanted.load(); }
    void setRxWanted(bool wanted) { m_rxWanted.store(wanted); }
    bool armed() const { return m_armed.load(); }
    // Returns the previous state.
    bool exchangeArmed(bool armed) { return m_armed.exchange(armed); }

    // Marks an open/close for the readiness consumer.
    void signalReady();
    // Clears the open/close mark for its one consumer; marks again at once
    // when the open state differs from the one at the previous call, so an
    // open or close between the consumer's last look and this call is not
    // lost. Takes a hung-up master out of the set before the watcher does.
    void drainReady();

    void close();

private:
    explicit TVSPortChannel(TVSPortListener* listener) : m_listener(listener) {}
    void handleStatus(unsigned char status);
    void attachMaster(bool attach); // m_epollMutex held

    TVSPortListener* m_listener = nullptr;
    int m_master = -1;
    int m_ready = -1; // epoll set
    int m_event = -1; // eventfd in the set: open/close marks
    QByteArray m_slavePath;
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_armed{false};
    std::atomic<bool> m_rxWanted{false};
    std::mutex m_epollMutex; // changes of m_attached and the master's place in the set
    std::atomic<bool> m_attached{false};
    std::atomic<bool> m_openAtDrain{false};
    std::atomic<bool> m_signaled{false};        // signalReady() since the last drain
    std::atomic<bool> m_slaveOpenAtRead{false}; // the last read found the slave open

    std::mutex m_lineMutex; // m_line, m_extproc and the order of line reports
    TVSPortLine m_line;
    std::atomic<bool> m_extproc{true};
};

} // namespace korv
