#pragma once

#include <atomic>

namespace korv
{

// An eventfd that wakes a thread blocked in poll(). Any thread may signal();
// the owner polls fd() for POLLIN and calls drain() before polling again.
class TWakeFd
{
public:
    // create false: no descriptor until open() (a thread that may never run
    // costs none); signal() does nothing meanwhile.
    explicit TWakeFd(bool create = true);
    ~TWakeFd();
    TWakeFd(const TWakeFd&) = delete;
    TWakeFd& operator=(const TWakeFd&) = delete;

    // Makes the descriptor unless there is one; false (errno set) on failure.
    // Called before the polling thread starts.
    bool open();
    int fd() const { return m_fd.load(std::memory_order_acquire); }
    void signal();
    void drain();

private:
    std::atomic<int> m_fd{-1};
};

} // namespace korv
