#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace korv
{

// An event object: set / reset / wait with a time-out, auto-reset (one waiter
// is released and the event clears) or manual-reset. Thread-safe.
class TEvent
{
public:
    explicit TEvent(bool autoReset = true, bool initiallySet = false);

    // The process-wide event of that name: every caller gets the same object
    // (created with the given kind on first use).
    static std::shared_ptr<TEvent> named(const QString& name, bool autoReset = true,
                                         bool initiallySet = false);

    void set();
    void reset();
    // True when the event was set within the time-out (negative = forever).
    bool wait(std::chrono::milliseconds timeout);

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_autoReset;
    bool m_set;
};

} // namespace korv
