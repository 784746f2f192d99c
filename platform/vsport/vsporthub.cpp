/*
 * Runs one process-wide watcher for virtual serial ports: a single thread polls an eventfd for
 * wake-ups, an inotify descriptor reporting opens of each slave path, and the master fd of every
 * channel marked open. add() registers a watch, remove() unregisters it and then waits until the
 * thread has rebuilt its poll set, and arm() or wake() make the thread rebuild that set when a
 * channel's interest in data changes. The thread holds m_mutex except while blocked in poll, so
 * its map lookups and channel updates never overlap add() or remove(). Opens come in through
 * readInotify, hang-ups and data through handleMaster.
 */
#include "platform/vsport/vsporthub.h"

#include "platform/os/openfilelimit.h"

#include "platform/vsport/vsportchannel.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace korv
{

TVSPortHub& TVSPortHub::instance()
{
    // A function-local static is built on first call with thread-safe initialisation and destroyed
    // at exit, where the destructor stops and joins the watcher.
    static TVSPortHub hub;
    return hub;
}

TVSPortHub::TVSPortHub()
{
    raiseOpenFileLimit();
    // On failure m_inotify stays negative: add() then refuses every channel, and poll ignores the
    // negative entry in fds[1].
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Without the eventfd the thread could never be woken to rebuild or to stop, so none is
    // started and add() returns false.
    if (m_wake < 0)
        return;
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No watcher thread: add() refuses every port.
    }
}

TVSPortHub::~TVSPortHub()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex so both the loop test in run() and the wait predicate in remove()
        // see it; wake() then breaks poll.
        m_stop = true;
    }
    wake();
    if (m_thread.joinable())
        m_thread.join();
    // The fds are closed only after join, because the thread polls and reads them until it
    // returns.
    if (m_inotify >= 0)
        ::close(m_inotify);
    if (m_wake >= 0)
        ::close(m_wake);
}

void TVSPortHub::wake()
{
    // Adds one to the eventfd counter; several wakes before the thread reads merge into one, since
    // a single read resets the counter.
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wake, &one, sizeof one);
}

bool TVSPortHub::add(const std::shared_ptr<TVSPortChannel>& channel)
{
    if (m_inotify < 0 || !m_thread.joinable())
        return false;
    std::lock_guard lock(m_mutex);
    // The slave is never closed before it was opened: IN_CLOSE adds nothing
    // over the master's POLLHUP, which is also the only reliable last-close.
    const int wd = ::inotify_add_watch(m_inotify, channel->slavePath().constData(), IN_OPEN);
    if (wd < 0)
        return false;
    // Both maps are kept in step: m_byWatch holds the owning pointer the thread iterates,
    // m_watchOf lets remove() find the watch by raw pointer.
    m_byWatch[wd] = channel;
    m_watchOf[channel.get()] = wd;
    return true;
}

void TVSPortHub::remove(TVSPortChannel* channel)
{
    std::unique_lock lock(m_mutex);
    const auto it = m_watchOf.find(channel);
    if (it == m_watchOf.end())
        return;
    ::inotify_rm_watch(m_inotify, it->second);
    m_byWatch.erase(it->second);
    m_watchOf.erase(it);
    // Wait for the poll set without this channel.
    const uint64_t cycle = m_cycle;
    wake();
    m_cycleCv.wait(lock, [&] { return m_cycle != cycle || m_stop; });
}

void TVSPortHub::arm(TVSPortChannel& channel)
{
    // Wakes only when exchangeArmed(true) returned false and the channel is open and wants data;
    // otherwise the flag waits for the next rebuild.
    if (!channel.exchangeArmed(true) && channel.isOpen() && channel.rxWanted())
        wake();
}

void TVSPortHub::run()
{
    // fds[0] is the eventfd, fds[1] inotify, and fds[i] from 2 on belongs to polled[i - 2].
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<TVSPortChannel>> polled;
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        // The watcher must outlive any failure of one pass (e.g. bad_alloc).
        try {
            fds.clear();
            polled.clear();
            fds.push_back({m_wake, POLLIN, 0});
            fds.push_back({m_inotify, POLLIN, 0});
            for (const auto& [wd, channel] : m_byWatch) {
                if (!channel->isOpen())
                    continue;
                const bool rx = channel->armed() && channel->rxWanted();
                // POLLPRI is always asked for; POLLIN only while armed, so pending data that
                // nobody asked for does not make poll return at once.
                const short events = POLLPRI | (rx ? POLLIN : 0);
                fds.push_back({channel->masterFd(), events, 0});
                // The shared_ptr keeps a channel alive through poll even if remove() erases it
                // meanwhile.
                polled.push_back(channel);
            }
            ++m_cycle;
            m_cycleCv.notify_all();
            lock.unlock();
            const int r = ::poll(fds.data(), fds.size(), -1);
            lock.lock();
            // An interrupted or failed poll just starts a new pass with a fresh poll set.
            if (r <= 0)
                continue;
            if (fds[0].revents) {
                uint64_t value = 0;
                // Draining the counter lets the next poll block again.
                [[maybe_unused]] ssize_t n = ::read(m_wake, &value, sizeof value);
            }
            if (fds[1].revents)
                readInotify();
            for (size_t i = 2; i < fds.size(); ++i) {
                TVSPortChannel* channel = polled[i - 2].get();
                // Skips channels removed while the mutex was released for poll.
                if (fds[i].revents && m_watchOf.count(channel))
                    handleMaster(*channel, fds[i].revents);
            }
        } catch (...) {
            // The stop test and the next pass need the mutex held again.
            if (!lock.owns_lock())
                lock.lock();
        }
    }
    // Releases any remove() still waiting once m_stop ends the loop.
    m_cycleCv.notify_all();
}

void TVSPortHub::readInotify()
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        // The descriptor is non-blocking, so reading repeats until no event is left.
        const ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        // Each record is a header plus ev.len name bytes; memcpy copies the header out of the byte
        // buffer, and a remainder shorter than a header is dropped.
        for (ssize_t pos = 0; pos + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event ev;
            std::memcpy(&ev, buffer + pos, sizeof ev);
            pos += static_cast<ssize_t>(sizeof(inotify_event) + ev.len);
            if (!(ev.mask & IN_OPEN))
                continue;
            const auto it = m_byWatch.find(ev.wd);
            if (it == m_byWatch.end())
                continue;
            // A first open goes through opened(); an open of a channel already open only signals
            // readiness when reattach() returns true.
            if (!it->second->isOpen())
                opened(*it->second);
            else if (it->second->reattach())
                it->second->signalReady();
        }
    }
}

void TVSPortHub::opened(TVSPortChannel& channel)
{
    // The opener is gone already (or it was our own flush): nothing to report.
    if (channel.hungUp())
        return;
    // IsOpen() is true when the owner hears of the open, and the open is
    // reported before a worker can read (and report) the first settings.
    channel.markOpen();
    if (channel.listener())
        channel.listener()->openChanged(true);
    channel.setOpen(true);
    // Arming at open lets the first data after the open be reported.
    channel.exchangeArmed(true);
    channel.signalReady();
    channel.recheckLine(false);
}

void TVSPortHub::handleMaster(TVSPortChannel& channel, short revents)
{
    // A hang-up clears the open state, so the next rebuild stops polling a master that would
    // report POLLHUP on every pass.
    if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
        channel.takeStatus();
        channel.dropUnreadOutput();
        channel.setOpen(false);
        channel.signalReady();
        if (channel.listener())
            channel.listener()->openChanged(false);
        return;
    }
    const bool data = channel.takeStatus();
    if (data && channel.armed() && channel.rxWanted()) {
        // Disarmed before the report, so the master is polled for POLLIN again only after arm().
        channel.exchangeArmed(false);
        if (channel.listener())
            channel.listener()->rxChar(channel.bytesAvailable());
    }
}

} // namespace korv
