#pragma once

#include <atomic>
#include <mutex>

namespace korv
{

// A reader-writer lock that lets a waiting writer in ahead of new readers,
// so Delete is not starved by workers calling Read/Write without pause.
// Readers cost two atomic operations while no writer is about: the data
// path takes it several times per round trip. Not recursive.
class TWriterFirstLock
{
public:
    void lock()
    {
        lock([] {});
    }
    // As lock(); announce runs once new readers are held back and before
    // waiting for those inside, so a reader holding on (a lease) can be
    // told to let go.
    template <typename Announce> void lock(Announce announce)
    {
        m_writers.lock();
        m_writing.store(true); // seq_cst: pairs with the readers' count
        announce();
        for (int n = m_readers.load(); n != 0; n = m_readers.load())
            m_readers.wait(n);
    }
    void unlock()
    {
        m_writing.store(false);
        m_writing.notify_all();
        m_writers.unlock();
    }
    void lock_shared()
    {
        for (;;) {
            m_readers.fetch_add(1); // seq_cst: a writer sees it, or we see the writer
            if (!m_writing.load())
                return;
            unlock_shared();
            m_writing.wait(true);
        }
    }
    void unlock_shared()
    {
        if (m_readers.fetch_sub(1) == 1 && m_writing.load())
            m_readers.notify_all();
    }

private:
    std::mutex m_writers;
    std::atomic<bool> m_writing{false};
    std::atomic<int> m_readers{0};
};

} // namespace korv
