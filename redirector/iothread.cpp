/*
 * Runs the shared steps of a one-command worker thread. Signals ask the window thread to open the
 * socket, send bytes and update the display, while the window's Signal* calls set flags under
 * m_mutex and wake the worker through m_cv. waitEvent consumes a reply or failure flag, so each is
 * seen once, but cancellation stays set. connectIfNeeded pings and connects before a command goes
 * out through sendCommand and is awaited with waitEvent.
 */
#include "redirector/iothread.h"

#include <chrono>

namespace korv
{

TIoThread::TIoThread(Options options, int mode, QObject* parent)
    : QThread(parent), m_options(std::move(options)), m_mode(mode)
{
    m_clock.start();
}

TIoThread::TIoThread(Options options, QObject* parent) : TIoThread(std::move(options), 0, parent) {}

TIoThread::~TIoThread()
{
    // Cancel first, so that a worker blocked in an untimed waitEvent wakes and returns; wait()
    // alone could block for good.
    Cancel();
    wait();
}

void TIoThread::SignalConnected()
{
    // A connect is delivered as reply code 0 with value 0, so waitEvent returns Wake::Reply for
    // it.
    SignalReply(0, 0);
}

void TIoThread::SignalFailed()
{
    {
        const std::lock_guard lock(m_mutex);
        m_failedEvent = true;
    }
    m_cv.notify_all();
}

void TIoThread::SignalReply(std::uint8_t code, std::uint8_t value)
{
    {
        const std::lock_guard lock(m_mutex);
        m_reply = {code, value};
        m_replyEvent = true;
    }
    m_cv.notify_all();
}

void TIoThread::Cancel()
{
    {
        const std::lock_guard lock(m_mutex);
        m_cancelled = true;
    }
    m_cv.notify_all();
}

bool TIoThread::cancelled() const
{
    const std::lock_guard lock(m_mutex);
    return m_cancelled;
}

TIoThread::Wake TIoThread::waitEvent(int timeoutMs, Reply* reply)
{
    std::unique_lock lock(m_mutex);
    const auto ready = [this] { return m_cancelled || m_replyEvent || m_failedEvent; };
    if (timeoutMs < 0)
        m_cv.wait(lock, ready);
    else if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
        return Wake::TimedOut;
    // Cancellation wins over a pending reply or failure and is never cleared, so every later wait
    // returns at once.
    if (m_cancelled)
        return Wake::Cancelled;
    if (m_replyEvent) {
        m_replyEvent = false;
        if (reply)
            *reply = m_reply;
        return Wake::Reply;
    }
    // Only a failure can be left here; clearing it means the next wait needs a new one.
    m_failedEvent = false;
    return Wake::Failed;
}

void TIoThread::sendCommand(const QByteArray& bytes)
{
    {
        const std::lock_guard lock(m_mutex);
        // Clearing before the emit keeps an earlier reply from being taken as this command's
        // answer.
        m_replyEvent = false;
    }
    emit send(bytes);
}

void TIoThread::fail(const QString& text)
{
    emit progress(0);
    emit enableButtons(true);
    emit status(text);
}

bool TIoThread::connectIfNeeded()
{
    emit enableButtons(false);
    if (m_options.socketActive)
        return true;
    emit progress(10);
    emit status(QStringLiteral("Sending ping to a device..."));
    {
        TPing2k pinger(m_options.pingReplyTimeoutMs);
        if (cancelled())
            return false;
        if (!pinger.Resolve(m_options.host) || pinger.Ping() != TPing2k::Answered) {
            fail(QStringLiteral("Ping to device failed"));
            return false;
        }
    }
    emit progress(20);
    emit status(QStringLiteral("Device found, ping received"));
    {
        // A connect or failure left over from an earlier command is not ours.
        const std::lock_guard lock(m_mutex);
        m_replyEvent = m_failedEvent = false;
    }
    emit openSocket();
    emit progress(30);
    emit status(QStringLiteral("Connecting  to device..."));
    // No time limit: only SignalConnected, SignalFailed, SignalReply or Cancel ends this wait.
    switch (waitEvent(-1)) {
    case Wake::Reply:
        break;
    case Wake::Cancelled:
        return false;
    default:
        fail(QStringLiteral("Connect to device failed"));
        return false;
    }
    emit progress(40);
    emit status(QStringLiteral("Connected to device"));
    return true;
}

} // namespace korv
