#pragma once

#include <QByteArray>

#include <deque>
#include <functional>

#include <sys/uio.h>

namespace korv
{

// Blocks on their way to one side of a bridge, in order. They are handed
// over together (one writev or sendmsg for several), and each is reported
// on its own once it is through.
class TBlockQueue
{
public:
    struct Block {
        QByteArray data;
    };
    // (the block, how many of its bytes went through)
    using Done = std::function<void(const Block&, int)>;

    bool busy() const { return !m_blocks.empty(); }
    void push(QByteArray data);
    // The first block of an empty queue, its first at bytes already through.
    void pushPartlyThrough(QByteArray data, int at);
    // The bytes still to go, as at most max pieces; the count.
    int gather(iovec* iov, int max) const;
    // n more bytes went through: every block finished on the way goes to done.
    void advance(int n, const Done& done);
    // Gives up: a block partly through goes to done with its part; the rest
    // is dropped.
    void drop(const Done& done);
    // Gives up on every block: each goes to done with its whole size.
    void abandon(const Done& done);
    void clear();

private:
    std::deque<Block> m_blocks;
    int m_at = 0; // bytes of the first block already through
};

} // namespace korv
