/*
 * Runs the device search on its own thread. A UDP socket, set up once in run, is polled together
 * with an eventfd that post writes to whenever another thread queues a search or quit message.
 * Messages are swapped out of the shared deque under m_messagesLock, so posting never waits on the
 * socket. Each search message sends one request to the target. Each readable event drains the
 * socket and keeps only reply-sized datagrams that TSearchReply::IsAuthentic accepts. New entries
 * go into the device table and are announced by deviceFound, while set-up failures and sends
 * refused with EACCES are reported by setupFailed.
 */
#include "redirector/udpthread.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <netdb.h>

#include <cerrno>

namespace korv
{

QString localHostName()
{
    // The size passed is one less than the zero-filled buffer, so the last byte stays NUL even if
    // the name is cut; a failing call yields an empty string.
    char name[256] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? QString::fromLocal8Bit(name) : QString();
}

bool LocalAddressIsLoopback(const QString& hostName)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    const QByteArray name = hostName.toLocal8Bit();
    // An empty name or a failed lookup counts as not loopback.
    if (name.isEmpty() || ::getaddrinfo(name.constData(), nullptr, &hints, &list) != 0)
        return false;
    const bool loopback = list && list->ai_family == AF_INET &&
                          reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr ==
                              htonl(INADDR_LOOPBACK);
    ::freeaddrinfo(list);
    return loopback;
}

// The eventfd exists before the worker starts, so post can wake it from any thread; if it cannot
// be created m_wakeFd stays negative, setUp refuses to open a socket and post only queues.
TUDPThread::TUDPThread(quint16 targetPort, const QHostAddress& target, quint16 firstBindPort,
                       QObject* parent)
    : QThread(parent), m_targetPort(targetPort), m_target(target), m_firstBindPort(firstBindPort),
      m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

TUDPThread::~TUDPThread()
{
    // Quit must come before wait: the worker blocks in poll with no timeout and returns only when
    // woken.
    Quit();
    wait();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void TUDPThread::StartSearch()
{
    // The table is cleared on the caller's thread, not the worker's; any reply received after this
    // point is added to the empty table, late replies to an earlier request included.
    m_devices.Clear();
    post(SearchMessage);
}

void TUDPThread::Quit()
{
    post(QuitMessage);
}

void TUDPThread::post(Message message)
{
    {
        std::lock_guard lock(m_messagesLock);
        // The message is queued under the lock before the wake-up is written, so the worker always
        // finds it when it reads the eventfd.
        m_messages.push_back(message);
    }
    // The eventfd counter sums the writes: several posts before the worker wakes give one wake-up,
    // and that swaps out all queued messages at once.
    if (m_wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
}

// fd is left set even when a later step fails, so run can close a socket that was opened.
bool TUDPThread::setUp(int& fd)
{
    // Without the wake-up descriptor the worker could never be told to quit, so no socket is
    // created and set-up fails.
    fd = m_wakeFd < 0 ? -1 : ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        emit setupFailed(QStringLiteral("Can't create socket"));
        return false;
    }
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        emit setupFailed(QStringLiteral("Socket option setup error"));
        return false;
    }
    // Binding port 0 lets the system choose, so one try suffices; otherwise ports are tried
    // downward and the loop stops at port 0, e.g. with m_firstBindPort 2 it tries 2, 1, then 0,
    // which binds any free port.
    const int attempts = m_firstBindPort == 0 ? 1 : searchprotocol::kBindAttempts;
    bool bound = false;
    for (int i = 0; i < attempts && int(m_firstBindPort) - i >= 0 && !bound; ++i) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        local.sin_port = htons(quint16(m_firstBindPort - i));
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    }
    if (!bound) {
        emit setupFailed(QStringLiteral("Error bind socket"));
        return false;
    }
    // Non-blocking so receive can read until EAGAIN without stalling the loop.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        emit setupFailed(QStringLiteral("Socket option setup error"));
        return false;
    }
    // Records the port actually bound, which differs from m_firstBindPort after a lower port or
    // port 0 was taken; a failed getsockname leaves m_boundPort at 0.
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
        m_boundPort = ntohs(local.sin_port);
    return true;
}

void TUDPThread::run()
{
    int fd = -1;
    if (!setUp(fd)) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    bool quit = false;
    while (!quit) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        // Waits with no timeout for socket data or a post; an interrupted call is retried, any
        // other poll error ends the worker.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        try {
            // Socket data is handled before messages in the same wake-up, so replies already
            // waiting are recorded before a new request goes out.
            if (fds[0].revents)
                receive(fd);
            if (fds[1].revents) {
                std::uint64_t count;
                // The read resets the eventfd counter; its value is not used, as the swapped deque
                // says which messages are pending.
                [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof count);
                std::deque<Message> messages;
                {
                    std::lock_guard lock(m_messagesLock);
                    messages.swap(m_messages);
                }
                // Every SearchMessage before a QuitMessage sends one request, so two quick
                // StartSearch calls send two; messages after the quit in the same batch are
                // dropped.
                for (const Message m : messages) {
                    if (m == QuitMessage) {
                        quit = true;
                        break;
                    }
                    sendRequest(fd);
                }
            }
        } catch (...) {
            // The search lives as long as the program: keep serving.
        }
    }
    ::close(fd);
    // Reset so boundPort reports 0 once the worker has ended.
    m_boundPort = 0;
}

void TUDPThread::receive(int fd)
{
    // Larger than a reply, so that oversized datagrams are seen as such.
    std::array<std::uint8_t, 128> buffer;
    // Set when any Add in the drained batch reports a new entry, so one deviceFound covers the
    // whole batch.
    bool found = false;
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // One datagram per call; the loop ends when the non-blocking socket has none left.
        const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0)
            break; // drained (EAGAIN) or a receive error: both are ignored
        // Replies are exactly 48 bytes; MSG_TRUNC reports longer ones in full.
        if (n != ssize_t(searchprotocol::kPacketSize) ||
            !TSearchReply::IsAuthentic(std::span(buffer.data(), searchprotocol::kPacketSize)))
            continue;
        TSearchReply::Bytes bytes;
        std::copy_n(buffer.begin(), bytes.size(), bytes.begin());
        // The sender's address and port are passed in host order; Add's result decides whether
        // this reply counts as new.
        found |= m_devices.Add(TSearchReply(bytes), QHostAddress(ntohl(from.sin_addr.s_addr)),
                               ntohs(from.sin_port));
    }
    if (found)
        emit deviceFound();
}

void TUDPThread::sendRequest(int fd)
{
    // The request bytes are built once at compile time and reused for every send.
    static constexpr auto request = searchprotocol::searchRequest();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(m_target.toIPv4Address());
    to.sin_port = htons(m_targetPort);
    // Only EACCES, the error a refused broadcast gives, is reported; other send errors are ignored
    // and that search simply finds nothing.
    if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to) < 0 &&
        errno == EACCES)
        emit setupFailed(QStringLiteral("Broadcast address not allowed"));
}

} // namespace korv
