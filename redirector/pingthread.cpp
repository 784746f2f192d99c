#include "redirector/pingthread.h"

namespace korv
{

TPingThread::TPingThread(const QString& host, int replyTimeoutMs, QObject* parent)
    : QThread(parent), m_host(host), m_replyTimeoutMs(replyTimeoutMs)
{
}

void TPingThread::run()
{
    int result = NoPinger;
    try {
        TPing2k pinger(m_replyTimeoutMs);
        if (pinger.isUsable()) {
            pinger.Resolve(m_host);
            result = pinger.Ping() == TPing2k::Answered ? Answered : NoAnswer;
        }
    } catch (...) {
        result = NoPinger;
    }
    emit pingResult(result);
}

} // namespace korv
