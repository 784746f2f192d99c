#include "engine/sync/syn_tcp.h"

#include "engine/common/showmsgc.h"
#include "engine/net/tcpclient.h"

#include <cerrno>
#include <chrono>
#include <mutex>
#include <poll.h>
#include <system_error>
#include <thread>

namespace korv
{

namespace
{

// A reply longer than this without a line end is not a reply.
constexpr int kMaxReplyLine = 1024;

// Serialises the TCP commands of all ports. Never freed: detached command
// threads may still hold it while the process exits.
std::mutex& cmdLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

struct TNamedEvents {
    std::shared_ptr<TEvent> rec = TEvent::named(QString::fromLatin1(kCmdRecEventName));
    std::shared_ptr<TEvent> start = TEvent::named(QString::fromLatin1(kStartCmdRecEventName));
};

// Both events live for the whole run (held here, never freed).
TNamedEvents& namedEvents()
{
    static auto* events = new TNamedEvents;
    return *events;
}

bool connectOnce(TTcpClient& client, const TSynTcpSettings& s)
{
    QString error;
    if (!client.Connect(&error))
        return false;
    if (s.keepAlive && !client.SetKeepAlive(true, s.keepAliveTime, s.keepAliveInterval))
        ShowInfo(QStringLiteral("SetKeepAlive error"));
    return true;
}

enum class TReadLine { line, timedOut, failed };

// Reads up to the first LF within timeoutMs; the trailing CR is dropped.
TReadLine readLine(TTcpConnection& conn, int timeoutMs, QString& line)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    QByteArray bytes;
    char buffer[256];
    for (;;) {
        const qsizetype lf = bytes.indexOf('\n');
        if (lf >= 0 || bytes.size() > kMaxReplyLine) {
            bytes.truncate(lf >= 0 ? lf : kMaxReplyLine);
            if (bytes.endsWith('\r'))
                bytes.chop(1);
            line = QString::fromLatin1(bytes);
            return TReadLine::line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0)
            return TReadLine::timedOut;
        pollfd pfd{conn.fd(), POLLIN, 0};
        const int pr = ::poll(&pfd, 1, int(left));
        if (pr < 0 && errno != EINTR)
            return TReadLine::failed;
        if (pr <= 0)
            continue;
        const int n = conn.readAvailable(buffer, int(sizeof buffer));
        if (n < 0)
            return TReadLine::failed; // closed by the peer or a socket error
        bytes.append(buffer, n);
    }
}

// Sends the command and, when asked, reads the reply. False when the
// exchange failed (send error, connection lost before a reply line); a
// reply that does not come in time leaves `replied` false.
bool exchange(TTcpClient& client, const TExecCmdInfo& cmd, const TSynTcpSettings& s, bool& replied,
              QString& reply)
{
    replied = false;
    const auto conn = client.connection();
    if (!conn)
        return false;
    // The command line plus the line end the line-writer appends to it.
    const QByteArray bytes = cmd.CmdLine.toLatin1() + "\r\n\r\n";
    if (!conn->sendAll(bytes.constData(), int(bytes.size()), -1, nullptr))
        return false;
    if (s.waitReply) {
        const TReadLine r = readLine(*conn, s.readTimeout, reply);
        if (r == TReadLine::failed)
            return false;
        replied = r == TReadLine::line;
    }
    client.Disconnect();
    return true;
}

void runCmd(TExecCmdInfo& cmd, const TSynTcpSettings& s)
{
    TTcpClient client;
    client.setHost(cmd.CmdHost);
    client.setPort(cmd.CmdPort);
    client.setConnectTimeout(s.connectTimeout);

    bool done = false;
    bool replied = false;
    QString reply;
    if (connectOnce(client, s) || connectOnce(client, s)) {
        done = exchange(client, cmd, s, replied, reply);
        if (!done && connectOnce(client, s))
            done = exchange(client, cmd, s, replied, reply);
    }
    client.Disconnect();

    cmd.Reply = replied ? reply : QString();
    if (!done)
        cmd.ResultCode = cr_nochannel;
    else if (s.waitReply)
        cmd.ResultCode = replied && CheckCmdReply(reply, cmd) ? cr_success : cr_badreply;
    else
        cmd.ResultCode = cr_success;
}

// One command handed to a command thread; the requester may have gone.
struct TCmdJob {
    TExecCmdInfo cmd;
    TSynTcpSettings settings;
    TEvent finished{false, false}; // manual reset: set once
};

} // namespace

std::shared_ptr<TEvent> GCmdRecEvent()
{
    return namedEvents().rec;
}

std::shared_ptr<TEvent> GStartCmdRecEvent()
{
    return namedEvents().start;
}

void RunTcpCmd(TExecCmdInfo& cmd, const TSynTcpSettings& settings)
{
    std::lock_guard<std::mutex> lock(cmdLock());
    runCmd(cmd, settings);
    GCmdRecEvent()->set();
}

void ExecTcpCmd(TExecCmdInfo& cmd, const TSynTcpSettings& settings, bool waitCompletion,
                int execTimeoutMs)
{
    auto job = std::make_shared<TCmdJob>();
    job->cmd = cmd;
    job->cmd.ResultCode = cr_success;
    job->settings = settings;
    const std::shared_ptr<TEvent> recEvent = GCmdRecEvent();
    GStartCmdRecEvent();
    try {
        // The job and the event are owned by the thread too, so the thread
        // may outlive the requester.
        std::thread([job, recEvent] {
            try {
                std::lock_guard<std::mutex> lock(cmdLock());
                runCmd(job->cmd, job->settings);
            } catch (...) {
                job->cmd.ResultCode = cr_nochannel;
            }
            job->finished.set();
            recEvent->set();
        }).detach();
    } catch (const std::system_error&) {
        cmd.ResultCode = cr_nochannel;
        return;
    }

    if (!waitCompletion) {
        cmd.ResultCode = cr_success;
        return;
    }
    // The requester waits for its own command: the process-wide event may
    // have been set by another port's command, whose outcome is not ours.
    if (!job->finished.wait(std::chrono::milliseconds(execTimeoutMs < 0 ? 0 : execTimeoutMs))) {
        cmd.ResultCode = cr_notdone;
        return;
    }
    cmd.ResultCode = job->cmd.ResultCode;
    cmd.Reply = job->cmd.Reply;
}

} // namespace korv
