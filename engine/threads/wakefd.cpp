/*
 * Wraps a non-blocking, close-on-exec eventfd: signal() adds one to its counter and drain() reads
 * it back to zero, so a poll() on it reports POLLIN in between. The descriptor is held atomically,
 * so signalling threads can read it while it is opened. The destructor closes it.
 */
#include "engine/threads/wakefd.h"

#include <cstdint>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace korv
{

TWakeFd::TWakeFd(bool create)
{
    if (create && !open())
        throw std::runtime_error("eventfd failed");
}

TWakeFd::~TWakeFd()
{
    const int fd = m_fd.load();
    if (fd >= 0)
        ::close(fd);
}

bool TWakeFd::open()
{
    if (fd() >= 0)
        return true;
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0)
        return false;
    m_fd.store(fd, std::memory_order_release);
    return true;
}

void TWakeFd::signal()
{
    const int fd = this->fd();
    if (fd < 0)
        return;
    const std::uint64_t one = 1;
    // A full counter (EAGAIN) is still readable, so the wake-up is not lost.
    [[maybe_unused]] ssize_t r = ::write(fd, &one, sizeof one);
}

void TWakeFd::drain()
{
    const int fd = this->fd();
    if (fd < 0)
        return;
    std::uint64_t value = 0;
    // One read returns and clears the whole counter, so any number of signals is drained at once.
    [[maybe_unused]] ssize_t r = ::read(fd, &value, sizeof value);
}

} // namespace korv
