#pragma once

#include "platform/vsport/ivsportax.h"

#include <QString>

#include <sys/uio.h>

#include <array>
#include <cstdint>
#include <memory>

namespace korv
{

// A virtual serial port: a pseudo-terminal whose slave is published as the
// link <port dir>/<name>; serial programs open that link.
//
// Thread safety: every operation may be called from any thread at once.
// Events are emitted on the thread that created the object (queued there
// when the cause is noticed on another thread). A pty has no modem lines
// and no Win32 time-outs: OnDTR, OnRTS, OnRING and OnTimeouts never fire,
// and the line setters are remembered only. OnSpecialChars reports the
// application's control characters (VEOF, VSTART, VSTOP; error, break and
// event characters do not exist on a tty and are 0) with each line change.
class TVSPort : public IVSPortAx
{
    Q_OBJECT
public:
    explicit TVSPort(QObject* parent = nullptr);
    ~TVSPort() override;

    // Creates the pty and the link. False when the name is empty, not a valid
    // file name, contains '/', a foreign file of that name exists, or the pty
    // cannot be made. One object owns at most one port.
    bool CreatePort(const QString& portName) override;
    int CreateError(bool* pty = nullptr) const override;
    // A pty belongs to the object that made it: always false.
    bool Attach(const QString& portName) override;
    // Removes link and pty (also while an application holds it).
    bool Delete() override;
    // Bytes for the application; returns the count accepted (may be less
    // than count when the pty is full), -1 without a port or on an error. While no
    // application holds the port the bytes are dropped, as on a serial line
    // nobody listens to, and count is returned (a pty would keep them for
    // the next application).
    int Write(const char* buffer, int count) override;
    // Write for several pieces in one call (the pty takes them as one).
    int WriteV(const iovec* iov, int count) override;
    // Up to count bytes the application wrote; 0 when none (never blocks).
    int Read(char* buffer, int count) override;
    // Waits up to timeoutMs until the application side has room for Write;
    // false on time-out, without a port or while no application holds it.
    // Delete waits for a caller inside, so keep the time-out short.
    bool waitWritable(int timeoutMs) const override;
    bool IsOpen() const override;
    int BytesAvailable() const override;
    // Removes every link in the port directory that points into /dev/pts,
    // unless another process holds the directory (TPortDirLock): then
    // nothing is removed and false is returned.
    bool ResetBus() override;
    // Drops what the application wrote and not yet read, and what waits
    // for the application. False without a port.
    bool PurgeQueue() override;
    // Remembered only (queueSizes()): the pty's own buffers bound the
    // queues. False, and nothing changed, for a size below 0.
    bool SetQueueSizes(int inQueue, int outQueue) override;
    // Remembered only (timeouts(), in this order): reads and writes here
    // never block. False, and nothing changed, for a value below 0.
    bool SetTimeouts(int readInterval, int readTotalMultiplier, int readTotalConstant,
                     int writeTotalMultiplier, int writeTotalConstant) override;
    std::array<int, 2> queueSizes() const; // {in, out}; {0, 0} until set
    std::array<int, 5> timeouts() const;   // all 0 until set
    // A pty has no modem lines: remembered, reported by the getters below.
    bool SetCTS(bool on) override;
    bool SetDSR(bool on) override;
    bool SetRING(bool on) override;
    bool SetDCD(bool on) override;
    // Remembered: a pty accepts any rate the application sets.
    bool SetStrictBaudrate(bool strict) override;
    bool cts() const;
    bool dsr() const;
    bool ring() const;
    bool dcd() const;
    bool strictBaudrate() const;

    QString portName() const override;
    QString linkPath() const; // <port dir>/<name>, empty without a port

    // For event-driven workers: a descriptor to poll() for POLLIN. It becomes
    // readable when the application has written bytes or the open state
    // changed; it never reports readiness continuously while nothing
    // happens (also not while the slave is closed). After it is ready, call
    // Read() until it returns 0 and then readyFdDrained() before polling
    // again. -1 without a port. Meant for one worker per port: after an
    // open or close it may be ready once more (the port cannot tell whether
    // the worker looked at IsOpen() before or after the change).
    int readyFd() const override;
    void readyFdDrained() override;
    // The same readiness as two descriptors to poll() directly for POLLIN,
    // which wakes a worker sooner than through readyFd(): the open/close
    // mark, and the pty while it has to be watched (else -1, so a closed
    // slave's hang-up never wakes anyone). Fetch both again before each poll.
    void readyFds(int& markFd, int& dataFd) const override;
    // For the same workers: a descriptor to poll() for POLLOUT after Write()
    // accepted less than asked. It reports POLLHUP while no application
    // holds the port. -1 without a port.
    int writableFd() const override;
    // Changes with every CreatePort and Delete, to a value no port had
    // before; read it before the descriptors, so a change in between shows
    // on the next look.
    quint64 fdsGeneration() const override;
    // Holds the port's shared lock: CreatePort and Delete mark the
    // open/close descriptor, then wait for the lease to end.
    std::unique_ptr<IVSPortLease> leaseData() override;

    // Group and mode given to each new slave when running as root (defaults
    // "dialout", 0660, like real serial ports); nothing is changed when not
    // root or the group does not exist. Affects ports created afterwards.
    static void setSlaveAccess(const QString& group, int mode);

protected:
    void connectNotify(const QMetaMethod& signal) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace korv
