#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace korv
{

// "Run on the main thread and wait" for worker threads, with a way out: the
// owner can cancel() (on the main thread, e.g. before joining the worker),
// which releases every waiting caller and makes calls still queued skip their
// function. A direct call when the caller already is on the context's thread.
class TMainThreadCall
{
public:
    // context: an object living on the main thread (events run in its thread).
    explicit TMainThreadCall(QObject* context);
    ~TMainThreadCall();
    TMainThreadCall(const TMainThreadCall&) = delete;
    TMainThreadCall& operator=(const TMainThreadCall&) = delete;

    // Runs fn on the context's thread and waits until it ran. False when
    // cancelled before it ran (then fn never runs).
    bool run(const std::function<void()>& fn);
    // Main thread only. Irreversible until reset().
    void cancel();
    void reset();

private:
    struct State;
    QObject* m_context;
    std::shared_ptr<State> m_state;
};

} // namespace korv
