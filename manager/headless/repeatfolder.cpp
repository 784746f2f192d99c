/*
 * Folds runs of identical lines per port before they reach the sink. line() writes each new line
 * and counts repeats of the previous one. The first repeat starts a timer, and on each period
 * tick() writes every pending count. The timer stops after a whole period with no repeats, and
 * flushAll() writes whatever is left.
 */
#include "manager/headless/repeatfolder.h"

namespace korv
{

TRepeatFolder::TRepeatFolder(TSink sink, int periodMs, QObject* parent)
    : QObject(parent), m_sink(std::move(sink))
{
    m_timer.setInterval(periodMs);
    connect(&m_timer, &QTimer::timeout, this, &TRepeatFolder::tick);
}

void TRepeatFolder::line(const QString& port, const QString& text)
{
    if (port.isEmpty()) {
        m_sink(port, text);
        return;
    }
    TPortState& state = m_ports[port];
    // Empty text is always written, never counted.
    if (state.last == text && !text.isEmpty()) {
        ++state.pending;
        if (!m_timer.isActive())
            m_timer.start();
        return;
    }
    // The previous line's count is written before the new line, so A, A, A, B gives A, "A
    // (repeated 2 times)", B.
    flush(port, state);
    state.last = text;
    m_sink(port, text);
}

void TRepeatFolder::flush(const QString& port, TPortState& state)
{
    if (state.pending == 0)
        return;
    m_sink(port, QStringLiteral("%1 (repeated %2 times)").arg(state.last).arg(state.pending));
    state.pending = 0;
}

void TRepeatFolder::flushAll()
{
    for (auto it = m_ports.begin(); it != m_ports.end(); ++it)
        flush(it.key(), it.value());
    m_timer.stop();
}

void TRepeatFolder::tick()
{
    bool any = false;
    for (auto it = m_ports.begin(); it != m_ports.end(); ++it) {
        // This is read before flush() zeroes the count, so the timer runs one more period after
        // the last repeat.
        any = any || it.value().pending > 0;
        flush(it.key(), it.value());
    }
    // Idle ports cost no wake-ups.
    if (!any)
        m_timer.stop();
}

} // namespace korv
