/*
 * Runs one ping of the stored host inside run(), maps the pinger's outcome to a Result and emits
 * it. Cancel raises an atomic flag that the ping's callback polls, and wakes the pinger.
 */
#include "redirector/pingthread.h"

namespace korv
{

TPingThread::TPingThread(const QString& host, int replyTimeoutMs, QObject* parent)
    : QThread(parent), m_host(host), m_pinger(replyTimeoutMs)
{
}

void TPingThread::Cancel()
{
    m_cancelled = true;
    m_pinger.Wake();
}

void TPingThread::run()
{
    int result = NoPinger;
    try {
        if (m_pinger.isUsable()) {
            m_pinger.Resolve(m_host);
            result = m_pinger.Ping([this] { return m_cancelled.load(); }) == TPing2k::Answered
                         ? Answered
                         : NoAnswer;
        }
    } catch (...) {
        // Any exception from resolving or pinging counts as NoPinger, so each run emits pingResult
        // once.
        result = NoPinger;
    }
    emit pingResult(result);
}

} // namespace korv
