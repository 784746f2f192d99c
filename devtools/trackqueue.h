#pragma once

// Hand-over of tracked chunks from the bridge's worker threads to the
// tracker window's thread. Bounded: when the window falls behind, new chunks
// are dropped and counted instead of growing memory; the window shows the
// count. push() is safe from any thread; take() belongs to the window.

#include <QByteArray>
#include <QTime>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace korv
{

struct TTrackChunk {
    bool toNetwork = false; // true: serial to network ("send" list)
    QTime time;
    QByteArray data;
};

class TTrackQueue
{
public:
    // Limits on what waits for the window (whichever is hit first).
    explicit TTrackQueue(std::size_t maxBytes = 4u << 20, std::size_t maxChunks = 8192);

    // Called once whenever the queue turns from empty to non-empty (on the
    // pushing thread): the window posts itself a drain from there.
    void setWakeup(std::function<void()> wakeup);

    // Worker side: queues a copy, or drops it (counted) when full.
    void push(bool toNetwork, const QByteArray& data);

    // Window side: everything queued, oldest first.
    std::vector<TTrackChunk> take();
    // Chunks and bytes dropped since the last resetDropped().
    std::uint64_t droppedChunks() const { return m_droppedChunks.load(); }
    std::uint64_t droppedBytes() const { return m_droppedBytes.load(); }
    void resetDropped();
    // Discards what waits (e.g. on detach).
    void clear();
    std::size_t queuedBytes() const;

private:
    const std::size_t m_maxBytes;
    const std::size_t m_maxChunks;
    mutable std::mutex m_mutex;
    std::deque<TTrackChunk> m_chunks;
    std::size_t m_bytes = 0;
    std::function<void()> m_wakeup;
    std::atomic<std::uint64_t> m_droppedChunks{0};
    std::atomic<std::uint64_t> m_droppedBytes{0};
};

// "时戳(<long time>):<data>" with data as text (raw; control characters and
// undecodable bytes as ".") or as two uppercase hexadecimal digits per byte
// without separators.
QString TrackLine(const QTime& time, const QByteArray& data, bool raw);

// The newest lines of a list kept newest first, trimmed to limit.
class TTrackLines
{
public:
    void insertTop(const QString& line, int limit);
    void trim(int limit);
    void clear() { m_lines.clear(); }
    const std::deque<QString>& lines() const { return m_lines; }

private:
    std::deque<QString> m_lines;
};

} // namespace korv
