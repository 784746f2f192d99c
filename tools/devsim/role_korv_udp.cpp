// Role "korv-udp": the UDP data port of a serial device server as the port
// manager's UDP mode sees it.
//
//   --address A       address to bind (default 127.0.0.1; 0.0.0.0 also hears
//                     broadcasts, the listener for broadcast tests)
//   --port N          port to bind (0 = any)
//   --mode M          echo (default): answer every datagram with its bytes;
//                     sink: keep them
//   --answer-to A:P   answers and "send" go here instead of to the sender
//                     of the last datagram (broadcast allowed)
//   --record FILE     the bytes of every datagram are appended to FILE
//
// stdout, one line each: "ready <port>", "datagram <size> <address>:<port>"
// per datagram received, "sent <size>" / "send-error <reason>".
// stdin: "send <size>" sends one datagram of size bytes (byte i = i * 31 + 7)
// to the answer address; "quit" exits.

#include "tools/devsim/devsimutil.h"
#include "tools/devsim/roles.h"

#include <QCommandLineParser>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{

using devsim::parseAddress;
using devsim::say;

std::string addressText(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

void sendTo(int fd, const sockaddr_in& to, const char* data, size_t size)
{
    if (::sendto(fd, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
        say(std::string("send-error ") + std::strerror(errno));
    else
        say("sent " + std::to_string(size));
}

int run(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription("Plays the UDP data port of a serial device server.");
    parser.addHelpOption();
    parser.addOptions({
        {"address", "Address to bind (0.0.0.0 also hears broadcasts).", "a", "127.0.0.1"},
        {"port", "Port to bind (0 = any).", "n", "0"},
        {"mode", "echo or sink.", "m", "echo"},
        {"answer-to", "Answers and \"send\" go to this address:port.", "a:p"},
        {"record", "File receiving the bytes of every datagram.", "file"},
    });
    parser.process(QStringList{"devsim korv-udp"} + args);

    const QString mode = parser.value("mode");
    const std::optional<devsim::Mode> parsedMode = devsim::parseMode(mode);
    if (!parsedMode || *parsedMode == devsim::Mode::source) {
        std::fprintf(stderr, "korv-udp: unknown mode \"%s\"\n", qPrintable(mode));
        return 2;
    }
    const bool echo = *parsedMode == devsim::Mode::echo;
    bool okPort = false;
    sockaddr_in local{};
    if (!parseAddress(parser.value("address"), parser.value("port").toInt(&okPort), local) ||
        !okPort) {
        std::fprintf(stderr, "korv-udp: bad address or port\n");
        return 2;
    }
    sockaddr_in answer{};
    bool haveAnswer = false;
    if (parser.isSet("answer-to")) {
        const QString target = parser.value("answer-to");
        const int colon = int(target.lastIndexOf(':'));
        bool ok = false;
        const int port = colon > 0 ? target.mid(colon + 1).toInt(&ok) : -1;
        if (!ok || !parseAddress(target.left(colon), port, answer)) {
            std::fprintf(stderr, "korv-udp: bad --answer-to\n");
            return 2;
        }
        haveAnswer = true;
    }
    FILE* record = nullptr;
    if (parser.isSet("record")) {
        record = std::fopen(parser.value("record").toLocal8Bit().constData(), "ab");
        if (!record) {
            std::perror("korv-udp: record file");
            return 2;
        }
    }

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    const int receiveBuffer = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        std::perror("korv-udp: bind");
        return 1;
    }
    say("ready " + std::to_string(devsim::boundPort(fd)));

    std::vector<char> buffer(65536);
    const auto receive = [&] {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0)
            return;
        if (record) {
            std::fwrite(buffer.data(), 1, size_t(n), record);
            std::fflush(record);
        }
        say("datagram " + std::to_string(n) + " " + addressText(from));
        if (!haveAnswer)
            answer = from;
        if (echo)
            sendTo(fd, haveAnswer ? answer : from, buffer.data(), size_t(n));
    };
    return devsim::serveWithCommands(fd, receive, [&](const std::string& cmd) {
        if (cmd == "quit")
            return false;
        if (cmd.rfind("send ", 0) != 0)
            return true;
        const long size = std::strtol(cmd.c_str() + 5, nullptr, 10);
        if (size < 0 || size > 65536 || answer.sin_family != AF_INET) {
            say("send-error bad size or no address");
            return true;
        }
        std::vector<char> data(static_cast<size_t>(size));
        for (long i = 0; i < size; ++i)
            data[size_t(i)] = devsim::patternByte(i);
        sendTo(fd, answer, data.data(), data.size());
        return true;
    });
}

} // namespace

DEVSIM_ROLE("korv-udp", "UDP data port of a device (echo or sink; broadcast listener)", run);
