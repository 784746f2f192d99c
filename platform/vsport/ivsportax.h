#pragma once

#include <QObject>
#include <QString>

#include <sys/uio.h>

#include <memory>

namespace korv
{

// One worker's run of reads and writes with the port's descriptors held
// (IVSPortAx::leaseData): they stay as they are until the lease is gone,
// and the calls go without the per-call lock. Making or removing the port
// waits for the lease and first marks markFd, so the holder must wait on
// markFd and let go soon after it fires. While holding it, the holder
// calls no operation of the port but fdsGeneration() (the others may wait
// for that change).
class IVSPortLease
{
public:
    virtual ~IVSPortLease() = default;
    // As IVSPortAx::readyFds.
    virtual void fds(int& markFd, int& dataFd) const = 0;
    // As Read; a read that leaves the pty empty also does what
    // readyFdDrained does.
    virtual int read(char* buffer, int count) = 0;
    // As Write, but -2 (nothing done) while no application holds the port.
    virtual int write(const char* data, int count) = 0;
};

// A virtual serial port as the bridges and the redirector see it. TVSPort
// is the pty implementation; a loopback or a driver with real modem lines
// implements the same class, so callers do not change.
//
// Thread safety: every operation may be called from any thread at once.
// Events are emitted on the thread that created the object.
//
// Values follow the Win32 serial API: StopBits 0/1/2 = one / one and a half /
// two; Parity 0..4 = none/odd/even/mark/space; WordLength = data bits;
// ControlHandShake / FlowReplace: both 0 = no flow control, 8 / 0x80 =
// RTS/CTS, 0 / 3 = XON/XOFF.
class IVSPortAx : public QObject
{
    Q_OBJECT
public:
    explicit IVSPortAx(QObject* parent = nullptr) : QObject(parent) {}
    ~IVSPortAx() override = default;

    // Creates the port named portName (e.g. "COM5"). False when the name is
    // refused, the name is taken, or the port cannot be made. One object
    // owns at most one port.
    virtual bool CreatePort(const QString& portName) = 0;
    // After a failed CreatePort: the errno of the system call that failed (0
    // when the name was refused or taken); *pty tells whether it was the
    // opening of the pseudo-terminal.
    virtual int CreateError(bool* pty = nullptr) const
    {
        if (pty)
            *pty = false;
        return 0;
    }
    // Takes over an existing port of that name; false when not possible.
    virtual bool Attach(const QString& portName) = 0;
    // Removes the port (also while an application holds it).
    virtual bool Delete() = 0;
    // Bytes for the application; the count accepted, -1 without a port.
    virtual int Write(const char* buffer, int count) = 0;
    // Write for several pieces in one call.
    virtual int WriteV(const iovec* iov, int count) = 0;
    // Up to count bytes the application wrote; 0 when none (never blocks).
    virtual int Read(char* buffer, int count) = 0;
    virtual bool IsOpen() const = 0;
    virtual int BytesAvailable() const = 0;
    // Removes the ports of this kind that nobody owns any more.
    virtual bool ResetBus() = 0;
    // Discards what is queued in both directions.
    virtual bool PurgeQueue() = 0;
    virtual bool SetQueueSizes(int inQueue, int outQueue) = 0;
    virtual bool SetTimeouts(int readInterval, int readTotalMultiplier, int readTotalConstant,
                             int writeTotalMultiplier, int writeTotalConstant) = 0;
    // Modem-status lines the application sees.
    virtual bool SetCTS(bool on) = 0;
    virtual bool SetDSR(bool on) = 0;
    virtual bool SetRING(bool on) = 0;
    virtual bool SetDCD(bool on) = 0;
    // True: only the standard baud rates are accepted from the application.
    virtual bool SetStrictBaudrate(bool strict) = 0;

    virtual QString portName() const = 0;

    // For event-driven workers (see TVSPort for the exact contract): wait
    // until writable after a short Write, and descriptors to poll() for
    // application data and open/close. -1 without a port.
    virtual bool waitWritable(int timeoutMs) const = 0;
    virtual int readyFd() const = 0;
    virtual void readyFdDrained() = 0;
    virtual void readyFds(int& markFd, int& dataFd) const = 0;
    virtual int writableFd() const = 0;
    // Changes whenever the descriptors above are replaced (the port was made
    // or removed): a worker that keeps them in a wait set starts it anew.
    virtual quint64 fdsGeneration() const = 0;
    // A lease for a steady run of data; null when the port offers none or
    // has no descriptors.
    virtual std::unique_ptr<IVSPortLease> leaseData() { return nullptr; }

signals:
    void OnRxChar(korv::IVSPortAx* sender, int count);
    void OnDTR(korv::IVSPortAx* sender, bool on);
    void OnRTS(korv::IVSPortAx* sender, bool on);
    void OnRING(korv::IVSPortAx* sender);
    void OnOpenClose(korv::IVSPortAx* sender, bool opened);
    void OnTimeouts(korv::IVSPortAx* sender, int readInterval, int readTotalMultiplier,
                    int readTotalConstant, int writeTotalMultiplier, int writeTotalConstant);
    void OnLineControl(korv::IVSPortAx* sender, int stopBits, int parity, int wordLength);
    void OnHandflow(korv::IVSPortAx* sender, int controlHandShake, int flowReplace, int xonLimit,
                    int xoffLimit);
    void OnSpecialChars(korv::IVSPortAx* sender, int eofChar, int errorChar, int breakChar,
                        int eventChar, int xonChar, int xoffChar);
    void OnBaudRate(korv::IVSPortAx* sender, int baudRate);
};

} // namespace korv
