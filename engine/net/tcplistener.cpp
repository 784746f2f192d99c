/*
 * Runs one thread for a set of IPv4 bindings. activate opens a listening socket per binding and
 * starts run, which polls the wake eventfd, the listeners and every unclaimed connection. Each
 * accepted socket is recorded in m_conns as claimed and handed to the connect handler on that
 * thread; if the handler refuses or throws, the socket is closed. A claimed connection stays with
 * its claimer until unclaim hands it back, after which the thread drains and frees it, or until
 * close ends it. wake() makes the thread rebuild its poll set.
 */
#include "engine/net/tcplistener.h"

#include <QStringList>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korv
{

namespace
{

const QLatin1String kAnyAddress("0.0.0.0");

QString addressText(const sockaddr_in& addr)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    return QString::fromLatin1(text);
}

// A listening socket for the binding, or -1 with the reason in error.
int openListener(const TTcpBinding& binding, QString* error)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Only numeric dotted addresses are accepted, with surrounding spaces trimmed; host names are
    // not resolved here. Port 0 is refused.
    if (binding.port < 1 || binding.port > 65535 ||
        ::inet_pton(AF_INET, binding.address.trimmed().toLatin1().constData(), &addr.sin_addr) !=
            1) {
        if (error)
            *error = QStringLiteral("invalid binding %1:%2").arg(binding.address).arg(binding.port);
        return -1;
    }
    addr.sin_port = htons(quint16(binding.port));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool BindingsOverlap(const TTcpBinding& a, const TTcpBinding& b)
{
    return a.port == b.port &&
           (a.address == b.address || a.address == kAnyAddress || b.address == kAnyAddress);
}

TTcpServer::TTcpServer() : m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

TTcpServer::~TTcpServer()
{
    deactivate();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void TTcpServer::setConnectHandler(TConnectHandler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onConnect = std::move(handler);
}

std::vector<TTcpBinding> TTcpServer::bindings() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bindings;
}

void TTcpServer::addBinding(const TTcpBinding& binding)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bindings.push_back(binding);
}

int TTcpServer::findBinding(const QString& address, int port) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const TTcpBinding wanted{address, port};
    int overlapping = -1;
    for (size_t i = 0; i < m_bindings.size(); ++i) {
        if (m_bindings[i].port == port && m_bindings[i].address == address)
            return int(i);
        if (overlapping < 0 && BindingsOverlap(m_bindings[i], wanted))
            overlapping = int(i);
    }
    return overlapping;
}

bool TTcpServer::deleteBinding(int index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index < 0 || index >= int(m_bindings.size()))
        return false;
    m_bindings.erase(m_bindings.begin() + index);
    return true;
}

void TTcpServer::clearBindings()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bindings.clear();
}

bool TTcpServer::canListen(const TTcpBinding& binding, QString* error)
{
    // Opens and closes a real listener, so the answer can change by the time activate runs.
    const int fd = openListener(binding, error);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

std::vector<TTcpBinding> TTcpServer::activate()
{
    std::vector<TTcpBinding> refused;
    // When already active, nothing happens and no binding is reported as refused.
    if (m_active.load())
        return refused;
    // bindings() copies the list under the lock, so the listeners open without holding it.
    for (const TTcpBinding& binding : bindings()) {
        const int fd = openListener(binding, nullptr);
        if (fd < 0)
            refused.push_back(binding);
        else
            m_listenFds.push_back(fd);
    }
    m_stop.store(false);
    m_active.store(true);
    // The thread starts even when every binding was refused; it then waits only on the wake
    // descriptor.
    m_thread = std::thread([this] { run(); });
    return refused;
}

void TTcpServer::deactivate()
{
    if (!m_active.load())
        return;
    // m_stop is set before the wake, so the poll with no time-out returns and the loop sees the
    // flag.
    m_stop.store(true);
    wake();
    if (m_thread.joinable())
        m_thread.join();
    // The listeners close only after the join, because the thread reads m_listenFds without the
    // lock.
    closeListeners();
    std::vector<std::shared_ptr<TServerConnection>> conns;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapped out under the lock; each shutdown then runs outside it.
        conns.swap(m_conns);
    }
    // Claimers see the end on their sockets and let go of them.
    for (const auto& conn : conns)
        conn->shutdown();
    m_active.store(false);
}

void TTcpServer::closeListeners()
{
    for (const int fd : m_listenFds)
        ::close(fd);
    m_listenFds.clear();
}

void TTcpServer::setSlot(const std::shared_ptr<TServerConnection>& conn, const void* owner)
{
    // exchange bases the count on the old value: null to owner adds 1, owner to null subtracts 1,
    // and one owner to another leaves the count alone.
    const void* old = conn->m_slot.exchange(owner);
    if (!old && owner)
        m_linked.fetch_add(1);
    else if (old && !owner)
        m_linked.fetch_sub(1);
}

void TTcpServer::unclaim(const std::shared_ptr<TServerConnection>& conn)
{
    setSlot(conn, nullptr);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        bool held = false;
        for (const auto& c : m_conns)
            held = held || c == conn;
        if (!held) {
            // The server let it go meanwhile (deactivated): end it.
            conn->shutdown();
            return;
        }
        // Clearing the flag puts the connection back into the thread's poll set on its next
        // rebuild.
        conn->m_claimed = false;
    }
    // The wake makes the thread rebuild its poll set now rather than at the next event.
    wake();
}

void TTcpServer::close(const std::shared_ptr<TServerConnection>& conn)
{
    // Unlinks, drops the connection from m_conns, then shuts it down. The socket closes when the
    // last shared_ptr goes.
    setSlot(conn, nullptr);
    forget(conn);
    conn->shutdown();
}

int TTcpServer::connectionCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_conns.size());
}

void TTcpServer::forget(const std::shared_ptr<TServerConnection>& conn)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::erase(m_conns, conn);
}

void TTcpServer::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(m_wakeFd, &one, sizeof one);
}

void TTcpServer::run()
{
    using clock = std::chrono::steady_clock;
    // After running out of descriptors the listeners stay readable; they are
    // left alone for a moment instead of being polled in a tight loop.
    clock::time_point acceptPausedUntil{};
    // Both vectors are rebuilt on every pass from the current state, so watched[i] lines up with
    // fds[first + i].
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<TServerConnection>> watched;
    while (!m_stop.load()) {
        fds.clear();
        watched.clear();
        fds.push_back({m_wakeFd, POLLIN, 0});
        const bool accepting = clock::now() >= acceptPausedUntil;
        for (const int fd : m_listenFds)
            fds.push_back({accepting ? fd : -1, POLLIN, 0});
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const auto& conn : m_conns) {
                // Claimed connections are read by their claimer and never here.
                if (!conn->m_claimed) {
                    watched.push_back(conn);
                    fds.push_back({conn->fd(), POLLIN, 0});
                }
            }
        }
        // Waits with no time-out unless accepting is paused; then it waits at most 100 ms so the
        // pause can end.
        const int ready = ::poll(fds.data(), nfds_t(fds.size()), accepting ? -1 : 100);
        // EINTR or another poll error just rebuilds the set and tries again.
        if (ready < 0)
            continue;
        if (fds[0].revents & POLLIN) {
            std::uint64_t value;
            [[maybe_unused]] ssize_t r = ::read(m_wakeFd, &value, sizeof value);
        }
        if (m_stop.load())
            return;
        for (size_t i = 0; i < m_listenFds.size(); ++i) {
            // A false return, such as running out of descriptors, pauses accepting on every
            // listener for 100 ms.
            if ((fds[1 + i].revents & POLLIN) && !acceptFrom(m_listenFds[i]))
                acceptPausedUntil = clock::now() + std::chrono::milliseconds(100);
        }
        const size_t first = 1 + m_listenFds.size();
        for (size_t i = 0; i < watched.size(); ++i) {
            // Any event, including hang-up or error, goes to serveUnclaimed, where the read sees
            // the end.
            if (fds[first + i].revents)
                serveUnclaimed(watched[i]);
        }
    }
}

bool TTcpServer::acceptFrom(int listenFd)
{
    for (;;) {
        sockaddr_in peer{};
        socklen_t peerLen = sizeof peer;
        const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLen,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // An aborted handshake or a signal moves on to the next waiting connection.
            if (errno == ECONNABORTED || errno == EINTR)
                continue;
            // EAGAIN means the queue is empty, which is the normal end. Other errors, such as
            // EMFILE, report false.
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        sockaddr_in local{};
        socklen_t localLen = sizeof local;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto conn = std::make_shared<TServerConnection>(
            fd, addressText(local), ntohs(local.sin_port), addressText(peer), ntohs(peer.sin_port));
        TConnectHandler handler;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The handler is copied under the lock and called outside it, so it may call back into
            // the server.
            handler = m_onConnect;
            // Claimed from the start: the handler runs on this thread, so
            // nothing reads the connection before it decides.
            conn->m_claimed = true;
            m_conns.push_back(conn);
        }
        bool claimed = false;
        try {
            claimed = handler && handler(conn);
        } catch (...) {
            // An exception counts as a refusal.
            claimed = false;
        }
        if (!claimed)
            close(conn);
    }
}

void TTcpServer::serveUnclaimed(const std::shared_ptr<TServerConnection>& conn)
{
    // Nobody serves it: what it sends is discarded; its end frees it.
    char buffer[4096];
    for (;;) {
        const int n = conn->readAvailable(buffer, sizeof buffer);
        // Reads until nothing is buffered. -1 (closed) or -2 (error) closes the connection; 0
        // returns to waiting.
        if (n > 0)
            continue;
        if (n < 0)
            close(conn);
        return;
    }
}

} // namespace korv
