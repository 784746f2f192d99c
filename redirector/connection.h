#pragma once

#include "redirector/ping2k.h"

#include <QString>
#include <QThread>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace korv
{

// The device socket of the client role, owned by the window thread.
// TConnection calls these on the thread that created it (the window thread)
// and waits for them to return.
class TConnectionSocket
{
public:
    virtual ~TConnectionSocket() = default;
    // Starts connecting to the device (host and port are the owner's). The
    // owner reports the outcome with SignalConnected or SocketFailed.
    virtual void OpenClientSocket() = 0;
    virtual void CloseClientSocket() = 0;
};

struct TConnectionTimings {
    int connectWaitMs = 90000; // Connecting gives up after this
    int pingIntervalMs = 5000; // pause between keep-connection pings
    int pingReplyTimeoutMs = TPing2k::kDefaultReplyTimeoutMs;
};

// Decides when the client socket to the device is opened and closed: connects
// on Activate, optionally checks the device with pings while connected, and
// with "renew" tears the connection down and rebuilds it once the device
// answers again.
//
// Threads: every public operation is called on the thread that created the
// object (the window thread). The worker thread emits stateTextChanged and
// logMessage (queued to receivers on other threads) and runs the socket calls
// on the creating thread through its event loop.
//
// A step's outcome is applied only when no operation (Activate, Deactivate,
// Renew) changed the state while the step was running, so an operation is
// never undone by a ping or wait that finishes after it.
class TConnection : public QThread
{
    Q_OBJECT
public:
    enum State : int {
        Closed = 0,
        Connecting = 1,
        Connected = 2,
        Suspended = 3,
        Disconnecting = 4,
        Disconnected = 5,
    };
    // Nominal seconds of the Suspended count-down (one step per ping).
    static constexpr int kFailStepSeconds = 5;
    static constexpr int kFailLimitSeconds = 50;

    explicit TConnection(TConnectionSocket& socket, TConnectionTimings timings = {},
                         QObject* parent = nullptr);
    // Stops the thread: the socket is closed (the call is served here while
    // waiting) and the worker ends; waits for a ping in progress.
    ~TConnection() override;

    // Starts or restarts the connection from Closed. The host name is
    // resolved for the pinger on the worker thread (never blocks the caller).
    void Activate(const QString& host);
    void ActivateIfStopped(const QString& host);
    // Closes the socket and lets the thread sleep until the next Activate.
    void Deactivate();
    // Disconnects and reconnects once the device answers a ping.
    void Renew();
    // From the socket's connect handler.
    void SignalConnected();
    // From the socket's error handler (not for a graceful close by the device).
    void SocketFailed(int errorCode);
    // Takes effect only while the state is Closed.
    void SetPingEnabled(bool on);

    bool pingEnabled() const;
    void setAutoRenew(bool on);
    bool autoRenew() const;
    int state() const;
    bool isStopped() const;

    // The label text of a state; failSeconds is used by Suspended.
    static QString stateText(int state, int failSeconds = 0);

signals:
    // The state text, whenever a state is entered or re-entered.
    void stateTextChanged(const QString& text);
    // A processing-log line (text, level 0..2).
    void logMessage(const QString& text, int level);

protected:
    void run() override;

private:
    enum Event : unsigned { ConnectedEvent = 1, AbortEvent = 2, WakeEvent = 4 };

    void step(int state, std::uint64_t generation);
    void show(int state);
    // Waits for one of the events in mask (consuming it), for an operation
    // that changes the state, or for the time-out. Returns the event or 0.
    unsigned waitFor(unsigned mask, int timeoutMs, std::uint64_t generation);
    // One ping; an unanswered ping that returned early (no target or no
    // socket) is padded to the reply time-out so that retry loops never spin.
    bool pingAnswered(std::uint64_t generation);
    bool isCurrent(std::uint64_t generation);
    // Sets the state when no operation intervened since the step began.
    bool moveTo(int state, std::uint64_t generation);
    void stopIfCurrent(std::uint64_t generation);
    void openSocket();
    void closeSocket();
    // Runs fn on the creating thread and waits for it.
    void callOnOwner(std::function<void()> fn);
    void serveOwnerCall();

    TConnectionSocket& m_socket;
    const TConnectionTimings m_timings;
    TPing2k m_pinger;

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_state = Closed;
    bool m_stopped = true;
    bool m_pingEnabled = false;
    bool m_autoRenew = false;
    bool m_terminate = false;
    bool m_started = false;
    bool m_runDone = false;
    unsigned m_events = 0;
    std::uint64_t m_generation = 0;
    int m_failSeconds = kFailStepSeconds; // worker thread only

    QString m_host;           // to resolve for the pinger
    bool m_hostDirty = false; // m_host changed since the last resolution
    std::function<void()> m_ownerCall;
    bool m_ownerCallDone = false;
};

} // namespace korv
