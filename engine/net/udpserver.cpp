#include "engine/net/udpserver.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korv
{

namespace
{

// Datagrams read per wake-up before the event loop gets its turn again.
constexpr int kReadBurst = 64;
// Receive buffer asked for (the system caps it), so a burst from the device
// survives a busy main thread.
constexpr int kReceiveBuffer = 1 << 20;

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString TUdpBinding::text() const
{
    return QStringLiteral("%1:%2").arg(address).arg(port);
}

bool MakeUdpAddress(const QString& address, int port, sockaddr_in& out)
{
    std::memset(&out, 0, sizeof out);
    if (port < 0 || port > 65535)
        return false;
    out.sin_family = AF_INET;
    out.sin_port = htons(quint16(port));
    return ::inet_pton(AF_INET, address.toLatin1().constData(), &out.sin_addr) == 1;
}

// A bound socket. Closed by the object's thread at once when its binding is
// removed (so the address can be bound again right away); senders on other
// threads hold sendMutex around each sendto, so they never use a descriptor
// number after it was closed.
struct TUdpServer::Socket {
    Socket(int descriptor, TUdpBinding b) : fd(descriptor), binding(std::move(b)) {}
    ~Socket() { close(); }
    void close()
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        closed.store(true);
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    std::mutex sendMutex;
    int fd;
    const TUdpBinding binding;
    std::atomic<bool> closed{false};
};

TUdpServer::TUdpServer(QObject* parent) : QObject(parent), m_buffer(kMaxDatagram + 1) {}

TUdpServer::~TUdpServer()
{
    clearBindings();
}

void TUdpServer::setReadHandler(TReadHandler handler)
{
    m_handler = std::move(handler);
}

bool TUdpServer::addBinding(const TUdpBinding& binding, QString* error)
{
    const auto fail = [&](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (hasBinding(binding))
        return fail(QStringLiteral("already bound"));
    sockaddr_in address{};
    if (binding.port < 1 || !MakeUdpAddress(binding.address, binding.port, address))
        return fail(QStringLiteral("invalid address"));
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(errnoText(errno));
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
    // First without address reuse, so any other holder of an overlapping
    // binding is noticed; only an overlap with our own bindings (same port,
    // other address) is then allowed by binding again with reuse.
    int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (rc != 0 && errno == EADDRINUSE) {
        bool ownOverlap = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const auto& [other, socket] : m_sockets) {
                if (other.port == binding.port && (other.address == QLatin1String("0.0.0.0") ||
                                                   binding.address == QLatin1String("0.0.0.0")))
                    ownOverlap = true;
            }
        }
        if (ownOverlap) {
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        }
    }
    if (rc != 0) {
        const int saved = errno;
        ::close(fd);
        return fail(errnoText(saved));
    }
    // Lets a later binding of ours on the same port with another address in.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

    auto socket = std::make_shared<Socket>(fd, binding);
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    notifier->setEnabled(m_active.load());
    connect(notifier, &QSocketNotifier::activated, this,
            [this, weak = std::weak_ptr<Socket>(socket)] {
                if (const auto socket = weak.lock())
                    readSocket(socket);
            });
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sockets[binding] = socket;
    }
    m_notifiers[binding] = notifier;
    return true;
}

bool TUdpServer::hasBinding(const TUdpBinding& binding) const
{
    return find(binding) != nullptr;
}

std::shared_ptr<TUdpServer::Socket> TUdpServer::find(const TUdpBinding& binding) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_sockets.find(binding);
    return it == m_sockets.end() ? nullptr : it->second;
}

bool TUdpServer::removeBinding(const TUdpBinding& binding)
{
    std::shared_ptr<Socket> socket;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_sockets.find(binding);
        if (it == m_sockets.end())
            return false;
        socket = it->second;
        m_sockets.erase(it);
    }
    // The notifier stops watching before the descriptor closes; it is freed
    // later because this may run inside its own signal.
    if (const auto it = m_notifiers.find(binding); it != m_notifiers.end()) {
        it->second->setEnabled(false);
        it->second->deleteLater();
        m_notifiers.erase(it);
    }
    socket->close();
    return true;
}

void TUdpServer::clearBindings()
{
    for (const TUdpBinding& binding : bindings())
        removeBinding(binding);
}

QList<TUdpBinding> TUdpServer::bindings() const
{
    QList<TUdpBinding> list;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& entry : m_sockets)
        list.append(entry.first);
    return list;
}

void TUdpServer::setActive(bool on)
{
    m_active.store(on);
    for (const auto& entry : m_notifiers)
        entry.second->setEnabled(on);
}

void TUdpServer::readSocket(const std::shared_ptr<Socket>& socket)
{
    for (int i = 0; i < kReadBurst && m_active.load() && !socket->closed.load(); ++i) {
        const ssize_t n = ::recv(socket->fd, m_buffer.data(), m_buffer.size(), MSG_TRUNC);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return; // empty (EAGAIN) or a pending error that reading cleared
        }
        if (size_t(n) > size_t(kMaxDatagram))
            continue;
        if (m_handler) {
            // By value: the handler may remove this binding.
            const TReadHandler handler = m_handler;
            handler(socket->binding, QByteArray(m_buffer.data(), qsizetype(n)));
        }
    }
}

bool TUdpServer::send(const TUdpBinding& from, const sockaddr_in& to, const char* data, int size,
                      const std::atomic<bool>* cancel) const
{
    if (size < 0 || !m_active.load())
        return false;
    const std::shared_ptr<Socket> socket = find(from);
    if (!socket)
        return false;
    for (;;) {
        int fd = -1;
        {
            std::lock_guard<std::mutex> lock(socket->sendMutex);
            if (socket->fd < 0)
                return false;
            fd = socket->fd;
            const ssize_t n = ::sendto(fd, data, size_t(size), MSG_NOSIGNAL,
                                       reinterpret_cast<const sockaddr*>(&to), sizeof to);
            if (n == size)
                return true;
            if (n >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
                return false;
        }
        // Buffer full: wait for room, re-checking the way out now and then.
        if ((cancel && cancel->load()) || socket->closed.load() || !m_active.load())
            return false;
        pollfd ready{fd, POLLOUT, 0};
        ::poll(&ready, 1, 100);
    }
}

} // namespace korv
