/*
 * Keeps blocks for one side of a bridge in order, with m_at counting the bytes of the front block
 * already through: gather lays out the remaining bytes as iovecs for one write, advance consumes a
 * write's count and reports each finished block, and drop or abandon empty the queue.
 */
#include "engine/bridge/blockqueue.h"

namespace korv
{

void TBlockQueue::push(QByteArray data)
{
    if (!data.isEmpty())
        m_blocks.push_back({std::move(data)});
}

void TBlockQueue::pushPartlyThrough(QByteArray data, int at)
{
    // A non-empty queue, or an offset outside the block, turns this into a plain push with no
    // offset.
    if (!m_blocks.empty() || at < 0 || at >= data.size())
        return push(std::move(data));
    m_blocks.push_back({std::move(data)});
    m_at = at;
}

int TBlockQueue::gather(iovec* iov, int max) const
{
    int count = 0;
    // Only the first piece skips the bytes already through.
    int skip = m_at;
    for (const Block& block : m_blocks) {
        if (count == max)
            break;
        iov[count].iov_base = const_cast<char*>(block.data.constData()) + skip;
        iov[count].iov_len = size_t(block.data.size() - skip);
        ++count;
        skip = 0;
    }
    return count;
}

void TBlockQueue::advance(int n, const Done& done)
{
    while (n > 0 && !m_blocks.empty()) {
        const int left = int(m_blocks.front().data.size()) - m_at;
        // Example: front block of 100 bytes with m_at 30 leaves 70; n = 50 sets m_at to 80, while
        // n = 90 finishes the block and carries 20 on to the next.
        if (n < left) {
            m_at += n;
            return;
        }
        n -= left;
        const Block block = std::move(m_blocks.front());
        m_blocks.pop_front();
        m_at = 0;
        done(block, int(block.data.size()));
    }
}

void TBlockQueue::drop(const Done& done)
{
    if (!m_blocks.empty() && m_at > 0)
        done(m_blocks.front(), m_at);
    clear();
}

void TBlockQueue::abandon(const Done& done)
{
    for (const Block& block : m_blocks)
        done(block, int(block.data.size()));
    clear();
}

void TBlockQueue::clear()
{
    m_blocks.clear();
    m_at = 0;
}

} // namespace korv
