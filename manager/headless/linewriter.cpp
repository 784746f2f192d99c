/*
 * Writes queued lines to a stream from one background thread. post() appends under the mutex and
 * wakes run(); run() swaps out the whole queue, writes it with the mutex released, adds a count of
 * dropped lines, flushes, and signals m_drained when the queue is empty. The destructor waits on
 * m_drained, then sets m_quit so run() returns.
 */
#include "manager/headless/linewriter.h"

#include <chrono>

namespace korv
{

TLineWriter::TLineWriter(FILE* out, std::size_t maxQueued)
    : m_out(out), m_maxQueued(maxQueued), m_thread([this] { run(); })
{
}

TLineWriter::~TLineWriter()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Drained means an empty queue and no batch being written.
    const bool drained = m_drained.wait_for(lock, std::chrono::milliseconds(flushMs),
                                            [this] { return m_queue.empty() && !m_busy; });
    m_quit = true;
    lock.unlock();
    m_wake.notify_all();
    // Joining a thread stuck in a write would hang the destructor, so it is joined only when
    // drained.
    if (drained)
        m_thread.join();
    else
        m_thread.detach(); // blocked in a write nobody takes; the process exit ends it
}

void TLineWriter::post(QByteArray line)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A full queue drops the new line, not an older one.
        if (m_queue.size() >= m_maxQueued) {
            ++m_dropped;
            ++m_droppedUnreported;
            return;
        }
        m_queue.push_back(std::move(line));
    }
    m_wake.notify_one();
}

std::size_t TLineWriter::dropped() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped;
}

void TLineWriter::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_quit || !m_queue.empty(); });
        // Waking with an empty queue means quit; lines still queued are written first.
        if (m_queue.empty()) {
            if (m_quit)
                return;
            continue;
        }
        std::deque<QByteArray> batch;
        // Swapping lets post() go on queuing while the batch is written.
        batch.swap(m_queue);
        const std::size_t dropped = m_droppedUnreported;
        m_droppedUnreported = 0;
        m_busy = true;
        lock.unlock();
        for (const QByteArray& line : batch)
            std::fwrite(line.constData(), 1, std::size_t(line.size()), m_out);
        if (dropped > 0)
            std::fprintf(m_out, "korvp: %zu output lines dropped (output not read)\n", dropped);
        std::fflush(m_out);
        lock.lock();
        m_busy = false;
        if (m_queue.empty())
            m_drained.notify_all();
    }
}

} // namespace korv
