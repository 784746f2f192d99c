/*
 * Moves bytes directly between a virtual serial port and the device socket on a worker thread.
 * start hands a Run to the worker loop, whose states are Idle, Requested, Running and Ended. pass
 * polls the wake eventfd, the socket and the port, forwarding data until it meets something it
 * leaves to the owner. That is returned as a Handback of unsent bytes, NVT data, a port hang-up or
 * a device event, which stop collects. When a pass ends on its own, the stopped callback is
 * called. Byte counters use relaxed atomics.
 */
#include "redirector/directpath.h"

#include "platform/vsport/ivsportax.h"
#include "redirector/datalogger.h"
#include "redirector/nvtfilter.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace korv
{

TDirectPath::TDirectPath(IVSPortAx& port, TDataLogger& dataLog, std::function<void()> stopped)
    : m_port(port), m_dataLog(dataLog), m_stopped(std::move(stopped))
{
    // If the eventfd fails, m_wake is negative and start refuses every run, so no pass ever runs
    // without a way to wake its poll.
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_thread = std::thread([this] { loop(); });
}

TDirectPath::~TDirectPath()
{
    // stop first collects any running pass. The loop then leaves on m_quit before the join.
    stop();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_cv.notify_all();
    m_thread.join();
    if (m_wake >= 0)
        ::close(m_wake);
}

void TDirectPath::start(const Run& run)
{
    if (m_active || m_wake < 0)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_run = run;
        m_back = {};
        m_stopRequested.store(false);
        m_state = State::Requested;
    }
    m_active = true;
    m_cv.notify_all();
}

TDirectPath::Handback TDirectPath::stop()
{
    if (!m_active)
        return {};
    m_active = false;
    std::unique_lock<std::mutex> lock(m_mutex);
    // A request the worker never picked up is withdrawn with nothing to hand back.
    if (m_state == State::Requested) {
        m_state = State::Idle; // never ran
        return {};
    }
    if (m_state == State::Running) {
        // The flag marks the wake-up as a stop, and the eventfd write makes poll return. Waiting
        // until the state leaves Running guarantees that m_back holds the pass's result.
        m_stopRequested.store(true);
        const std::uint64_t one = 1;
        if (::write(m_wake, &one, sizeof one) < 0) {
            // The counter cannot overflow from here: a wake-up is pending.
        }
        m_cv.wait(lock, [this] { return m_state != State::Running; });
    }
    m_state = State::Idle;
    return std::exchange(m_back, {});
}

void TDirectPath::resetCounters()
{
    for (auto* c :
         {&m_counters.lanRx, &m_counters.lanTx, &m_counters.serialRx, &m_counters.serialTx})
        c->store(0, std::memory_order_relaxed);
}

void TDirectPath::loop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_cv.wait(lock, [this] { return m_quit || m_state == State::Requested; });
        if (m_quit)
            return;
        m_state = State::Running;
        // The Run is copied before unlocking, so a later start cannot change it mid-pass.
        const Run run = m_run;
        lock.unlock();
        Handback back;
        try {
            back = pass(run);
        } catch (const std::exception&) {
            // Only an allocation can throw here: the owner reads the socket.
            back.deviceEvent = true;
        }
        lock.lock();
        m_back = std::move(back);
        m_state = State::Ended;
        const bool byItself = !m_stopRequested.load();
        m_cv.notify_all();
        // Only a pass that ended without stop calls m_stopped. It is called outside the lock, so a
        // callback that calls stop does not deadlock and finds the state Ended with the hand-back
        // ready.
        if (byItself && m_stopped) {
            lock.unlock();
            m_stopped();
            lock.lock();
        }
    }
}

TDirectPath::Handback TDirectPath::pass(const Run& run)
{
    Handback back;
    pollfd fds[3] = {
        {m_wake, POLLIN, 0}, {run.socketFd, POLLIN | POLLRDHUP, 0}, {run.portFd, POLLIN, 0}};
    for (;;) {
        // poll has no time-out. A poll error other than EINTR ends the pass as a device event.
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            back.deviceEvent = true;
            return back;
        }
        // Drains the counter. A wake-up without m_stopRequested keeps polling.
        if (fds[0].revents) {
            std::uint64_t count = 0;
            if (::read(m_wake, &count, sizeof count) < 0 && errno != EAGAIN)
                return back;
            if (m_stopRequested.load())
                return back;
        }
        if (fds[2].revents && !fromPort(run, fds[2].revents, back))
            return back;
        if (fds[1].revents && !fromDevice(run, fds[1].revents, back))
            return back;
    }
}

bool TDirectPath::fromPort(const Run& run, short revents, Handback& back)
{
    int r = 0;
    if (revents & POLLIN)
        r = m_port.Read(m_portBuffer, kPortRead);
    // A hang-up, error or invalid descriptor ends the pass with portHungUp set; an empty read
    // without one keeps polling.
    if (r <= 0) {
        // Nothing but a status packet (the port reports it), or the
        // application closed the port.
        back.portHungUp = revents & (POLLHUP | POLLERR | POLLNVAL);
        return !back.portHungUp;
    }
    m_dataLog.LogReceived(run.portName, r);
    if (run.nvt)
        r = NvtEscapeInPlace(m_portBuffer, r);
    m_counters.serialRx.fetch_add(r, std::memory_order_relaxed);
    ssize_t sent;
    // The send is non-blocking. A partial or refused send ends the pass and hands the rest back in
    // toDevice. Worked example: 100 bytes with 60 sent leave 40.
    do
        sent = ::send(run.socketFd, m_portBuffer, size_t(r), MSG_NOSIGNAL | MSG_DONTWAIT);
    while (sent < 0 && errno == EINTR);
    if (sent < 0)
        sent = 0; // full, or failed: the owner's write finds out which
    m_counters.lanTx.fetch_add(sent, std::memory_order_relaxed);
    if (sent == r)
        return true;
    back.toDevice = QByteArray(m_portBuffer + sent, r - int(sent));
    return false;
}

bool TDirectPath::fromDevice(const Run& run, short revents, Handback& back)
{
    // An end or error is left in the socket for the owner to read, so that
    // it is reported as when it reads the socket itself.
    if (revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) {
        back.deviceEvent = true;
        return false;
    }
    ssize_t n;
    do
        n = ::recv(run.socketFd, m_socketBuffer, sizeof m_socketBuffer, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return true;
    if (n <= 0) {
        back.deviceEvent = true;
        return false;
    }
    // In NVT mode, socket data containing a 0xFF byte goes back whole in fromDevice. It is not
    // counted or logged here.
    if (run.nvt && std::memchr(m_socketBuffer, 0xFF, size_t(n))) {
        back.fromDevice = QByteArray(m_socketBuffer, n);
        return false;
    }
    m_counters.lanRx.fetch_add(n, std::memory_order_relaxed);
    m_dataLog.LogReceived(run.deviceName, n);
    // A closed port counts as -1, so all n bytes go back in toPort. A partial write hands back the
    // tail. Worked example: 100 bytes read and 70 written leave 30.
    const int written = m_port.IsOpen() ? m_port.Write(m_socketBuffer, int(n)) : -1;
    if (written > 0)
        m_counters.serialTx.fetch_add(written, std::memory_order_relaxed);
    if (written == n)
        return true;
    back.toPort = QByteArray(m_socketBuffer + std::max(written, 0), int(n) - std::max(written, 0));
    return false;
}

} // namespace korv
