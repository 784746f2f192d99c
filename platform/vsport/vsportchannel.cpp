#include "platform/vsport/vsportchannel.h"

#include "platform/vsport/vsporthub.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

namespace korv
{

namespace
{

// The pty moves data in chunks of about this size.
constexpr int kChunk = 4096;

} // namespace

std::shared_ptr<TVSPortChannel> TVSPortChannel::create(TVSPortListener* listener, int* error,
                                                       bool* pty)
{
    int unused = 0;
    bool unusedPty = false;
    int& err = error ? *error : unused;
    bool& fromPty = pty ? *pty : unusedPty;
    err = 0;
    fromPty = false;
    // Keeps errno of the failed call for the caller.
    const auto fail = [&err]() -> std::shared_ptr<TVSPortChannel> {
        err = errno ? errno : EIO;
        return nullptr;
    };
    std::shared_ptr<TVSPortChannel> ch(new TVSPortChannel(listener));
    ch->m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (ch->m_master < 0) {
        fromPty = true;
        return fail();
    }
    if (::grantpt(ch->m_master) != 0 || ::unlockpt(ch->m_master) != 0)
        return fail();
    char name[128];
    if (const int rc = ::ptsname_r(ch->m_master, name, sizeof name); rc != 0) {
        errno = rc;
        return fail();
    }
    ch->m_slavePath = QByteArray(name);

    // Termios ioctls on the master act on the slave.
    termios t{};
    if (::tcgetattr(ch->m_master, &t) != 0)
        return fail();
    ::cfmakeraw(&t);
    t.c_cflag |= CREAD | CLOCAL;
    t.c_lflag |= EXTPROC;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, B9600);
    ::cfsetospeed(&t, B9600);
    if (::tcsetattr(ch->m_master, TCSANOW, &t) != 0)
        return fail();
    // Packet mode only now, so our own tcsetattr leaves no status behind.
    int on = 1;
    if (::ioctl(ch->m_master, TIOCPKT, &on) != 0)
        return fail();
    ch->m_event = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (ch->m_event < 0)
        return fail();
    ch->m_ready = ::epoll_create1(EPOLL_CLOEXEC);
    if (ch->m_ready < 0)
        return fail();
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = ch->m_event;
    if (::epoll_ctl(ch->m_ready, EPOLL_CTL_ADD, ch->m_event, &ev) != 0)
        return fail();
    if (::tcgetattr(ch->m_master, &t) == 0)
        ch->m_line = lineFromTermios(t, ttyBaudRate(ch->m_master));
    return ch;
}

TVSPortChannel::~TVSPortChannel()
{
    close();
}

void TVSPortChannel::close()
{
    if (m_master >= 0)
        ::close(m_master);
    if (m_ready >= 0)
        ::close(m_ready);
    if (m_event >= 0)
        ::close(m_event);
    m_master = -1;
    m_ready = -1;
    m_event = -1;
}

int TVSPortChannel::read(char* buffer, int count)
{
    if (m_master < 0 || count <= 0)
        return 0;
    int total = 0;
    bool empty = false;
    while (total < count) {
        const int want = std::min(count - total, kChunk);
        // The packet header apart, the data straight into place.
        unsigned char header = 0;
        const iovec parts[2] = {{&header, 1}, {buffer + total, static_cast<size_t>(want)}};
        const ssize_t n = ::readv(m_master, parts, 2);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // EAGAIN: nothing more; EIO: the slave is closed and empty.
            m_slaveOpenAtRead.store(errno == EAGAIN);
            empty = true;
            break;
        }
        if (n == 0) {
            m_slaveOpenAtRead.store(false);
            empty = true;
            break;
        }
        if (header != TIOCPKT_DATA) {
            handleStatus(header);
            continue;
        }
        total += static_cast<int>(n - 1);
        // A short read took all the pty had: the slave is open and the next
        // read would only say EAGAIN. Later bytes make the master readable
        // again (the readiness set is level-triggered).
        if (n <= want) {
            m_slaveOpenAtRead.store(true);
            break;
        }
    }
    // Applications that clear EXTPROC send no status: look again while data moves.
    if (total > 0 && !m_extproc.load())
        recheckLine(false);
    if (empty)
        TVSPortHub::instance().arm(*this);
    return total;
}

int TVSPortChannel::writev(const iovec* iov, int count)
{
    if (m_master < 0)
        return -1;
    for (;;) {
        const ssize_t n = count == 1 ? ::write(m_master, iov[0].iov_base, iov[0].iov_len)
                                     : ::writev(m_master, iov, count);
        if (n >= 0) {
            // Applications that clear EXTPROC send no status: look again
            // while data moves (here: towards the application).
            if (n > 0 && !m_extproc.load())
                recheckLine(false);
            return int(n);
        }
        if (errno == EINTR)
            continue;
        return errno == EAGAIN ? 0 : -1;
    }
}

int TVSPortChannel::bytesAvailable() const
{
    int n = 0;
    if (m_master < 0 || ::ioctl(m_master, FIONREAD, &n) != 0)
        return 0;
    return n;
}

bool TVSPortChannel::waitWritable(int timeoutMs) const
{
    if (m_master < 0)
        return false;
    pollfd p{m_master, POLLOUT, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    return r == 1 && (p.revents & POLLOUT) && !(p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

void TVSPortChannel::dropUnreadOutput()
{
    // Only the slave's own TCIFLUSH empties its input queue; the watcher
    // ignores the IN_OPEN this causes (the master hangs up again at once).
    const int fd = ::open(m_slavePath.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    ::tcflush(fd, TCIFLUSH);
    ::close(fd);
}

void TVSPortChannel::purge()
{
    if (m_master >= 0)
        ::tcflush(m_master, TCIOFLUSH);
    dropUnreadOutput();
}

bool TVSPortChannel::hungUp() const
{
    pollfd p{m_master, 0, 0};
    return m_master >= 0 && ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

bool TVSPortChannel::takeStatus()
{
    if (m_master < 0)
        return false;
    for (;;) {
        unsigned char header = 0;
        const ssize_t n = ::read(m_master, &header, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != 1)
            return false;
        if (header == TIOCPKT_DATA)
            return true;
        handleStatus(header);
    }
}

void TVSPortChannel::handleStatus(unsigned char status)
{
    recheckLine((status & TIOCPKT_IOCTL) != 0);
}

void TVSPortChannel::recheckLine(bool forced)
{
    std::lock_guard lock(m_lineMutex);
    termios t{};
    int baudRate = 0;
    if (m_master < 0 || !ttyLineState(m_master, t, baudRate))
        return;
    const TVSPortLine line = lineFromTermios(t, baudRate);
    m_extproc.store((t.c_lflag & EXTPROC) != 0);
    if (!forced && line == m_line)
        return;
    m_line = line;
    if (m_listener)
        m_listener->lineChanged(line, forced);
}

void TVSPortChannel::setOpen(bool open)
{
    std::lock_guard lock(m_epollMutex);
    m_open.store(open);
    attachMaster(open);
}

bool TVSPortChannel::missedClose()
{
    std::lock_guard lock(m_epollMutex);
    return m_open.load() && !m_attached.load() && m_master >= 0 && !hungUp();
}

void TVSPortChannel::attachMaster(bool attach)
{
    if (attach == m_attached.load() || m_master < 0 || m_ready < 0)
        return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = m_master;
    if (::epoll_ctl(m_ready, attach ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, m_master, &ev) == 0)
        m_attached.store(attach);
}

void TVSPortChannel::signalReady()
{
    const uint64_t one = 1;
    if (m_event >= 0) [[maybe_unused]]
        ssize_t n = ::write(m_event, &one, sizeof one);
    // Set after the write: a drain that misses the flag finds the eventfd
    // still readable and comes back for it.
    m_signaled.store(true);
}

void TVSPortChannel::drainReady()
{
    // Data alone does not touch the eventfd: read it only when marked.
    if (m_signaled.exchange(false) && m_event >= 0) {
        uint64_t value = 0;
        [[maybe_unused]] ssize_t n = ::read(m_event, &value, sizeof value);
    }
    const bool open = m_open.load();
    if (m_openAtDrain.exchange(open) != open)
        signalReady();
    // A read since the last drain found the slave open: a later close wakes
    // the consumer, which reads (EIO) and comes here again.
    if (m_slaveOpenAtRead.exchange(false))
        return;
    // The slave was closed and the watcher has not seen it yet: keep the
    // master's hang-up from waking the consumer until then. Checked under the
    // lock so a re-open the watcher already handled is not undone.
    std::lock_guard lock(m_epollMutex);
    if (m_attached.load()) {
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) && !(p.revents & POLLIN))
            attachMaster(false);
    }
}

} // namespace korv
