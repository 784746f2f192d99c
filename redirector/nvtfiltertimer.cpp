#include "redirector/nvtfiltertimer.h"

namespace korv
{

TNvtFilterTimer::TNvtFilterTimer(TNvtFilter& filter, int intervalMs, QObject* parent)
    : QObject(parent), m_filter(filter)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &TNvtFilterTimer::expired);
    m_filter.setTimerHooks({[this] { m_timer.start(); }, [this] { m_timer.stop(); }});
}

TNvtFilterTimer::~TNvtFilterTimer()
{
    m_filter.setTimerHooks({});
}

void TNvtFilterTimer::expired()
{
    // An exception from a callback must not unwind into the event loop.
    try {
        m_filter.TimeoutFlush();
    } catch (...) {
    }
}

} // namespace korv
