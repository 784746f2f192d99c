#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <vector>

// Pieces the devsim roles share: output lines, socket writes, addresses,
// stdin commands, the test byte pattern and the device-side TEA cipher.
namespace devsim
{

// Prints one line on stdout and flushes it; safe from any thread.
void say(const std::string& line);

// Sends all n bytes on a socket (no SIGPIPE); false once the peer is gone.
bool writeAll(int fd, const char* data, std::size_t n);

// Byte i of the pattern devices send and tests check.
inline char patternByte(long long i)
{
    return char(i * 31 + 7);
}

// Data modes of the data-port roles. echo: return every byte; sink: keep
// them; source: send a payload first, then sink.
enum class Mode { echo, sink, source };
std::optional<Mode> parseMode(const QString& text);

// IPv4 address text and a port 0..65535 to a socket address.
bool parseAddress(const QString& address, int port, sockaddr_in& out);

// Local port (host order) a socket is bound to, -1 on error.
int boundPort(int fd);

// Splits what arrives on a descriptor (stdin for the roles) into lines.
class TLineReader
{
public:
    explicit TLineReader(int fd) : m_fd(fd) {}

    // Reads once and appends each complete line (without '\n') to lines.
    // False at end of input or on an error other than EINTR.
    bool read(std::vector<std::string>& lines);

private:
    int m_fd;
    std::string m_pending;
};

// The main loop of the socket roles: polls fd and stdin; onReadable() when
// fd is readable, onCommand(line) for each line on stdin (false from it ends
// the loop: "quit"). After stdin ends fd is still served. Returns 0 when a
// command ended the loop, 1 when poll() failed.
int serveWithCommands(int fd, const std::function<void()>& onReadable,
                      const std::function<bool(const std::string& line)>& onCommand);

// Event lines of the Qt-based roles: stdout, and a record file when open.
// Main thread only.
class TEventLog
{
public:
    // Opens path for appending; prints why on stderr (prefixed by role) and
    // returns false when it cannot.
    bool openRecord(const QString& path, const char* role);
    void say(const QString& line);

private:
    std::unique_ptr<QFile> m_record;
};

// Device-side TEA encipher of one block (32 rounds, delta 0x9E3779B9).
void teaEncipher(const std::array<quint32, 4>& key, quint32& y, quint32& z);

// Big-endian 32-bit word at b[at..at+3].
quint32 beWord(const QByteArray& b, int at);

} // namespace devsim
