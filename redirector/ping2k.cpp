/*
 * Sends ICMP echo requests and waits for the matching reply. The constructor opens the socket and
 * an eventfd, Resolve stores a target under m_targetMutex, and Ping builds one request, sends it
 * and polls the socket and the eventfd until a reply matches, the deadline passes or a
 * cancellation is seen. Wake writes to the eventfd from any thread to break that poll.
 */
#include "redirector/ping2k.h"

#include <arpa/inet.h>
#include <linux/icmp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>

namespace korv
{

namespace
{

constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kEchoReply = 0;
constexpr int kHeaderSize = 8;

// A one's-complement sum of 16-bit big-endian words, where an odd last byte is the high byte of a
// word padded with zero. Carries above 16 bits fold back in until none remain, then the sum is
// inverted.
std::uint16_t checksum(const std::uint8_t* data, std::size_t length)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += std::uint32_t(data[i]) << 8 | data[i + 1];
    if (length % 2)
        sum += std::uint32_t(data[length - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return std::uint16_t(~sum);
}

std::uint16_t nextIdentifier()
{
    static std::atomic<std::uint16_t> counter{0};
    return std::uint16_t(::getpid() * 131 + counter.fetch_add(1) * 0x9E37);
}

} // namespace

TPing2k::TPing2k(int replyTimeoutMs) : m_id(nextIdentifier()), m_replyTimeoutMs(replyTimeoutMs)
{
    // Both descriptors are non-blocking: the reply loop in Ping ends only when recvfrom fails on
    // an empty socket, and Wake's write must not block.
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // The datagram socket is tried first; the raw fallback sets m_raw, which changes how replies
    // are parsed and matched. If both fail, m_fd stays negative and Ping returns NoAnswer.
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (m_fd < 0) {
        m_fd = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
        m_raw = m_fd >= 0;
        if (m_raw) {
            // Only echo replies need to reach us; the rest is filtered in the kernel.
            icmp_filter filter{~(1U << kEchoReply)};
            ::setsockopt(m_fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
        }
    }
}

TPing2k::~TPing2k()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void TPing2k::Wake()
{
    if (m_wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
}

bool TPing2k::Resolve(const QString& host)
{
    std::optional<std::uint32_t> resolved;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_RAW;
    addrinfo* list = nullptr;
    const QByteArray name = host.trimmed().toUtf8();
    // A blank name skips the lookup, and only the first list entry is used; the result is stored
    // even when empty, so a failed Resolve clears an earlier target.
    if (!name.isEmpty() && ::getaddrinfo(name.constData(), nullptr, &hints, &list) == 0) {
        if (list && list->ai_addr && list->ai_family == AF_INET)
            resolved = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
        ::freeaddrinfo(list);
    }
    std::lock_guard lock(m_targetMutex);
    m_target = resolved;
    return resolved.has_value();
}

std::optional<QHostAddress> TPing2k::target() const
{
    std::lock_guard lock(m_targetMutex);
    if (!m_target)
        return std::nullopt;
    // m_target is in network byte order, while QHostAddress takes a host-order value, hence ntohl.
    return QHostAddress(ntohl(*m_target));
}

int TPing2k::Ping(const std::function<bool()>& cancelled)
{
    if (cancelled && cancelled())
        return NoAnswer;
    std::optional<std::uint32_t> target;
    {
        std::lock_guard lock(m_targetMutex);
        target = m_target;
    }
    if (!target || m_fd < 0)
        return NoAnswer;

    // Each call uses a new sequence number, wrapping from 65535 to 0, so a late reply to an
    // earlier ping does not match.
    const std::uint16_t sequence = ++m_sequence;
    std::array<std::uint8_t, kHeaderSize + kPayloadSize> request{};
    request[0] = kEchoRequest;
    request[4] = std::uint8_t(m_id >> 8);
    request[5] = std::uint8_t(m_id);
    request[6] = std::uint8_t(sequence >> 8);
    request[7] = std::uint8_t(sequence);
    for (int i = 0; i < kPayloadSize; ++i)
        request[kHeaderSize + i] = std::uint8_t('A' + i % 26);
    // request is zero-initialised, so the checksum bytes are zero while the sum covers all 72
    // bytes.
    const std::uint16_t sum = checksum(request.data(), request.size());
    request[2] = std::uint8_t(sum >> 8);
    request[3] = std::uint8_t(sum);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = *target;
    if (::sendto(m_fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to) != ssize_t(request.size()))
        return NoAnswer;

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(m_replyTimeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return NoAnswer;
        pollfd pfd[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        // The extra millisecond keeps a wait rounded down by duration_cast from waking just before
        // the deadline; the loop rechecks the time left either way.
        const int ready = ::poll(pfd, m_wakeFd >= 0 ? 2 : 1, int(left.count()) + 1);
        if (ready < 0 && errno != EINTR)
            return NoAnswer;
        if (ready <= 0)
            continue;
        if (m_wakeFd >= 0 && (pfd[1].revents & POLLIN)) {
            std::uint64_t count;
            // Reading drains the eventfd counter, so the next poll blocks again.
            [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof count);
            if (cancelled && cancelled())
                return NoAnswer;
        }
        if (!(pfd[0].revents & POLLIN))
            continue;
        // Read until empty: stale replies and foreign ICMP are skipped.
        for (;;) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = ::recvfrom(m_fd, m_reply.data(), m_reply.size(), 0,
                                         reinterpret_cast<sockaddr*>(&from), &fromLength);
            // Nothing more to read, or an error: go back to poll.
            if (n < 0)
                break;
            if (from.sin_addr.s_addr != *target)
                continue;
            std::size_t offset = 0;
            if (m_raw) { // raw sockets deliver the IP header too
                if (n < 1)
                    continue;
                // The low nibble of the first IP header byte counts 32-bit words, so a value of 5
                // gives a 20-byte offset.
                offset = std::size_t(m_reply[0] & 0x0F) * 4;
            }
            if (std::size_t(n) < offset + kHeaderSize)
                continue;
            const std::uint8_t* icmp = m_reply.data() + offset;
            const std::uint16_t id = std::uint16_t(icmp[4] << 8 | icmp[5]);
            const std::uint16_t seq = std::uint16_t(icmp[6] << 8 | icmp[7]);
            // Datagram sockets get their identifier from the kernel, which
            // also delivers only replies addressed to this socket.
            if (icmp[0] == kEchoReply && seq == sequence && (!m_raw || id == m_id))
                return Answered;
        }
    }
}

} // namespace korv
