#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace korv
{

class IVSPortAx;
class TDataLogger;

// Moves bytes between the virtual port and the device socket on a thread of
// its own while nothing but data flows, so the window thread's event loop
// is not on the byte path. Whatever needs more than a plain copy ends a run:
// a byte the NVT filter must see, a socket or port that does not take all,
// a hang-up, an end or an error of the socket. The bytes not passed on are
// handed back (in order, nothing dropped) and the owner serves them.
//
// Threads: start(), stop() and the destructor on the owner's thread; the
// counters from any thread. stopped() runs on the path's thread when a run
// ends by itself; it must only schedule work on the owner's thread.
class TDirectPath
{
public:
    struct Run {
        int socketFd = -1;
        int portFd = -1;  // the pty master, polled for the application's bytes
        bool nvt = false; // double 0xFF towards the device, stop at 0xFF from it
        QString portName; // for the data log lines
        QString deviceName;
    };
    // What a run did not pass on.
    struct Handback {
        QByteArray fromDevice;    // read from the socket, not looked at (holds a 0xFF)
        QByteArray toPort;        // from the device, passed the filter, not yet written
        QByteArray toDevice;      // from the port, escaped, not yet sent
        bool deviceEvent = false; // the socket ended, failed or hung up: read it
        bool portHungUp = false;  // the application closed the port
        bool empty() const
        {
            return fromDevice.isEmpty() && toPort.isEmpty() && toDevice.isEmpty() && !deviceEvent &&
                   !portHungUp;
        }
    };
    struct Counters {
        std::atomic<qint64> lanRx{0}, lanTx{0}, serialRx{0}, serialTx{0};
    };
    static constexpr int kPortRead = 16383; // as the transmit buffer's fill limit allows
    static constexpr int kSocketRead = 65536;

    TDirectPath(IVSPortAx& port, TDataLogger& dataLog, std::function<void()> stopped);
    ~TDirectPath();
    TDirectPath(const TDirectPath&) = delete;
    TDirectPath& operator=(const TDirectPath&) = delete;

    void start(const Run& run);
    // Ends the run (waits for it) and returns what it did not pass on; also
    // collects a run that ended by itself. Empty when none ran.
    Handback stop();
    // From start() until stop().
    bool active() const { return m_active; }

    const Counters& counters() const { return m_counters; }
    void resetCounters();

private:
    enum class State { Idle, Requested, Running, Ended };
    void loop();
    Handback pass(const Run& run);
    // One read each; false ends the run.
    bool fromPort(const Run& run, short revents, Handback& back);
    bool fromDevice(const Run& run, short revents, Handback& back);

    IVSPortAx& m_port;
    TDataLogger& m_dataLog;
    const std::function<void()> m_stopped;
    int m_wake = -1; // eventfd
    Counters m_counters;
    bool m_active = false; // owner's thread only

    std::mutex m_mutex;
    std::condition_variable m_cv;
    State m_state = State::Idle;
    bool m_quit = false;
    std::atomic<bool> m_stopRequested{false};
    Run m_run;
    Handback m_back;
    std::thread m_thread;

    // The path's thread only; the port buffer has room for every byte doubled.
    char m_portBuffer[2 * (kPortRead + 1)];
    char m_socketBuffer[kSocketRead];
};

} // namespace korv
