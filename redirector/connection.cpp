/*
 * Runs the client-socket state machine on a worker thread. Public operations on the creating
 * thread change the shared fields under m_mutex, bump m_generation and set event bits, then wake
 * the worker through m_cv and the pinger. run repeatedly calls step, which waits or pings for the
 * state it was given and applies its outcome through moveTo only if the generation is unchanged.
 * Opening and closing the socket are handed to the creating thread by callOnOwner, which queues
 * serveOwnerCall and blocks until it is done; the destructor serves that call itself while it
 * waits for run to end.
 */
#include "redirector/connection.h"

#include <chrono>
#include <utility>

namespace korv
{

using Clock = std::chrono::steady_clock;

TConnection::TConnection(TConnectionSocket& socket, TConnectionTimings timings, QObject* parent)
    : QThread(parent), m_socket(socket), m_timings(timings), m_pinger(timings.pingReplyTimeoutMs)
{
}

TConnection::~TConnection()
{
    {
        std::lock_guard lock(m_mutex);
        // Setting m_terminate first makes isCurrent and moveTo fail in any running step.
        // Deactivate then wakes any wait, so the worker reaches the stopped branch and closes the
        // socket.
        m_terminate = true;
    }
    Deactivate();
    bool started;
    {
        std::lock_guard lock(m_mutex);
        started = m_started;
    }
    if (started) {
        // The worker closes the socket on its way out: serve that call here.
        std::unique_lock lock(m_mutex);
        // The worker's closeSocket needs this thread, which is blocked here, so the queued
        // serveOwnerCall could never run. This loop therefore serves m_ownerCall directly until
        // run sets m_runDone.
        while (!m_runDone) {
            if (m_ownerCall) {
                lock.unlock();
                serveOwnerCall();
                lock.lock();
                continue;
            }
            m_cv.wait(lock, [this] { return m_runDone || bool(m_ownerCall); });
        }
        lock.unlock();
        wait();
    }
}

QString TConnection::stateText(int state, int failSeconds)
{
    switch (state) {
    case Closed:
        return QStringLiteral("Closed");
    case Connecting:
        return QStringLiteral("Connecting...");
    case Connected:
        return QStringLiteral("Connected");
    case Suspended:
        return QStringLiteral("Suspended (%1 s)").arg(failSeconds);
    case Disconnecting:
        return QStringLiteral("Disconnecting...");
    case Disconnected:
        return QStringLiteral("Disconnected");
    }
    return QString();
}

void TConnection::Activate(const QString& host)
{
    bool start = false;
    {
        std::lock_guard lock(m_mutex);
        // Clears events and returns to Closed. The generation bump makes any step in progress
        // discard its result. The thread is started at most once, and never after the destructor
        // set m_terminate.
        m_host = host;
        m_hostDirty = true;
        m_stopped = false;
        m_events = 0;
        m_state = Closed;
        ++m_generation;
        start = !m_started && !m_terminate;
        m_started = m_started || start;
    }
    m_cv.notify_all();
    m_pinger.Wake();
    if (start)
        QThread::start();
}

void TConnection::ActivateIfStopped(const QString& host)
{
    if (isStopped())
        Activate(host);
}

void TConnection::Deactivate()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        // AbortEvent ends a Connecting wait and WakeEvent ends a Connected wait. The worker then
        // sees m_stopped and closes the socket.
        m_events |= WakeEvent | AbortEvent;
        ++m_generation;
    }
    m_cv.notify_all();
    m_pinger.Wake();
}

void TConnection::Renew()
{
    {
        std::lock_guard lock(m_mutex);
        // Forcing Disconnecting makes the worker close the socket and go to Disconnected. It then
        // pings until the device answers before connecting again.
        m_state = Disconnecting;
        m_events |= WakeEvent | AbortEvent;
        ++m_generation;
    }
    m_cv.notify_all();
    m_pinger.Wake();
}

void TConnection::SignalConnected()
{
    {
        std::lock_guard lock(m_mutex);
        m_events |= ConnectedEvent;
    }
    m_cv.notify_all();
}

void TConnection::SocketFailed(int /*errorCode*/)
{
    int state;
    bool renew;
    {
        std::lock_guard lock(m_mutex);
        state = m_state;
        renew = m_pingEnabled && m_autoRenew;
        if (state == Connecting)
            m_events |= AbortEvent;
    }
    // While Connecting, a failure only aborts the wait, and step chooses between renew and stop.
    // In Connected or Suspended it renews when both ping and auto-renew are on, and stops
    // otherwise. Any other state ignores the failure.
    if (state == Connecting)
        m_cv.notify_all();
    else if (state == Connected || state == Suspended)
        renew ? Renew() : Deactivate();
}

void TConnection::SetPingEnabled(bool on)
{
    std::lock_guard lock(m_mutex);
    if (m_state == Closed)
        m_pingEnabled = on;
}

bool TConnection::pingEnabled() const
{
    std::lock_guard lock(m_mutex);
    return m_pingEnabled;
}

void TConnection::setAutoRenew(bool on)
{
    std::lock_guard lock(m_mutex);
    m_autoRenew = on;
}

bool TConnection::autoRenew() const
{
    std::lock_guard lock(m_mutex);
    return m_autoRenew;
}

int TConnection::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

bool TConnection::isStopped() const
{
    std::lock_guard lock(m_mutex);
    return m_stopped;
}

void TConnection::run()
{
    for (;;) {
        int state;
        std::uint64_t generation;
        bool stopped;
        {
            // The snapshot is taken under the lock. The step then runs without the lock, so
            // operations are not blocked by a ping or wait.
            std::lock_guard lock(m_mutex);
            state = m_state;
            generation = m_generation;
            stopped = m_stopped;
        }
        try {
            if (stopped) {
                show(Closed);
                closeSocket();
                std::unique_lock lock(m_mutex);
                m_state = Closed;
                if (m_terminate)
                    break;
                // Sleeps until Activate clears m_stopped or the destructor terminates. On the next
                // pass, terminate leaves the loop.
                m_cv.wait(lock, [this] { return !m_stopped || m_terminate; });
                continue;
            }
            step(state, generation);
        } catch (...) {
            // Never leave the loop by an exception; stop instead of retrying.
            Deactivate();
        }
    }
    {
        std::lock_guard lock(m_mutex);
        // m_runDone releases the destructor's serving loop.
        m_runDone = true;
    }
    m_cv.notify_all();
}

void TConnection::step(int state, std::uint64_t generation)
{
    bool ping;
    bool renew;
    {
        std::lock_guard lock(m_mutex);
        ping = m_pingEnabled;
        renew = m_autoRenew;
    }
    switch (state) {
    case Closed:
        show(Closed);
        // With pings on, Closed checks the device before connecting. If the ping goes unanswered,
        // it moves to Disconnecting when auto-renew is on, or stops otherwise, provided no
        // operation intervened.
        if (ping && !pingAnswered(generation)) {
            if (renew)
                moveTo(Disconnecting, generation);
            else
                stopIfCurrent(generation);
            return;
        }
        // Connecting before the socket opens, so that a failure reported at
        // once finds the state that handles it.
        if (moveTo(Connecting, generation))
            openSocket();
        return;

    case Connecting: {
        show(Connecting);
        // Waits up to connectWaitMs for SignalConnected or an abort. A time-out returns 0 and is
        // handled the same way as an abort.
        const unsigned event =
            waitFor(ConnectedEvent | AbortEvent, m_timings.connectWaitMs, generation);
        if (!isCurrent(generation))
            return;
        if (event == ConnectedEvent)
            moveTo(Connected, generation);
        else if (ping && renew)
            moveTo(Disconnecting, generation);
        else
            Deactivate();
        return;
    }

    case Connected:
        show(Connected);
        // Each entry into Connected resets the count-down, so a later suspension starts again at 5
        // s.
        m_failSeconds = kFailStepSeconds;
        // A wake-up means an operation changed the state: re-evaluate at once.
        if (waitFor(WakeEvent, m_timings.pingIntervalMs, generation) || !ping)
            return;
        if (!pingAnswered(generation))
            moveTo(Suspended, generation);
        return;

    case Suspended:
        show(Suspended);
        emit logMessage(
            QStringLiteral("Keep connection test ping reply error (%1 s)").arg(m_failSeconds), 0);
        // Worked example: the count-down enters at 5, and each Suspended step logs the value and
        // then adds 5. The steps log 5, 10 … 45, and on the ninth consecutive step the value
        // reaches 50, so the socket is given up.
        m_failSeconds += kFailStepSeconds;
        if (m_failSeconds >= kFailLimitSeconds) {
            if (!isCurrent(generation))
                return;
            closeSocket();
            if (renew)
                moveTo(Disconnecting, generation);
            else if (isCurrent(generation))
                Deactivate();
            return;
        }
        if (pingAnswered(generation))
            moveTo(Connected, generation);
        return;

    case Disconnecting:
        show(Disconnecting);
        closeSocket();
        {
            std::lock_guard lock(m_mutex);
            // Moves to Disconnected only if no operation changed the generation or state during
            // the close. Clearing events stops a stale abort or wake from cutting the next wait
            // short.
            if (m_generation == generation && m_state == Disconnecting) {
                m_state = Disconnected;
                m_events = 0;
            }
        }
        return;

    case Disconnected:
        show(Disconnected);
        // A failed ping is padded to the reply time-out, so Disconnected retries at that rate
        // until the device answers.
        if (pingAnswered(generation) && moveTo(Connecting, generation))
            openSocket();
        return;
    }
}

void TConnection::show(int state)
{
    emit stateTextChanged(stateText(state, m_failSeconds));
}

unsigned TConnection::waitFor(unsigned mask, int timeoutMs, std::uint64_t generation)
{
    std::unique_lock lock(m_mutex);
    // Returns early when an event in mask is pending, when the generation changes, or when
    // terminate is set. With mask 0 this is an interruptible sleep. Events are checked in a fixed
    // order and only the first match is consumed.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    m_cv.wait_until(lock, deadline,
                    [&] { return (m_events & mask) || m_generation != generation || m_terminate; });
    for (const unsigned event : {ConnectedEvent, AbortEvent, WakeEvent}) {
        if (mask & m_events & event) {
            m_events &= ~event; // auto-reset
            return event;
        }
    }
    return 0;
}

bool TConnection::pingAnswered(std::uint64_t generation)
{
    QString host;
    bool resolve = false;
    {
        std::lock_guard lock(m_mutex);
        // std::exchange reads and clears the flag together, so each host set by Activate is
        // resolved once, outside the lock.
        resolve = std::exchange(m_hostDirty, false);
        host = m_host;
    }
    if (resolve)
        m_pinger.Resolve(host); // may block for the resolver: this is the worker
    const auto start = Clock::now();
    // The cancel predicate lets an operation cut a ping short. An answered ping counts only if the
    // generation is still unchanged.
    if (m_pinger.Ping([this, generation] { return !isCurrent(generation); }) == TPing2k::Answered)
        return isCurrent(generation);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // Worked example: with a 1000 ms reply time-out and a ping that failed after 200 ms, this
    // waits another 800 ms. That wait still ends early if an operation intervenes.
    const int rest = m_timings.pingReplyTimeoutMs - int(elapsed.count());
    if (rest > 0)
        waitFor(0, rest, generation);
    return false;
}

bool TConnection::isCurrent(std::uint64_t generation)
{
    std::lock_guard lock(m_mutex);
    return m_generation == generation && !m_terminate;
}

bool TConnection::moveTo(int state, std::uint64_t generation)
{
    std::lock_guard lock(m_mutex);
    if (m_generation != generation || m_terminate)
        return false;
    m_state = state;
    return true;
}

// Unlike moveTo, this ignores m_terminate. Deactivate is called after the lock is released because
// it takes m_mutex itself.
void TConnection::stopIfCurrent(std::uint64_t generation)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_generation != generation)
            return;
    }
    Deactivate();
}

void TConnection::openSocket()
{
    callOnOwner([this] { m_socket.OpenClientSocket(); });
}

void TConnection::closeSocket()
{
    callOnOwner([this] { m_socket.CloseClientSocket(); });
}

void TConnection::callOnOwner(std::function<void()> fn)
{
    // Called on the creating thread, fn runs directly rather than waiting for a queued call that
    // this thread would itself have to run.
    if (QThread::currentThread() == thread()) {
        fn();
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        // Only the worker posts a call, and it blocks below until the call is done, so at most one
        // call is pending.
        m_ownerCall = std::move(fn);
        m_ownerCallDone = false;
    }
    m_cv.notify_all(); // the destructor may be the one to serve it
    // Both the queued invocation and the destructor may try to serve the call. serveOwnerCall
    // takes the function out under the lock, so whichever comes second finds it empty.
    QMetaObject::invokeMethod(
        this, [this] { serveOwnerCall(); }, Qt::QueuedConnection);
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return m_ownerCallDone; });
}

void TConnection::serveOwnerCall()
{
    std::function<void()> fn;
    {
        std::lock_guard lock(m_mutex);
        fn = std::move(m_ownerCall);
        m_ownerCall = nullptr;
    }
    if (!fn)
        return; // already served
    try {
        fn();
    } catch (...) {
        // The socket owner's failure must not leave the worker waiting.
    }
    {
        std::lock_guard lock(m_mutex);
        m_ownerCallDone = true;
    }
    m_cv.notify_all();
}

} // namespace korv
