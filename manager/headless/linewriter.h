#pragma once

#include <QByteArray>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace korv
{

// Writes text lines to a stream on a thread of its own, so a reader that stops
// reading (a full pipe, a paused terminal) never stalls the caller. At most
// maxQueued lines wait; further ones are dropped and counted, and a line
// telling how many were dropped follows once the stream takes lines again.
class TLineWriter
{
public:
    explicit TLineWriter(FILE* out, std::size_t maxQueued = 10000);
    // Waits up to flushMs for the queue to drain; a stream that never takes
    // it is abandoned (the writing thread is left to the process exit).
    ~TLineWriter();
    TLineWriter(const TLineWriter&) = delete;
    TLineWriter& operator=(const TLineWriter&) = delete;

    void post(QByteArray line);
    // Lines dropped so far because the queue was full.
    std::size_t dropped() const;

    static constexpr int flushMs = 2000;

private:
    void run();

    FILE* m_out;
    std::size_t m_maxQueued;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_drained;
    std::deque<QByteArray> m_queue;
    std::size_t m_dropped = 0;
    std::size_t m_droppedUnreported = 0;
    bool m_busy = false;
    bool m_quit = false;
    std::thread m_thread;
};

} // namespace korv
