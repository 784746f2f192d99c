/*
 * Runs a function on the context object's thread on behalf of another thread and blocks the caller
 * until it has run or the object is cancelled. Each call and its queued lambda share one State
 * (mutex, condition variable, cancelled flag) through shared pointers, so a lambda that runs after
 * cancel() or after reset() swapped in a new State still uses the one it was queued with. A
 * per-call done flag, set under the mutex by whichever side gets there first, decides whether the
 * function runs at all.
 */
#include "engine/threads/mainthreadcall.h"

#include <QThread>

#include <condition_variable>
#include <mutex>

namespace korv
{

struct TMainThreadCall::State {
    std::mutex mutex;
    std::condition_variable cv;
    bool cancelled = false;
};

TMainThreadCall::TMainThreadCall(QObject* context)
    : m_context(context), m_state(std::make_shared<State>())
{
}

TMainThreadCall::~TMainThreadCall()
{
    cancel();
}

bool TMainThreadCall::run(const std::function<void()>& fn)
{
    if (QThread::currentThread() == m_context->thread()) {
        fn();
        return true;
    }
    // A local copy of the pointer, because reset() may replace m_state while this caller waits,
    // and the wait and the lambda must use the same State.
    auto state = m_state;
    struct Call {
        bool done = false;
        bool ran = false;
    };
    auto call = std::make_shared<Call>();
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->cancelled)
            return false;
    }
    QMetaObject::invokeMethod(
        m_context,
        [state, call, fn] {
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                // done already set means the waiting caller gave up after a cancel, so fn is
                // skipped.
                if (state->cancelled || call->done) {
                    call->done = true;
                    state->cv.notify_all();
                    return;
                }
            }
            // fn runs without the lock held, so it may itself call cancel() without deadlocking.
            fn();
            std::lock_guard<std::mutex> lock(state->mutex);
            call->done = true;
            call->ran = true;
            state->cv.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(state->mutex);
    state->cv.wait(lock, [&] { return call->done || state->cancelled; });
    // A cancelled call that has not started is marked done so it never runs.
    call->done = true;
    return call->ran;
}

void TMainThreadCall::cancel()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->cancelled = true;
    m_state->cv.notify_all();
}

void TMainThreadCall::reset()
{
    cancel();
    m_state = std::make_shared<State>();
}

} // namespace korv
