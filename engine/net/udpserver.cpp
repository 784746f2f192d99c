#include "engine/net/udpserver.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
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
// How long the list of interface addresses is trusted before it is read
// again (only broadcasts need it).
constexpr auto kInterfacesMaxAge = std::chrono::seconds(1);

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool isMulticast(in_addr address)
{
    return IN_MULTICAST(ntohl(address.s_addr));
}

// Interface index of an address's label ("eth0:1" names eth0).
int interfaceIndex(const char* label)
{
    QByteArray name(label);
    if (const qsizetype colon = name.indexOf(':'); colon >= 0)
        name.truncate(colon);
    return int(::if_nametoindex(name.constData()));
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

bool ParseUdpArrival(const void* control, size_t controlLength, TUdpArrival& out)
{
    if (!control)
        return false;
    const auto* begin = static_cast<const unsigned char*>(control);
    size_t offset = 0;
    // Walks the messages by hand: each header must lie wholly inside the
    // buffer and claim no more than what is left of it.
    while (controlLength - offset >= sizeof(cmsghdr)) {
        cmsghdr header;
        std::memcpy(&header, begin + offset, sizeof header);
        if (header.cmsg_len < sizeof(cmsghdr) || header.cmsg_len > controlLength - offset)
            return false;
        if (header.cmsg_level == IPPROTO_IP && header.cmsg_type == IP_PKTINFO) {
            if (header.cmsg_len < CMSG_LEN(sizeof(in_pktinfo)))
                return false;
            in_pktinfo info;
            std::memcpy(&info, begin + offset + CMSG_LEN(0), sizeof info);
            out.destination = info.ipi_addr;
            out.local = info.ipi_spec_dst;
            out.interfaceIndex = info.ipi_ifindex;
            return true;
        }
        const size_t step = CMSG_ALIGN(header.cmsg_len);
        if (step > controlLength - offset)
            return false;
        offset += step;
    }
    return false;
}

// The socket of one port number, bound to all local addresses. Closed by the
// object's thread at once when the port number's last binding is removed (so
// the port can be bound again right away); senders on other threads hold
// sendMutex around each sendmsg, so they never use a descriptor number after
// it was closed.
struct TUdpServer::Socket {
    Socket(int descriptor, int p) : fd(descriptor), port(p) {}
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
    const int port;
    std::atomic<bool> closed{false};
    std::map<std::uint32_t, int> groups; // joined group -> bindings; object's thread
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
    Entry entry;
    entry.address = address.sin_addr;
    entry.group = isMulticast(address.sin_addr);
    // A new binding may come with a new interface address. Only an address an
    // interface holds is sent from (not a broadcast address, say).
    m_interfacesRead = {};
    entry.source = !entry.group && entry.address.s_addr != htonl(INADDR_ANY) &&
                   interfaceOf(entry.address) != 0;

    std::shared_ptr<Socket> socket;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [other, otherEntry] : m_entries) {
            if (other.port == binding.port && otherEntry.address.s_addr == entry.address.s_addr)
                return fail(QStringLiteral("already bound"));
        }
        if (const auto it = m_sockets.find(binding.port); it != m_sockets.end())
            socket = it->second;
    }

    // The address must be one a socket could be bound to (a local or
    // broadcast address) unless it is all addresses or a group to join.
    if (entry.address.s_addr != htonl(INADDR_ANY) && !entry.group) {
        const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (probe < 0)
            return fail(errnoText(errno));
        sockaddr_in any = address;
        any.sin_port = 0;
        const int rc = ::bind(probe, reinterpret_cast<const sockaddr*>(&any), sizeof any);
        const int saved = errno;
        ::close(probe);
        if (rc != 0)
            return fail(errnoText(saved));
    }

    const bool fresh = !socket;
    if (fresh) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return fail(errnoText(errno));
        const int on = 1;
        const int off = 0;
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
        // Only the groups joined here, not every group of the machine.
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
        if (::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
            const int saved = errno;
            ::close(fd);
            return fail(errnoText(saved));
        }
        // Without address reuse, so any other holder of the port number is
        // noticed.
        sockaddr_in all{};
        all.sin_family = AF_INET;
        all.sin_port = address.sin_port;
        all.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&all), sizeof all) != 0) {
            const int saved = errno;
            ::close(fd);
            return fail(errnoText(saved));
        }
        socket = std::make_shared<Socket>(fd, binding.port);
    }

    if (entry.group && socket->groups[entry.address.s_addr]++ == 0) {
        ip_mreqn request{};
        request.imr_multiaddr = entry.address; // on the default interface
        if (::setsockopt(socket->fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) !=
            0) {
            const int saved = errno;
            socket->groups.erase(entry.address.s_addr);
            return fail(errnoText(saved)); // a fresh socket closes here
        }
    }

    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries[binding] = entry;
        m_sockets[binding.port] = socket;
    }
    if (fresh) {
        auto* notifier = new QSocketNotifier(socket->fd, QSocketNotifier::Read, this);
        notifier->setEnabled(m_active.load());
        connect(notifier, &QSocketNotifier::activated, this,
                [this, weak = std::weak_ptr<Socket>(socket)] {
                    if (const auto socket = weak.lock())
                        readSocket(socket);
                });
        m_notifiers[binding.port] = notifier;
    }
    return true;
}

bool TUdpServer::hasBinding(const TUdpBinding& binding) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.count(binding) != 0;
}

std::shared_ptr<TUdpServer::Socket> TUdpServer::socketFor(const TUdpBinding& binding) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_entries.count(binding) == 0)
        return nullptr;
    const auto it = m_sockets.find(binding.port);
    return it == m_sockets.end() ? nullptr : it->second;
}

bool TUdpServer::removeBinding(const TUdpBinding& binding)
{
    std::shared_ptr<Socket> socket;
    Entry entry;
    bool last = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_entries.find(binding);
        if (it == m_entries.end())
            return false;
        entry = it->second;
        m_entries.erase(it);
        for (const auto& other : m_entries)
            last = last && other.first.port != binding.port;
        const auto sit = m_sockets.find(binding.port);
        if (sit == m_sockets.end())
            return true;
        socket = sit->second;
        if (last)
            m_sockets.erase(sit);
    }
    if (entry.group) {
        const auto it = socket->groups.find(entry.address.s_addr);
        if (it != socket->groups.end() && --it->second <= 0) {
            socket->groups.erase(it);
            ip_mreqn request{};
            request.imr_multiaddr = entry.address;
            ::setsockopt(socket->fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &request, sizeof request);
        }
    }
    if (!last)
        return true;
    // The notifier stops watching before the descriptor closes; it is freed
    // later because this may run inside its own signal.
    if (const auto it = m_notifiers.find(binding.port); it != m_notifiers.end()) {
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
    for (const auto& entry : m_entries)
        list.append(entry.first);
    return list;
}

void TUdpServer::setActive(bool on)
{
    m_active.store(on);
    for (const auto& entry : m_notifiers)
        entry.second->setEnabled(on);
}

int TUdpServer::interfaceOf(in_addr address)
{
    const auto now = std::chrono::steady_clock::now();
    if (m_interfacesRead == std::chrono::steady_clock::time_point{} ||
        now - m_interfacesRead > kInterfacesMaxAge) {
        m_interfacesRead = now;
        m_interfaces.clear();
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) == 0) {
            for (const ifaddrs* a = list; a; a = a->ifa_next) {
                if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name)
                    continue;
                sockaddr_in local;
                std::memcpy(&local, a->ifa_addr, sizeof local);
                m_interfaces[local.sin_addr.s_addr] = interfaceIndex(a->ifa_name);
            }
            ::freeifaddrs(list);
        }
    }
    const auto it = m_interfaces.find(address.s_addr);
    return it == m_interfaces.end() ? 0 : it->second;
}

std::vector<TUdpBinding> TUdpServer::route(int port, bool haveArrival, const TUdpArrival& arrival)
{
    std::vector<std::pair<TUdpBinding, Entry>> candidates;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_entries.lower_bound(TUdpBinding{QString(), port});
             it != m_entries.end() && it->first.port == port; ++it)
            candidates.emplace_back(it->first, it->second);
    }
    std::vector<TUdpBinding> targets;
    const auto wildcard = [&] {
        for (const auto& [binding, entry] : candidates) {
            if (entry.address.s_addr == htonl(INADDR_ANY))
                targets.push_back(binding);
        }
        return targets;
    };
    if (!haveArrival)
        return wildcard();
    const in_addr destination = arrival.destination;
    const bool group = isMulticast(destination);
    // A datagram to one of this machine's unicast addresses counts as
    // received on that address; a broadcast or multicast one on an address
    // of the receiving interface.
    const bool unicast = !group && destination.s_addr != htonl(INADDR_BROADCAST) &&
                         arrival.local.s_addr == destination.s_addr;
    if (unicast) {
        for (const auto& [binding, entry] : candidates) {
            if (entry.address.s_addr == destination.s_addr)
                return {binding};
        }
        return wildcard();
    }
    for (const auto& [binding, entry] : candidates) {
        const in_addr a = entry.address;
        if (a.s_addr == htonl(INADDR_ANY) || a.s_addr == destination.s_addr)
            targets.push_back(binding);
        else if (!group && !entry.group && arrival.interfaceIndex > 0 &&
                 interfaceOf(a) == arrival.interfaceIndex)
            targets.push_back(binding);
    }
    return targets;
}

void TUdpServer::readSocket(const std::shared_ptr<Socket>& socket)
{
    for (int i = 0; i < kReadBurst && m_active.load() && !socket->closed.load(); ++i) {
        iovec data{m_buffer.data(), m_buffer.size()};
        union {
            cmsghdr align;
            char bytes[CMSG_SPACE(sizeof(in_pktinfo)) + 64];
        } control;
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control.bytes;
        message.msg_controllen = sizeof control.bytes;
        const ssize_t n = ::recvmsg(socket->fd, &message, MSG_TRUNC);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return; // empty (EAGAIN) or a pending error that reading cleared
        }
        if (size_t(n) > size_t(kMaxDatagram) || (message.msg_flags & MSG_TRUNC))
            continue;
        TUdpArrival arrival;
        const bool haveArrival =
            !(message.msg_flags & MSG_CTRUNC) &&
            ParseUdpArrival(message.msg_control, size_t(message.msg_controllen), arrival);
        const std::vector<TUdpBinding> targets = route(socket->port, haveArrival, arrival);
        if (targets.empty() || !m_handler)
            continue;
        const QByteArray datagram(m_buffer.data(), qsizetype(n));
        for (const TUdpBinding& binding : targets) {
            // By value, and re-checked: the handler may remove bindings.
            const TReadHandler handler = m_handler;
            if (handler && hasBinding(binding))
                handler(binding, datagram);
        }
    }
}

bool TUdpServer::send(const TUdpBinding& from, const sockaddr_in& to, const char* data, int size,
                      const std::atomic<bool>* cancel) const
{
    if (size < 0 || !m_active.load())
        return false;
    const std::shared_ptr<Socket> socket = socketFor(from);
    if (!socket)
        return false;
    in_pktinfo source{};
    bool ownSource = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_entries.find(from);
        if (it == m_entries.end())
            return false;
        ownSource = it->second.source;
        source.ipi_spec_dst = it->second.address;
    }
    union {
        cmsghdr align;
        char bytes[CMSG_SPACE(sizeof(in_pktinfo))];
    } control;
    std::memset(&control, 0, sizeof control);
    iovec payload{const_cast<char*>(data), size_t(size)};
    msghdr message{};
    message.msg_name = const_cast<sockaddr_in*>(&to);
    message.msg_namelen = sizeof to;
    message.msg_iov = &payload;
    message.msg_iovlen = 1;
    if (ownSource) {
        message.msg_control = control.bytes;
        message.msg_controllen = sizeof control.bytes;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = IPPROTO_IP;
        header->cmsg_type = IP_PKTINFO;
        header->cmsg_len = CMSG_LEN(sizeof source);
        std::memcpy(CMSG_DATA(header), &source, sizeof source);
    }
    for (;;) {
        int fd = -1;
        {
            std::lock_guard<std::mutex> lock(socket->sendMutex);
            if (socket->fd < 0)
                return false;
            fd = socket->fd;
            const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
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
