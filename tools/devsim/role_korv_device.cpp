// Role "korv-device": the TCP data port of a serial device server as the port
// manager's Client mode sees it.
//
//   --port N          port to listen on (0 = any; reused after a restart)
//   --address A       address to listen on (default 127.0.0.1)
//   --mode M          echo (default): return every byte; sink: keep them;
//                     source: send --source-bytes bytes from connect on, and
//                     sink at the same time
//   --source-bytes N  bytes of the source pattern (byte i = i * 31 + 7)
//   --source-rate N   at most N bytes a second (0 = as fast as the peer takes)
//   --greeting TEXT   sent to every connection once it is accepted
//   --record FILE     every byte received is appended to FILE
//   --report-bytes N  print "received <n> <bytes>" once a connection got N bytes
//   --cmd-port N      also serve the command port (TCP and UDP, 0 = any),
//                     see korv_cmdport.h; --cmd-reply TEXT answers each
//                     command ("ok" = "0;10;0;0"), --cmd-record FILE gets
//                     one line per command
//
// stdout, one line each: "ready <port>", "cmd-ready <port>", "cmd <command>", "connected <n>",
// "disconnected <n> <bytes received>". stdin: "close" drops every connection, "quit" exits.

#include "tools/devsim/devsimutil.h"
#include "tools/devsim/korv_cmdport.h"
#include "tools/devsim/roles.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{

using devsim::Mode;
using devsim::say;
using devsim::writeAll;

struct Options {
    Mode mode = Mode::echo;
    long long sourceBytes = 0;
    long long sourceRate = 0;
    long long reportBytes = 0;
    std::string greeting;
    FILE* record = nullptr;
};

std::mutex g_recordMutex;
std::mutex g_connMutex;
std::set<int> g_conns;

void serve(int fd, int id, const Options& opt)
{
    say("connected " + std::to_string(id));
    bool ok = true;
    if (!opt.greeting.empty())
        ok = writeAll(fd, opt.greeting.data(), opt.greeting.size());
    // Full duplex like a serial line: the source goes out while whatever
    // arrives is taken in.
    std::thread source;
    if (ok && opt.mode == Mode::source) {
        source = std::thread([fd, bytes = opt.sourceBytes, rate = opt.sourceRate] {
            char block[4096];
            const auto begin = std::chrono::steady_clock::now();
            for (long long sent = 0; sent < bytes;) {
                const long long n = std::min<long long>(sizeof block, bytes - sent);
                if (rate > 0) {
                    // A device's line speed: block i leaves at i * size / rate.
                    std::this_thread::sleep_until(begin +
                                                  std::chrono::microseconds(sent * 1000000 / rate));
                }
                for (long long i = 0; i < n; ++i)
                    block[i] = devsim::patternByte(sent + i);
                if (!writeAll(fd, block, size_t(n)))
                    return;
                sent += n;
            }
        });
    }
    long long received = 0;
    char buffer[65536];
    while (ok) {
        const ssize_t r = ::recv(fd, buffer, sizeof buffer, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        const bool reached = opt.reportBytes > 0 && received < opt.reportBytes;
        received += r;
        if (reached && received >= opt.reportBytes)
            say("received " + std::to_string(id) + " " + std::to_string(received));
        if (opt.record) {
            std::lock_guard<std::mutex> lock(g_recordMutex);
            std::fwrite(buffer, 1, size_t(r), opt.record);
            std::fflush(opt.record);
        }
        if (opt.mode == Mode::echo && !writeAll(fd, buffer, size_t(r)))
            break;
    }
    if (source.joinable()) {
        // The peer is gone: a source still sending would wait for ever.
        ::shutdown(fd, SHUT_RDWR);
        source.join();
    }
    {
        std::lock_guard<std::mutex> lock(g_connMutex);
        g_conns.erase(fd);
    }
    ::close(fd);
    say("disconnected " + std::to_string(id) + " " + std::to_string(received));
}

bool startCmdPort(const QCommandLineParser& parser, const QString& address)
{
    devsim::TKorvCmdPortOptions cmd;
    cmd.address = address.toStdString();
    bool ok = false;
    cmd.port = parser.value("cmd-port").toInt(&ok);
    cmd.reply = parser.value("cmd-reply").toStdString();
    if (cmd.reply == "ok")
        cmd.reply = "0;10;0;0";
    if (parser.isSet("cmd-record")) {
        cmd.record = std::fopen(parser.value("cmd-record").toLocal8Bit().constData(), "a");
        if (!cmd.record) {
            std::perror("korv-device: command record file");
            return false;
        }
    }
    std::string error = "bad command port number";
    const int port = ok ? devsim::startKorvCmdPort(cmd, say, &error) : -1;
    if (port < 0) {
        std::fprintf(stderr, "korv-device: %s\n", error.c_str());
        return false;
    }
    say("cmd-ready " + std::to_string(port));
    return true;
}

int run(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Plays the TCP data port of a serial device server (echo, sink or source).");
    parser.addHelpOption();
    parser.addOptions({
        {"port", "Port to listen on (0 = any).", "n", "0"},
        {"address", "Address to listen on.", "a", "127.0.0.1"},
        {"mode", "echo, sink or source.", "m", "echo"},
        {"source-bytes", "Bytes sent in source mode.", "n", "0"},
        {"source-rate", "At most this many source bytes a second (0 = no limit).", "n", "0"},
        {"greeting", "Text sent on every new connection.", "text"},
        {"record", "File receiving every byte received.", "file"},
        {"report-bytes", "Print a line once a connection received this many bytes.", "n", "0"},
        {"cmd-port", "Also serve the command port on this port (0 = any).", "n"},
        {"cmd-reply", "Answer to each command (\"ok\" = \"0;10;0;0\").", "text"},
        {"cmd-record", "File receiving one line per command.", "file"},
    });
    parser.process(QStringList{"devsim korv-device"} + args);

    Options opt;
    const QString mode = parser.value("mode");
    const std::optional<Mode> parsedMode = devsim::parseMode(mode);
    if (!parsedMode) {
        std::fprintf(stderr, "korv-device: unknown mode \"%s\"\n", qPrintable(mode));
        return 2;
    }
    opt.mode = *parsedMode;
    bool okNumber = false;
    opt.sourceBytes = parser.value("source-bytes").toLongLong(&okNumber);
    bool okRate = false;
    opt.sourceRate = parser.value("source-rate").toLongLong(&okRate);
    okNumber = okNumber && okRate && opt.sourceRate >= 0;
    bool okReport = false;
    opt.reportBytes = parser.value("report-bytes").toLongLong(&okReport);
    okNumber = okNumber && okReport && opt.reportBytes >= 0;
    const int port = parser.value("port").toInt();
    sockaddr_in addr{};
    const bool addressOk = devsim::parseAddress(parser.value("address"), port, addr);
    if (!okNumber || opt.sourceBytes < 0 || port < 0 || port > 65535) {
        std::fprintf(stderr, "korv-device: bad number\n");
        return 2;
    }
    opt.greeting = parser.value("greeting").toStdString();
    if (parser.isSet("record")) {
        opt.record = std::fopen(parser.value("record").toLocal8Bit().constData(), "ab");
        if (!opt.record) {
            std::perror("korv-device: record file");
            return 2;
        }
    }

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (!addressOk) {
        std::fprintf(stderr, "korv-device: bad address\n");
        return 2;
    }
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 1024) != 0) {
        std::perror("korv-device: listen");
        return 1;
    }
    say("ready " + std::to_string(devsim::boundPort(listener)));
    if (parser.isSet("cmd-port") && !startCmdPort(parser, parser.value("address")))
        return 1;

    int nextId = 1;
    const auto accept = [&] {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        {
            std::lock_guard<std::mutex> lock(g_connMutex);
            g_conns.insert(fd);
        }
        std::thread(serve, fd, nextId++, opt).detach();
    };
    return devsim::serveWithCommands(listener, accept, [](const std::string& cmd) {
        if (cmd == "quit")
            return false;
        if (cmd == "close") {
            std::lock_guard<std::mutex> lock(g_connMutex);
            for (const int fd : g_conns)
                ::shutdown(fd, SHUT_RDWR);
        }
        return true;
    });
}

} // namespace

DEVSIM_ROLE("korv-device", "TCP data port for the port manager's Client mode (echo/sink/source)",
            run);
