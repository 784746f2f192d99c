#include "engine/threads/wakefd.h"

#include <cstdint>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace korv
{

TWakeFd::TWakeFd() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (m_fd < 0)
        throw std::runtime_error("eventfd failed");
}

TWakeFd::~TWakeFd()
{
    ::close(m_fd);
}

void TWakeFd::signal()
{
    const std::uint64_t one = 1;
    // A full counter (EAGAIN) is still readable, so the wake-up is not lost.
    [[maybe_unused]] ssize_t r = ::write(m_fd, &one, sizeof one);
}

void TWakeFd::drain()
{
    std::uint64_t value = 0;
    [[maybe_unused]] ssize_t r = ::read(m_fd, &value, sizeof value);
}

} // namespace korv
