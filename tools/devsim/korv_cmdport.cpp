/*
 * Emulates a command port on one IPv4 address, with a TCP listener and a UDP socket sharing one
 * port number. startKorvCmdPort checks the options, binds both sockets and hands them, together
 * with a shared state block, to a detached thread. That thread accepts each TCP connection onto a
 * detached thread of its own and handles datagrams inline. Each finished connection and each
 * datagram becomes one report line, written under a mutex to the record file and passed to the say
 * callback.
 */
#include "tools/devsim/korv_cmdport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace devsim
{

namespace
{

// A connection that stays silent this long is ended.
constexpr int kIdleMs = 5000;
// Bytes kept per TCP command for the record.
constexpr size_t kMaxCommandBytes = 4096;
// The prefix a datagram must start with to count as well-formed.
constexpr unsigned char kUdpMagic[4] = {0x69, 0xB6, 0x01, 0x00};
// The exact size of a well-formed datagram.
constexpr size_t kUdpCommandSize = 15;

// Owned jointly through shared_ptr by the serving thread and every connection thread, so it
// outlives whichever of them ends last.
struct Shared {
    TKorvCmdPortOptions options;
    std::function<void(const std::string&)> say;
    // Serialises record writes, since connection threads report concurrently.
    std::mutex recordMutex;

    // The say callback is invoked outside recordMutex, from whichever thread is reporting.
    void report(const std::string& line)
    {
        if (options.record) {
            std::lock_guard<std::mutex> lock(recordMutex);
            std::fprintf(options.record, "%s\n", line.c_str());
            std::fflush(options.record);
        }
        if (say)
            say("cmd " + line);
    }
};

// Same contract as devsim::writeAll, but for a std::string.
bool sendAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t w = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        done += size_t(w);
    }
    return true;
}

// Reads until the peer closes or stays silent; answers the first line.
void serveCommand(int fd, std::shared_ptr<Shared> shared)
{
    std::string received;
    // With no reply configured, the connection counts as answered from the start, so nothing is
    // sent back.
    bool answered = shared->options.reply.empty();
    char buffer[1024];
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        // Silence for kIdleMs makes poll() return 0 and ends the connection, just as an error or
        // the peer closing does.
        const int pr = ::poll(&pfd, 1, kIdleMs);
        if (pr < 0 && errno == EINTR)
            continue;
        if (pr <= 0)
            break;
        const ssize_t r = ::recv(fd, buffer, sizeof buffer, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        // Bytes beyond kMaxCommandBytes are still read but dropped: once the buffer is full, room
        // is 0 and nothing is appended.
        const size_t room = kMaxCommandBytes - received.size();
        received.append(buffer, std::min(size_t(r), room));
        // Only the first newline triggers the reply; the send result is ignored and reading goes
        // on.
        if (!answered && received.find('\n') != std::string::npos) {
            answered = true;
            sendAll(fd, shared->options.reply + "\r\n");
        }
    }
    ::close(fd);
    // Reported after closing, so the line holds everything kept from the whole connection,
    // escaped.
    shared->report("tcp " + escapeCmdBytes(received.data(), received.size()));
}

void serveDatagram(int fd, Shared& shared)
{
    char buffer[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    // MSG_DONTWAIT keeps a wake-up without a datagram from blocking the serving thread; such a
    // failed read is simply skipped.
    const ssize_t r = ::recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &len);
    if (r < 0)
        return;
    // Every datagram is reported, well-formed or not; only the reply depends on the checks below.
    shared.report("udp " + hexCmdBytes(buffer, size_t(r)));
    // Well-formed means exactly 15 bytes starting with the four kUdpMagic bytes; the reply goes
    // back to the sender's address.
    const bool wellFormed = size_t(r) == kUdpCommandSize && std::memcmp(buffer, kUdpMagic, 4) == 0;
    if (wellFormed && !shared.options.reply.empty())
        ::sendto(fd, shared.options.reply.data(), shared.options.reply.size(), 0,
                 reinterpret_cast<const sockaddr*>(&from), len);
}

// Runs for the rest of the process. It returns only when poll() fails with something other than
// EINTR, and it leaves both sockets open.
void serve(int listener, int udp, std::shared_ptr<Shared> shared)
{
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {udp, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents & POLLIN) {
            // Each connection gets a detached thread holding its own copy of shared, so a slow
            // client does not delay other clients or the UDP socket.
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                std::thread(serveCommand, fd, shared).detach();
        }
        if (fds[1].revents & POLLIN)
            serveDatagram(udp, *shared);
    }
}

// Binds TCP first, reads back the number it got (the kernel's choice when port is 0), then binds
// UDP to that same number. On any failure both sockets are closed and errno tells why.
bool bindBoth(const in_addr& address, int port, int& listener, int& udp, int& bound)
{
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr = address;
    addr.sin_port = htons(uint16_t(port));
    socklen_t len = sizeof addr;
    bool ok = listener >= 0 && udp >= 0 &&
              ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ::listen(listener, 64) == 0 &&
              ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
              ::bind(udp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (!ok) {
        if (listener >= 0)
            ::close(listener);
        if (udp >= 0)
            ::close(udp);
        return false;
    }
    // addr holds the address getsockname reported, with the port in network order.
    bound = ntohs(addr.sin_port);
    return true;
}

} // namespace

// Example: the bytes 'A', CR, LF and 0x01 become A\r\n\x01. A backslash is doubled so that the
// escapes stay unambiguous.
std::string escapeCmdBytes(const char* data, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else if (c < 0x20 || c >= 0x7F) {
            char hex[5];
            // Four characters plus the terminator fill hex[5] exactly.
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else
            out += char(c);
    }
    return out;
}

// Two lower-case hex digits per byte with no separator; for example, "A\n" becomes 410a.
std::string hexCmdBytes(const char* data, size_t n)
{
    std::string out;
    char hex[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(data[i]));
        out += hex;
    }
    return out;
}

// error must point to a string; it is written on every failure.
int startKorvCmdPort(const TKorvCmdPortOptions& options,
                     std::function<void(const std::string& line)> say, std::string* error)
{
    in_addr address{};
    if (::inet_pton(AF_INET, options.address.c_str(), &address) != 1) {
        *error = "bad command port address";
        return -1;
    }
    if (options.port < 0 || options.port > 65535) {
        *error = "bad command port number";
        return -1;
    }
    int listener = -1;
    int udp = -1;
    int bound = -1;
    // A number the kernel picks for TCP may be taken for UDP: try others.
    const int attempts = options.port == 0 ? 50 : 1;
    bool ok = false;
    // With port 0 the kernel picks a new number on each try. After the last failed try, errno is
    // whatever that attempt's failing call left.
    for (int i = 0; i < attempts && !ok; ++i)
        ok = bindBoth(address, options.port, listener, udp, bound);
    if (!ok) {
        *error = std::string("command port: ") + std::strerror(errno);
        return -1;
    }
    auto shared = std::make_shared<Shared>();
    shared->options = options;
    shared->say = std::move(say);
    // The thread and both sockets live until the process ends; the returned number is where
    // clients connect.
    std::thread(serve, listener, udp, shared).detach();
    return bound;
}

} // namespace devsim
