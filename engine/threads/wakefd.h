#pragma once

namespace korv
{

// An eventfd that wakes a thread blocked in poll(). Any thread may signal();
// the owner polls fd() for POLLIN and calls drain() before polling again.
class TWakeFd
{
public:
    TWakeFd();
    ~TWakeFd();
    TWakeFd(const TWakeFd&) = delete;
    TWakeFd& operator=(const TWakeFd&) = delete;

    int fd() const { return m_fd; }
    void signal();
    void drain();

private:
    int m_fd = -1;
};

} // namespace korv
