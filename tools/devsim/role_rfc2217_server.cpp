// Role "rfc2217-server": a strictly standard RFC 2217 access server. It
// offers binary mode, accepts COM-PORT-OPTION only after the client's
// IAC WILL 44 (answering IAC DO 44), ignores commands that come before it,
// and answers every client-to-server command with its code + 100 and the
// value it took.
//
// Event lines on stdout (and --record): ready <port> | connected |
// disconnected | comport on | ignored <code> | baud <n> | datasize <n> |
// parity <n> | stopsize <n> | control <n> | unanswered <code> | option <verb> <opt> |
// data <hex>
// Options: --echo (data back, 0xFF doubled), --silent-control (SET-CONTROL is
// never answered, as with a serial device without modem lines), --no-do (the
// WILL 44 is never answered).

#include "tools/devsim/devsimutil.h"
#include "tools/devsim/roles.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <memory>

namespace
{

// Telnet command bytes: IAC escapes, SB and SE frame a subnegotiation, WILL and DO negotiate an
// option; 44 is the COM-PORT option.
constexpr quint8 kIac = 0xFF, kSb = 0xFA, kSe = 0xF0, kWill = 0xFB, kDo = 0xFD;
constexpr quint8 kComPort = 44;
// Subnegotiation bytes past this limit are dropped, so an unterminated SB cannot grow m_sb without
// bound.
constexpr int kMaxSubnegotiation = 64;

struct Options {
    bool echo = false;
    bool silentControl = false;
    bool noDo = false;
};

// One instance per connection parses the client's stream and answers on the same socket. It is
// parented to the socket and dies with it; options and log are references into run(), which
// outlive every session because run() stays in exec().
class Session : public QObject
{
public:
    Session(QTcpSocket* socket, const Options& options, devsim::TEventLog& log)
        : m_socket(socket), m_options(options), m_log(log)
    {
        connect(socket, &QTcpSocket::readyRead, this, &Session::read);
        // Binary transmission both ways, as access servers offer it.
        socket->write(QByteArray("\xFF\xFB\x00\xFF\xFD\x00", 6));
    }

private:
    // Parser states: plain data, after IAC, after a negotiation verb, inside a subnegotiation,
    // after IAC inside one. The state is a member, so a sequence split across reads resumes where
    // it stopped.
    enum class In { Data, Iac, Verb, Sb, SbIac };

    void read()
    {
        const QByteArray bytes = m_socket->readAll();
        QByteArray data;
        for (const char c : bytes) {
            const quint8 b = quint8(c);
            switch (m_in) {
            case In::Data:
                if (b == kIac)
                    m_in = In::Iac;
                else
                    data.append(c);
                break;
            case In::Iac:
                // IAC IAC is an escaped 0xFF data byte.
                if (b == kIac) {
                    data.append(c);
                    m_in = In::Data;
                } else if (b >= kWill && b <= 0xFE) {
                    m_verb = b;
                    m_in = In::Verb;
                } else if (b == kSb) {
                    m_sb.clear();
                    m_in = In::Sb;
                } else {
                    m_in = In::Data; // NOP, AYT and the like
                }
                break;
            case In::Verb:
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
                if (b == kIac) {
                    m_sb.append(c);
                    m_in = In::Sb;
                } else {
                    m_in = In::Data;
                    if (b == kSe)
                        onCommand(m_sb);
                }
                break;
            }
        }
        // Data from one read() call is logged as one hex line, so a client write arriving in
        // pieces shows as several lines.
        if (data.isEmpty())
            return;
        m_log.say(QStringLiteral("data %1").arg(QString::fromLatin1(data.toHex())));
        if (m_options.echo) {
            QByteArray out;
            // Doubling 0xFF keeps echoed data from being parsed as a command by the client.
            for (const char c : data) {
                out.append(c);
                if (quint8(c) == kIac)
                    out.append(c);
            }
            m_socket->write(out);
        }
    }

    void onVerb(quint8 verb, quint8 option)
    {
        // verb - kWill maps 0xFB..0xFE to 0..3, the order of this table.
        static const char* const verbs[] = {"will", "wont", "do", "dont"};
        m_log.say(QStringLiteral("option %1 %2").arg(verbs[verb - kWill]).arg(option));
        // Only the first WILL COM-PORT is answered with IAC DO 44; with --no-do m_comPort stays
        // false, so every later command is logged as ignored.
        if (verb == kWill && option == kComPort && !m_comPort) {
            if (m_options.noDo)
                return;
            m_comPort = true;
            m_socket->write(QByteArray("\xFF\xFD\x2C", 3));
            m_log.say(QStringLiteral("comport on"));
        }
    }

    void onCommand(const QByteArray& sb)
    {
        // A command needs option byte 44, a code and at least one value byte; shorter ones are
        // dropped without a log line.
        if (sb.size() < 3 || quint8(sb[0]) != kComPort)
            return;
        const quint8 code = quint8(sb[1]);
        const QByteArray value = sb.mid(2);
        if (!m_comPort) {
            m_log.say(QStringLiteral("ignored %1").arg(code));
            return;
        }
        static const char* const names[] = {"",       "baud",     "datasize",
                                            "parity", "stopsize", "control"};
        // Only codes 1 to 5 are logged and answered; the names table is indexed by code.
        if (code < 1 || code > 5) {
            m_log.say(QStringLiteral("ignored %1").arg(code));
            return;
        }
        // Baud is shown as a big-endian 32-bit value when four bytes came, e.g. 00 00 25 80 gives
        // 9600; other codes show their first value byte.
        const quint32 shown = code == 1 && value.size() >= 4
                                  ? devsim::beWord(value, 0)
                                  : quint32(value.isEmpty() ? 0 : quint8(value[0]));
        m_log.say(QStringLiteral("%1 %2").arg(QLatin1String(names[code])).arg(shown));
        if (code == 5 && m_options.silentControl) {
            m_log.say(QStringLiteral("unanswered 5"));
            return;
        }
        // The answer returns the value under code + 100, so baud code 1 comes back as 101, framed
        // as IAC SB 44 ... IAC SE with 0xFF value bytes doubled.
        QByteArray reply("\xFF\xFA\x2C", 3);
        reply.append(char(code + 100));
        for (const char c : value) {
            reply.append(c);
            if (quint8(c) == kIac)
                reply.append(c);
        }
        reply.append("\xFF\xF0", 2);
        m_socket->write(reply);
    }

    QTcpSocket* m_socket;
    const Options& m_options;
    devsim::TEventLog& m_log;
    In m_in = In::Data;
    quint8 m_verb = 0;
    QByteArray m_sb;
    bool m_comPort = false;
};

int run(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription("Plays a standard RFC 2217 access server.");
    parser.addHelpOption();
    parser.addOption({"listen", "Local address to listen on.", "address", "127.0.0.1"});
    parser.addOption({"port", "TCP port (0: system picks).", "port", "0"});
    parser.addOption({"echo", "Send received data back (0xFF doubled)."});
    parser.addOption({"silent-control", "Never answer SET-CONTROL."});
    parser.addOption({"no-do", "Never answer the client's WILL COM-PORT-OPTION."});
    parser.addOption({"record", "Also append every event line to this file.", "file"});
    parser.process(QStringList{QStringLiteral("devsim rfc2217-server")} + args);

    Options options;
    options.echo = parser.isSet("echo");
    options.silentControl = parser.isSet("silent-control");
    options.noDo = parser.isSet("no-do");
    bool ok = false;
    const uint port = parser.value("port").toUInt(&ok);
    const QHostAddress address(parser.value("listen"));
    // Rejects a non-numeric or too large port and a listen address QHostAddress cannot parse.
    if (!ok || port > 65535 || address.isNull()) {
        std::fprintf(stderr, "rfc2217-server: bad --listen or --port\n");
        return 2;
    }
    devsim::TEventLog log;
    if (parser.isSet("record") && !log.openRecord(parser.value("record"), "rfc2217-server"))
        return 2;
    QTcpServer server;
    if (!server.listen(address, quint16(port))) {
        std::fprintf(stderr, "rfc2217-server: cannot listen: %s\n",
                     qPrintable(server.errorString()));
        return 1;
    }
    // Loops because one signal can stand for several queued connections.
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = server.nextPendingConnection()) {
            log.say(QStringLiteral("connected"));
            auto* session = new Session(s, options, log);
            // The session is freed with its socket, which the disconnected handler deletes later.
            session->setParent(s);
            QObject::connect(s, &QTcpSocket::disconnected, s, [&log, s] {
                log.say(QStringLiteral("disconnected"));
                s->deleteLater();
            });
        }
    });
    log.say(QStringLiteral("ready %1").arg(server.serverPort()));
    return QCoreApplication::exec();
}

} // namespace

DEVSIM_ROLE("rfc2217-server", "standard RFC 2217 access server (strict negotiation)", run);
