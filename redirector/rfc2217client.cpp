/*
 * Implements the client half of the RFC 2217 COM-PORT-OPTION negotiation over a Telnet byte
 * stream. Start sends WILL and enters WaitingForDo; commands queue until the server's DO, its DONT
 * (which drops the queue) or the negotiation deadline. transmit then sends each command and
 * records it in m_outstanding with its own deadline. One single-shot timer serves both kinds of
 * deadline: checkTimeouts handles whatever is due and rearms the timer for the earliest remaining
 * one. FilterIncoming is a byte state machine whose state persists between calls, so sequences
 * split across reads still parse; it routes verbs to onVerb and server replies to onReply, and
 * passes everything else on.
 */
#include "redirector/rfc2217client.h"

#include <QDateTime>

namespace korv
{

namespace
{

constexpr std::uint8_t kIac = 0xFF, kSb = 0xFA, kSe = 0xF0;
constexpr std::uint8_t kWill = 0xFB, kWont = 0xFC, kDo = 0xFD, kDont = 0xFE;
constexpr std::uint8_t kBinary = 0, kSuppressGoAhead = 3;
// Caps the stored sub-negotiation body; further bytes are dropped, but parsing continues until the
// closing IAC.
constexpr int kMaxSubnegotiation = 256;

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// For example, {kIac, kWill, kOption} gives the bytes FF FB 2C.
QByteArray bytes(std::initializer_list<std::uint8_t> list)
{
    QByteArray out;
    for (const std::uint8_t b : list)
        out.append(char(b));
    return out;
}

} // namespace

TRfc2217Client::TRfc2217Client(Hooks hooks, int replyTimeoutMs, QObject* parent)
    : QObject(parent), m_hooks(std::move(hooks)), m_replyTimeoutMs(replyTimeoutMs)
{
    // Single-shot, because checkTimeouts rearms the timer for the next due deadline each time.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &TRfc2217Client::checkTimeouts);
}

QString TRfc2217Client::commandName(std::uint8_t code)
{
    static const char* const names[] = {
        "SIGNATURE",           "SET-BAUDRATE",       "SET-DATASIZE",       "SET-PARITY",
        "SET-STOPSIZE",        "SET-CONTROL",        "NOTIFY-LINESTATE",   "NOTIFY-MODEMSTATE",
        "FLOWCONTROL-SUSPEND", "FLOWCONTROL-RESUME", "SET-LINESTATE-MASK", "SET-MODEMSTATE-MASK",
        "PURGE-DATA"};
    // Codes 0 to 12 have names; any other value, such as 20, shows as "code 20".
    if (code < std::size(names))
        return QString::fromLatin1(names[code]);
    return QStringLiteral("code %1").arg(code);
}

void TRfc2217Client::Start()
{
    // Stop first discards the previous connection's queue, outstanding commands and parser state.
    Stop();
    m_phase = Phase::WaitingForDo;
    m_negotiationDeadline = now() + m_replyTimeoutMs;
    m_hooks.send(bytes({kIac, kWill, kOption}));
    m_timer.start(m_replyTimeoutMs);
}

void TRfc2217Client::Stop()
{
    m_phase = Phase::Idle;
    m_queue.clear();
    m_outstanding.clear();
    m_answered.clear();
    m_in = In::Data;
    m_sb.clear();
    m_timer.stop();
}

void TRfc2217Client::SendCommand(const QByteArray& command)
{
    switch (m_phase) {
    case Phase::Idle:
        return;
    case Phase::Refused:
        // The code is byte 3 of an FF FA 2C code... frame; a shorter frame is logged as code 0.
        m_hooks.log(QStringLiteral("RFC 2217 %1 not sent, the server refused COM-PORT-OPTION")
                        .arg(commandName(std::uint8_t((command.size() > 3 ? command[3] : 0)))),
                    1);
        return;
    case Phase::WaitingForDo:
        // Kept in order; sent when the phase becomes Ready, dropped on refusal or Stop.
        m_queue.push_back(command);
        return;
    case Phase::Ready:
        transmit(command);
        return;
    }
}

void TRfc2217Client::transmit(const QByteArray& command)
{
    m_hooks.send(command);
    // Entries are appended in send order with one shared time-out, so deadlines rise along the
    // deque while the clock moves forward; checkTimeouts only looks at the front.
    m_outstanding.push_back(
        {std::uint8_t((command.size() > 3 ? command[3] : 0)), now() + m_replyTimeoutMs});
    // An active timer is already set for an earlier deadline, so it is left alone.
    if (!m_timer.isActive())
        m_timer.start(m_replyTimeoutMs);
}

void TRfc2217Client::checkTimeouts()
{
    const qint64 t = now();
    // Silence counts as consent: after the deadline the queued commands go out and ready fires,
    // just as they would after DO.
    if (m_phase == Phase::WaitingForDo && t >= m_negotiationDeadline) {
        m_hooks.log(QStringLiteral("RFC 2217 server did not answer WILL COM-PORT-OPTION, "
                                   "sending the commands anyway"),
                    1);
        m_phase = Phase::Ready;
        // Clearing after the move leaves m_queue known to be empty; the loop iterates the local
        // copy while transmit runs.
        auto queue = std::move(m_queue);
        m_queue.clear();
        for (const QByteArray& c : queue)
            transmit(c);
        if (m_hooks.ready)
            m_hooks.ready();
    }
    // Due commands are only logged and forgotten; nothing is resent.
    while (!m_outstanding.empty() && m_outstanding.front().deadline <= t) {
        m_hooks.log(QStringLiteral("RFC 2217 server did not answer %1, going on")
                        .arg(commandName(m_outstanding.front().code)),
                    1);
        m_outstanding.pop_front();
    }
    // With the negotiation deadline 200 ms away and the front command due in 50 ms, the timer is
    // rearmed for 50 ms; the wait is at least 1 ms.
    qint64 next = -1;
    if (m_phase == Phase::WaitingForDo)
        next = m_negotiationDeadline;
    if (!m_outstanding.empty() && (next < 0 || m_outstanding.front().deadline < next))
        next = m_outstanding.front().deadline;
    if (next >= 0)
        m_timer.start(int(std::max<qint64>(1, next - t)));
}

void TRfc2217Client::onVerb(std::uint8_t verb, std::uint8_t option)
{
    // Only a DO or DONT for option 44 while waiting counts; an answer arriving after the time-out
    // fallback is ignored.
    if (option == kOption && (verb == kDo || verb == kDont)) {
        if (m_phase != Phase::WaitingForDo)
            return;
        if (verb == kDo) {
            m_hooks.log(QStringLiteral("RFC 2217 server accepted COM-PORT-OPTION"), 0);
            m_phase = Phase::Ready;
            auto queue = std::move(m_queue);
            m_queue.clear();
            for (const QByteArray& c : queue)
                transmit(c);
            if (m_hooks.ready)
                m_hooks.ready();
        } else {
            m_hooks.log(QStringLiteral("RFC 2217 server refused COM-PORT-OPTION"), 1);
            m_phase = Phase::Refused;
            m_queue.clear();
        }
        // Rearms the timer for the commands just transmitted.
        checkTimeouts();
        return;
    }
    if (verb == kWont || verb == kDont)
        return; // nothing of ours to switch off
    // The key combines verb and option; for example, DO BINARY gives 0xFD00.
    const int key = verb << 8 | option;
    if (!m_answered.insert(key).second)
        return; // answered once: no negotiation loops
    // WILL 24 is answered with DONT 24, and DO 0 with WILL 0.
    const bool accept = option == kBinary || option == kSuppressGoAhead;
    if (verb == kDo)
        m_hooks.send(bytes({kIac, accept ? kWill : kWont, option}));
    else if (verb == kWill)
        m_hooks.send(bytes({kIac, accept ? kDo : kDont, option}));
}

void TRfc2217Client::onReply(const QByteArray& body)
{
    // body: option, code, value... (IAC IAC already undoubled)
    if (body.size() < 2)
        return;
    const std::uint8_t code = std::uint8_t(body[1]);
    const QByteArray value = body.mid(2);
    // Server replies carry the client code plus 100, so 101 maps back to 1 and can match its
    // outstanding entry.
    const std::uint8_t base = code >= 100 ? std::uint8_t(code - 100) : code;
    QString shown;
    // The baud rate is four big-endian bytes: 00 00 25 80 shows as 9600.
    if (base == 1 && value.size() >= 4) {
        const quint32 rate = quint32(std::uint8_t(value[0])) << 24 |
                             quint32(std::uint8_t(value[1])) << 16 |
                             quint32(std::uint8_t(value[2])) << 8 | std::uint8_t(value[3]);
        shown = QString::number(rate);
    } else if (base == 0) {
        shown = QString::fromLatin1(value);
    } else if (!value.isEmpty()) {
        shown = QString::number(std::uint8_t(value[0]));
    }
    m_hooks.log(QStringLiteral("RFC 2217 server reply %1 %2").arg(commandName(base), shown), 0);
    // Only the first entry with that code is removed, so two pending commands with the same code
    // need two replies.
    for (auto it = m_outstanding.begin(); it != m_outstanding.end(); ++it)
        if (it->code == base) {
            m_outstanding.erase(it);
            break;
        }
}

QByteArray TRfc2217Client::FilterIncoming(const QByteArray& in)
{
    QByteArray out;
    out.reserve(in.size());
    for (const char c : in) {
        const std::uint8_t b = std::uint8_t(c);
        switch (m_in) {
        case In::Data:
            if (b == kIac)
                m_in = In::Iac;
            else
                out.append(c);
            break;
        case In::Iac:
            if (b >= kWill && b <= kDont) {
                m_verb = b;
                m_in = In::Verb;
            } else if (b == kSb) {
                m_sb.clear();
                m_in = In::Sb;
            } else {
                // Any other byte after IAC (IAC IAC, NOP, AYT) is passed on as both bytes, so the
                // filter downstream still sees it.
                out.append(char(kIac));
                out.append(c);
                m_in = In::Data;
            }
            break;
        case In::Verb:
            // The verb and option are consumed here, and nothing is forwarded.
            onVerb(m_verb, b);
            m_in = In::Data;
            break;
        case In::Sb:
            if (b == kIac)
                m_in = In::SbIac;
            else if (m_sb.size() < kMaxSubnegotiation)
                m_sb.append(c);
            break;
        case In::SbIac:
            // A doubled IAC inside the body is stored once.
            if (b == kIac) {
                if (m_sb.size() < kMaxSubnegotiation)
                    m_sb.append(c);
                m_in = In::Sb;
            } else {
                // IAC SE (or a broken end): the sub-negotiation is complete.
                m_in = In::Data;
                // Only option 44 with codes 100 to 112 is consumed; code 99, or any other option,
                // goes downstream.
                const bool serverReply = m_sb.size() >= 2 && std::uint8_t(m_sb[0]) == kOption &&
                                         std::uint8_t(m_sb[1]) >= 100 &&
                                         std::uint8_t(m_sb[1]) <= 112;
                if (serverReply) {
                    onReply(m_sb);
                } else {
                    // Not ours: hand it on as it came, escaped again.
                    out.append(char(kIac));
                    out.append(char(kSb));
                    // IAC bytes in the body are doubled again, because they were stored undoubled.
                    for (const char s : m_sb) {
                        out.append(s);
                        if (std::uint8_t(s) == kIac)
                            out.append(s);
                    }
                    out.append(char(kIac));
                    out.append(char(b == kSe ? kSe : b));
                }
            }
            break;
        }
    }
    return out;
}

} // namespace korv
