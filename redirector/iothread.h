#pragma once

#include "redirector/ping2k.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace korv
{

// Common part of the short worker threads that send one I/O command to a
// binary I/O device (I/O controller, IP relay) over the window's client
// socket.
//
// Threads: the worker never touches the socket or a widget. It asks the
// window thread for everything through its signals (queued, in order):
// openSocket, send, progress, status, enableButtons. The window reports back
// with SignalConnected, SignalFailed and SignalReply (any thread). The end of
// the command is QThread::finished; the owner then closes the socket when it
// was not active at the start, enables the buttons and deletes the thread.
class TIoThread : public QThread
{
    Q_OBJECT
public:
    static constexpr int kReplyTimeoutMs = 5000;

    struct Options {
        QString host;              // pinged before a connection is opened
        bool socketActive = false; // the client socket was connected at the start
        int replyTimeoutMs = kReplyTimeoutMs;
        int pingReplyTimeoutMs = TPing2k::kDefaultReplyTimeoutMs;
    };

    explicit TIoThread(Options options, QObject* parent = nullptr);
    // Cancels and waits for the worker.
    ~TIoThread() override;

    int mode() const { return m_mode; }
    bool socketWasActive() const { return m_options.socketActive; }
    // Milliseconds since the thread object was created (the button press).
    qint64 elapsedMs() const { return m_clock.elapsed(); }

    // The client socket connected (doubles as a reply, as on the device).
    void SignalConnected();
    // The client socket failed.
    void SignalFailed();
    // A reply sub-negotiation: code (byte 3) and value (byte 4).
    void SignalReply(std::uint8_t code, std::uint8_t value);
    // Ends every wait at once; the worker then finishes quietly.
    void Cancel();

signals:
    void openSocket();
    void send(const QByteArray& bytes);
    void progress(int value);
    void status(const QString& text);
    void enableButtons(bool enabled);

protected:
    struct Reply {
        std::uint8_t code = 0;
        std::uint8_t value = 0;
    };
    enum class Wake { Reply, Failed, TimedOut, Cancelled };

    TIoThread(Options options, int mode, QObject* parent);
    // The common start: ping and connect when the socket was not active.
    // False when the command ended here (its status was shown).
    bool connectIfNeeded();
    // Forgets replies seen so far, then sends.
    void sendCommand(const QByteArray& bytes);
    // Waits for a reply (or connect), a failure or cancellation; timeoutMs < 0
    // waits without limit.
    Wake waitEvent(int timeoutMs, Reply* reply = nullptr);
    // progress 0, buttons on, status text.
    void fail(const QString& text);
    bool cancelled() const;

    const Options m_options;
    const int m_mode;

private:
    QElapsedTimer m_clock;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_replyEvent = false;
    bool m_failedEvent = false;
    bool m_cancelled = false;
    Reply m_reply;
};

} // namespace korv
