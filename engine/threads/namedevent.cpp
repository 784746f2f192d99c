/*
 * An event flag guarded by a mutex and a condition variable, plus a process-wide registry that
 * hands out shared events by name. The registry holds only weak pointers, so an event disappears
 * once its last holder drops it. A later named() call with the same name then creates a fresh
 * event with the kind given at that call.
 */
#include "engine/threads/namedevent.h"

#include <QHash>

namespace korv
{

TEvent::TEvent(bool autoReset, bool initiallySet) : m_autoReset(autoReset), m_set(initiallySet) {}

std::shared_ptr<TEvent> TEvent::named(const QString& name, bool autoReset, bool initiallySet)
{
    static std::mutex mutex;
    static QHash<QString, std::weak_ptr<TEvent>> events;
    std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<TEvent> event = events.value(name).lock();
    if (!event) {
        event = std::make_shared<TEvent>(autoReset, initiallySet);
        events.insert(name, event);
    }
    return event;
}

void TEvent::set()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_set = true;
    if (m_autoReset)
        m_cv.notify_one();
    else
        m_cv.notify_all();
}

void TEvent::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_set = false;
}

bool TEvent::wait(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto ready = [this] { return m_set; };
    bool signalled;
    if (timeout.count() < 0) {
        m_cv.wait(lock, ready);
        signalled = true;
    } else {
        signalled = m_cv.wait_for(lock, timeout, ready);
    }
    // In auto-reset mode, the waiter that saw the event consumes it, so the next wait blocks
    // again.
    if (signalled && m_autoReset)
        m_set = false;
    return signalled;
}

} // namespace korv
