/*
 * A bounded, mutex-guarded queue of timestamped traffic chunks passed from producers to a
 * consumer, plus formatting of chunks as log lines and a newest-first list of those lines. push
 * stamps each chunk and calls the wakeup callback when the queue goes from empty to non-empty. The
 * consumer drains everything with take, which empties the queue so the next push wakes it again.
 */
#include "devtools/trackqueue.h"

#include <QLocale>

namespace korv
{

TTrackQueue::TTrackQueue(std::size_t maxBytes, std::size_t maxChunks)
    : m_maxBytes(maxBytes), m_maxChunks(maxChunks)
{
}

void TTrackQueue::setWakeup(std::function<void()> wakeup)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_wakeup = std::move(wakeup);
}

void TTrackQueue::push(bool toNetwork, const QByteArray& data)
{
    if (data.isEmpty())
        return;
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        // Past either bound the chunk is dropped and only counted: with maxBytes 1000 and 900
        // bytes queued, a 200-byte chunk is refused.
        if (m_chunks.size() >= m_maxChunks || m_bytes + std::size_t(data.size()) > m_maxBytes) {
            m_droppedChunks.fetch_add(1);
            m_droppedBytes.fetch_add(std::uint64_t(data.size()));
            return;
        }
        const bool wasEmpty = m_chunks.empty();
        m_chunks.push_back(TTrackChunk{toNetwork, QTime::currentTime(), data});
        m_bytes += std::size_t(data.size());
        // Copied under the lock but called after the lock is released, so the callback may call
        // take without deadlocking on the non-recursive mutex.
        if (wasEmpty)
            wake = m_wakeup;
    }
    if (wake)
        wake();
}

std::vector<TTrackChunk> TTrackQueue::take()
{
    std::lock_guard<std::mutex> g(m_mutex);
    std::vector<TTrackChunk> out(std::make_move_iterator(m_chunks.begin()),
                                 std::make_move_iterator(m_chunks.end()));
    m_chunks.clear();
    m_bytes = 0;
    return out;
}

void TTrackQueue::resetDropped()
{
    // The counters are atomic, so no lock is taken; clear leaves them unchanged.
    m_droppedChunks.store(0);
    m_droppedBytes.store(0);
}

void TTrackQueue::clear()
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_chunks.clear();
    m_bytes = 0;
}

std::size_t TTrackQueue::queuedBytes() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_bytes;
}

QString TrackLine(const QTime& time, const QByteArray& data, bool raw)
{
    const QString stamp = QLocale::system().toString(time, QLocale::LongFormat);
    QString body;
    if (raw) {
        // Control characters and broken sequences as "." so a line stays one
        // readable line.
        body = QString::fromUtf8(data);
        // E.g. "\r\n" shows as "..".
        for (QChar& c : body)
            if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == QChar::ReplacementCharacter)
                c = u'.';
    } else {
        // Hex without separators: bytes 0x0A 0xFF give "0AFF".
        body = QString::fromLatin1(data.toHex().toUpper());
    }
    return QStringLiteral("时戳(") + stamp + QStringLiteral("):") + body;
}

void TTrackLines::insertTop(const QString& line, int limit)
{
    m_lines.push_front(line);
    trim(limit);
}

void TTrackLines::trim(int limit)
{
    // A negative limit counts as 0 and empties the list; the oldest lines, at the back, are
    // removed first.
    const std::size_t keep = std::size_t(std::max(limit, 0));
    while (m_lines.size() > keep)
        m_lines.pop_back();
}

} // namespace korv
