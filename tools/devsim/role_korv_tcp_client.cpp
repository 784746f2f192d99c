// Role "korv-tcp-client": a serial device server in TCP client mode, which
// connects to the port manager's Server mode.
//
//   --host A          address to connect to (default 127.0.0.1)
//   --port N          port to connect to (required)
//   --mode M          echo (default): return every byte; sink: keep them;
//                     source: send the payload on connect, then sink
//   --source-bytes N  payload of N pattern bytes (byte i = i * 31 + 7)
//   --send-file FILE  payload: the file's contents (instead of the pattern)
//   --record PREFIX   connection n appends every byte it receives to PREFIXn
//   --wait-ms N       retry the first connect for up to N ms (default 5000)
//   --churn N         instead: connect and close at once N times, print
//                     "churned <done>" and exit
//
// stdout, one line each: "connected <n> <local port>", "sent <n> <bytes>",
// "disconnected <n> <bytes received>", "connect-failed <reason>".
// stdin, one command a line: "connect" opens another connection (the newest
// is the current one), "send TEXT" sends TEXT on the current connection,
// "sendfile FILE" sends a file on it, "close" closes it, "quit" exits.

#include "tools/devsim/devsimutil.h"
#include "tools/devsim/roles.h"

#include <QCommandLineParser>
#include <QFile>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using devsim::Mode;
using devsim::say;
using devsim::writeAll;

struct Options {
    sockaddr_in target{};
    Mode mode = Mode::echo;
    std::string payload;
    std::string recordPrefix;
};

int connectTo(const sockaddr_in& target, std::string* error)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::strerror(errno);
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        *error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// One connection: its reader thread records, echoes and reports the end.
struct Connection {
    int id = 0;
    int fd = -1;
    std::mutex sendMutex;
    std::thread reader;

    bool send(const std::string& data)
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        const bool ok = writeAll(fd, data.data(), data.size());
        if (ok)
            say("sent " + std::to_string(id) + " " + std::to_string(data.size()));
        return ok;
    }

    void read(const Options& opt)
    {
        FILE* record = nullptr;
        if (!opt.recordPrefix.empty())
            record = std::fopen((opt.recordPrefix + std::to_string(id)).c_str(), "ab");
        long long received = 0;
        std::vector<char> buffer(65536);
        for (;;) {
            const ssize_t r = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            received += r;
            if (record) {
                std::fwrite(buffer.data(), 1, size_t(r), record);
                std::fflush(record);
            }
            if (opt.mode == Mode::echo) {
                std::lock_guard<std::mutex> lock(sendMutex);
                if (!writeAll(fd, buffer.data(), size_t(r)))
                    break;
            }
        }
        if (record)
            std::fclose(record);
        say("disconnected " + std::to_string(id) + " " + std::to_string(received));
    }
};

std::string patternPayload(long long n)
{
    std::string data(size_t(n), '\0');
    for (long long i = 0; i < n; ++i)
        data[size_t(i)] = devsim::patternByte(i);
    return data;
}

int churn(const Options& opt, int count)
{
    int done = 0;
    std::string error;
    for (int i = 0; i < count; ++i) {
        const int fd = connectTo(opt.target, &error);
        if (fd < 0) {
            say("connect-failed " + error);
            break;
        }
        ::close(fd);
        ++done;
    }
    say("churned " + std::to_string(done));
    return done == count ? 0 : 1;
}

bool readFile(const QString& path, std::string& data)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    data = file.readAll().toStdString();
    return true;
}

int run(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Plays a serial device server that connects to the port manager's Server mode.");
    parser.addHelpOption();
    parser.addOptions({
        {"host", "Address to connect to.", "a", "127.0.0.1"},
        {"port", "Port to connect to.", "n"},
        {"mode", "echo, sink or source.", "m", "echo"},
        {"source-bytes", "Pattern bytes sent on connect in source mode.", "n", "0"},
        {"send-file", "File sent on connect in source mode.", "file"},
        {"record", "Connection n appends every byte received to <prefix>n.", "prefix"},
        {"wait-ms", "Retry the first connect for up to this long.", "ms", "5000"},
        {"churn", "Connect and close at once this many times, then exit.", "n"},
    });
    parser.process(QStringList{"devsim korv-tcp-client"} + args);

    Options opt;
    bool portOk = false;
    const int port = parser.value("port").toInt(&portOk);
    if (!portOk || port < 1 || !devsim::parseAddress(parser.value("host"), port, opt.target)) {
        std::fprintf(stderr, "korv-tcp-client: give a valid --host and --port\n");
        return 2;
    }
    const QString mode = parser.value("mode");
    const std::optional<Mode> parsedMode = devsim::parseMode(mode);
    if (!parsedMode) {
        std::fprintf(stderr, "korv-tcp-client: unknown mode \"%s\"\n", qPrintable(mode));
        return 2;
    }
    opt.mode = *parsedMode;
    bool ok = false;
    const long long sourceBytes = parser.value("source-bytes").toLongLong(&ok);
    const int waitMs = parser.value("wait-ms").toInt(&ok);
    if (sourceBytes < 0 || sourceBytes > (1LL << 30) || !ok || waitMs < 0) {
        std::fprintf(stderr, "korv-tcp-client: bad number\n");
        return 2;
    }
    if (parser.isSet("send-file")) {
        if (!readFile(parser.value("send-file"), opt.payload)) {
            std::fprintf(stderr, "korv-tcp-client: cannot read the file to send\n");
            return 2;
        }
    } else {
        opt.payload = patternPayload(sourceBytes);
    }
    opt.recordPrefix = parser.value("record").toStdString();
    if (parser.isSet("churn"))
        return churn(opt, parser.value("churn").toInt());

    std::vector<std::unique_ptr<Connection>> conns;
    auto open = [&](int retryMs) {
        using clock = std::chrono::steady_clock;
        const auto deadline = clock::now() + std::chrono::milliseconds(retryMs);
        std::string error;
        int fd;
        while ((fd = connectTo(opt.target, &error)) < 0 && clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (fd < 0) {
            say("connect-failed " + error);
            return;
        }
        auto conn = std::make_unique<Connection>();
        conn->id = int(conns.size()) + 1;
        conn->fd = fd;
        say("connected " + std::to_string(conn->id) + " " + std::to_string(devsim::boundPort(fd)));
        Connection* c = conn.get();
        c->reader = std::thread([c, &opt] { c->read(opt); });
        if (opt.mode == Mode::source && !opt.payload.empty())
            c->send(opt.payload);
        conns.push_back(std::move(conn));
    };
    open(waitMs);

    devsim::TLineReader commands(STDIN_FILENO);
    std::vector<std::string> lines;
    // Until stdin closes; then serve until the connections end.
    while (commands.read(lines)) {
        for (const std::string& cmd : lines) {
            Connection* current = conns.empty() ? nullptr : conns.back().get();
            if (cmd == "quit") {
                for (const auto& c : conns)
                    ::shutdown(c->fd, SHUT_RDWR);
                for (const auto& c : conns)
                    c->reader.join();
                return 0;
            }
            if (cmd == "connect") {
                open(0);
            } else if (cmd == "close" && current) {
                ::shutdown(current->fd, SHUT_RDWR);
            } else if (cmd.rfind("send ", 0) == 0 && current) {
                current->send(cmd.substr(5));
            } else if (cmd.rfind("sendfile ", 0) == 0 && current) {
                std::string data;
                if (readFile(QString::fromStdString(cmd.substr(9)), data))
                    current->send(data);
                else
                    say("send-failed " + cmd.substr(9));
            }
        }
        lines.clear();
    }
    for (const auto& c : conns)
        c->reader.join();
    return 0;
}

} // namespace

DEVSIM_ROLE("korv-tcp-client",
            "TCP client device for the port manager's Server mode (echo/sink/source)", run);
