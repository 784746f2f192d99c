/*
 * Implements the helpers that the devsim roles share: line output on stdout, complete socket
 * sends, mode and address parsing, and stdin line splitting. The poll loop serves one socket
 * alongside stdin, feeding stdin through a TLineReader and handing each complete line to the
 * caller's command callback. TEventLog writes the Qt roles' event lines to stdout and to an
 * optional record file. The TEA encipher and the big-endian word reader serve the device-side
 * challenge check.
 */
#include "tools/devsim/devsimutil.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace devsim
{

void say(const std::string& line)
{
    // Function-local and shared by all callers, so lines from different threads do not interleave;
    // the flush lets a reader of the pipe see each line at once.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

bool writeAll(int fd, const char* data, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        // A send that moves zero bytes counts as a failure too, which ends the loop.
        if (w <= 0)
            return false;
        data += w;
        n -= std::size_t(w);
    }
    return true;
}

std::optional<Mode> parseMode(const QString& text)
{
    if (text == u"echo")
        return Mode::echo;
    if (text == u"sink")
        return Mode::sink;
    if (text == u"source")
        return Mode::source;
    return std::nullopt;
}

bool parseAddress(const QString& address, int port, sockaddr_in& out)
{
    // The structure is filled in even when false is returned.
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_port = htons(quint16(port));
    // inet_pton with AF_INET accepts only dotted IPv4 text; a port outside 0..65535 also gives
    // false.
    return port >= 0 && port <= 65535 &&
           ::inet_pton(AF_INET, address.toLatin1().constData(), &out.sin_addr) == 1;
}

int boundPort(int fd)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return -1;
    return ntohs(addr.sin_port);
}

bool TLineReader::read(std::vector<std::string>& lines)
{
    char buf[4096];
    const ssize_t r = ::read(m_fd, buf, sizeof buf);
    // An interrupted read is not end of input, so this returns true with no new lines.
    if (r < 0 && errno == EINTR)
        return true;
    if (r <= 0)
        return false;
    m_pending.append(buf, std::size_t(r));
    std::size_t nl;
    // Example: pending "ab\ncd" yields the line "ab" and keeps "cd" for the next read. A last line
    // without '\n' is not delivered.
    while ((nl = m_pending.find('\n')) != std::string::npos) {
        lines.push_back(m_pending.substr(0, nl));
        m_pending.erase(0, nl + 1);
    }
    return true;
}

int serveWithCommands(int fd, const std::function<void()>& onReadable,
                      const std::function<bool(const std::string& line)>& onCommand)
{
    TLineReader commands(STDIN_FILENO);
    bool stdinOpen = true;
    for (;;) {
        // A negative descriptor makes poll() ignore that entry, so stdin stops waking the loop
        // after end of input.
        pollfd fds[2] = {{fd, POLLIN, 0}, {stdinOpen ? STDIN_FILENO : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (fds[0].revents & POLLIN)
            onReadable();
        // Any event on stdin, hang-up included, leads to a read, and that read is how end of input
        // is noticed.
        if (fds[1].revents) {
            std::vector<std::string> lines;
            if (!commands.read(lines))
                stdinOpen = false; // keep serving without commands
            for (const std::string& line : lines) {
                if (!onCommand(line))
                    return 0;
            }
        }
    }
}

bool TEventLog::openRecord(const QString& path, const char* role)
{
    m_record = std::make_unique<QFile>(path);
    if (m_record->open(QIODevice::WriteOnly | QIODevice::Append))
        return true;
    std::fprintf(stderr, "%s: cannot open %s\n", role, qPrintable(path));
    // Dropping the file on failure keeps say() writing to stdout only.
    m_record.reset();
    return false;
}

void TEventLog::say(const QString& line)
{
    const QByteArray utf8 = line.toUtf8() + '\n';
    std::fwrite(utf8.constData(), 1, std::size_t(utf8.size()), stdout);
    std::fflush(stdout);
    if (m_record) {
        m_record->write(utf8);
        m_record->flush();
    }
}

// y and z are replaced in place by the enciphered block.
void teaEncipher(const std::array<quint32, 4>& key, quint32& y, quint32& z)
{
    quint32 sum = 0;
    for (int i = 0; i < 32; ++i) {
        sum += 0x9E3779B9u;
        y += ((z << 4) + key[0]) ^ (z + sum) ^ ((z >> 5) + key[1]);
        z += ((y << 4) + key[2]) ^ (y + sum) ^ ((y >> 5) + key[3]);
    }
}

quint32 beWord(const QByteArray& b, int at)
{
    // Example: bytes 12 34 56 78 starting at b[at] give 0x12345678. at+3 must lie inside b.
    return (quint32(quint8(b[at])) << 24) | (quint32(quint8(b[at + 1])) << 16) |
           (quint32(quint8(b[at + 2])) << 8) | quint32(quint8(b[at + 3]));
}

} // namespace devsim
