#pragma once

#include "redirector/ping2k.h"

#include <QString>
#include <QThread>

#include <atomic>

namespace korv
{

// Pings a host once on its own thread and reports the outcome with
// pingResult, queued to the receivers' threads. Start it with start(); the
// owner waits for it and deletes it after handling the result.
class TPingThread : public QThread
{
    Q_OBJECT
public:
    enum Result { NoPinger = 0, Answered = 1, NoAnswer = 2 };

    explicit TPingThread(const QString& host, int replyTimeoutMs = TPing2k::kDefaultReplyTimeoutMs,
                         QObject* parent = nullptr);

    // Any thread: ends a ping in progress at once (reported as NoAnswer).
    void Cancel();

signals:
    // One of Result.
    void pingResult(int result);

protected:
    void run() override;

private:
    const QString m_host;
    TPing2k m_pinger;
    std::atomic<bool> m_cancelled{false};
};

} // namespace korv
