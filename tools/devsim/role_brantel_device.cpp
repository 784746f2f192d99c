// Role "brantel-device": the TCP data port of a serial device server that speaks
// Telnet NVT with the COM-PORT-OPTION (44) sub-negotiations, optionally demands a
// TEA challenge answer first, and plays an I/O controller or an IP relay.
//
// Every event is printed on stdout (and appended to --record) as one line:
//   ready <port> | connected | disconnected | tea challenge <text> | tea ok |
//   tea failed <answer hex> | data <hex> | baud <n> | datasize <n> | parity <n> |
//   stopsize <n> | control <n> | io <code hex> <value hex> | sb <hex> | nop | ayt |
//   iac <hex>
// Commands on stdin, one per line, act on every connection:
//   nop | ayt | send <hex> (raw bytes) | data <hex> (0xFF doubled) |
//   input <hex> (new inputs, sent as a 0x34 notification) | close

#include "tools/devsim/devsimutil.h"
#include "tools/devsim/roles.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#include <array>
#include <cstdio>
#include <list>
#include <memory>
#include <unistd.h>

namespace
{

// Telnet bytes: IAC, subnegotiation begin and end, no-operation and are-you-there.
constexpr quint8 kIac = 0xFF, kSb = 0xFA, kSe = 0xF0, kNop = 0xF1, kAyt = 0xF6;
// The number of bytes kept per subnegotiation; further bytes are dropped until IAC SE ends it.
constexpr int kMaxSubnegotiation = 64;

using devsim::beWord;
using devsim::teaEncipher;

// Doubles every 0xFF so that data cannot be read as a Telnet command; for example, 01 FF 02
// becomes 01 FF FF 02.
QByteArray escaped(const QByteArray& data)
{
    QByteArray out;
    out.reserve(data.size());
    for (const char c : data) {
        out.append(c);
        if (quint8(c) == kIac)
            out.append(c);
    }
    return out;
}

// Frames a COM-PORT-OPTION subnegotiation: IAC SB 0x2C (44), then the code, the escaped value, and
// IAC SE.
QByteArray subnegotiation(quint8 code, const QByteArray& value)
{
    return QByteArray("\xFF\xFA\x2C", 3) + char(code) + escaped(value) + QByteArray("\xFF\xF0", 2);
}

// Settings from the command line, copied into the Device.
struct Options {
    bool tea = false;
    std::array<quint32, 4> key{};
    QByteArray fixedChallenge; // sent verbatim instead of a random one
    bool relay = false;
    bool echo = false;
    bool ack = false;
};

class Device;

// One accepted connection: TEA gate, then the NVT stream.
struct Link {
    // Telnet parser state carried across reads: plain data, after IAC, after an option verb,
    // inside SB, and after IAC inside SB.
    enum class Nvt { Data, Iac, Option, Sb, SbIac };

    QTcpSocket* socket = nullptr;
    // True from the challenge until 12 answer bytes have arrived. While it is true, the link gets
    // no broadcasts and its input is not parsed as Telnet.
    bool awaitingAnswer = false;
    QByteArray challenge; // decoded bytes of the challenge sent
    // The answer as received, as base64 text of up to 12 bytes.
    QByteArray answer;
    Nvt nvt = Nvt::Data;
    // Body of the current subnegotiation, with IAC doubling already undone.
    QByteArray sb;
};

// Holds the emulated device's I/O bytes and every open link. Each link's readyRead and
// disconnected signals call back into it, and stdin commands reach all links through command().
class Device
{
public:
    Device(const Options& options, quint8 inputs, quint8 outputs, quint8 status)
        : m_options(options), m_inputs(inputs), m_outputs(outputs), m_status(status)
    {
    }

    devsim::TEventLog log;
    QTcpServer server;

    void say(const QString& line) { log.say(line); }

    // Links live in a std::list, so the pointer each lambda captures stays valid while other links
    // are added and removed.
    void accept()
    {
        while (QTcpSocket* s = server.nextPendingConnection()) {
            m_links.push_back(Link{});
            Link* link = &m_links.back();
            link->socket = s;
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, link] { read(*link); });
            // The socket is the context object of these connections, so they end when the socket
            // is destroyed.
            QObject::connect(s, &QTcpSocket::disconnected, s, [this, link] { drop(link); });
            say(QStringLiteral("connected"));
            // With a TEA key, the challenge goes out at once, before any data.
            if (m_options.tea)
                sendChallenge(*link);
        }
    }

    void command(const QByteArray& rawLine)
    {
        // A verb, then an optional argument after the first space; blanks around both are trimmed.
        const QByteArray line = rawLine.trimmed();
        const int space = line.indexOf(' ');
        const QByteArray verb = space < 0 ? line : line.left(space);
        const QByteArray arg = space < 0 ? QByteArray() : line.mid(space + 1).trimmed();
        // send passes the hex bytes unchanged, so it can inject Telnet commands, while data
        // doubles 0xFF first. fromHex skips characters that are not hex digits.
        if (verb == "nop")
            broadcast(QByteArray("\xFF\xF1", 2));
        else if (verb == "ayt")
            broadcast(QByteArray("\xFF\xF6", 2));
        else if (verb == "send")
            broadcast(QByteArray::fromHex(arg));
        else if (verb == "data")
            broadcast(escaped(QByteArray::fromHex(arg)));
        else if (verb == "input") {
            // Unparsable hex gives 0; the new value goes to all links as code 0x34.
            m_inputs = quint8(arg.toUInt(nullptr, 16));
            broadcast(subnegotiation(0x34, QByteArray(1, char(m_inputs))));
        } else if (verb == "close") {
            // disconnectFromHost() may drop the link at once: not while iterating.
            QList<QPointer<QTcpSocket>> sockets;
            for (Link& l : m_links)
                sockets.append(l.socket);
            for (const auto& s : sockets)
                if (s)
                    s->disconnectFromHost();
        } else if (!verb.isEmpty()) {
            // Unknown verbs are only reported on stderr; an empty line does nothing.
            std::fprintf(stderr, "brantel-device: unknown command \"%s\"\n", verb.constData());
        }
    }

private:
    // Links still waiting for their TEA answer are skipped.
    void broadcast(const QByteArray& bytes)
    {
        for (Link& l : m_links)
            if (!l.awaitingAnswer)
                l.socket->write(bytes);
    }

    // Called from the socket's disconnected signal, so the socket is deleted later rather than at
    // once.
    void drop(Link* link)
    {
        say(QStringLiteral("disconnected"));
        // Cuts every signal connection of the socket first, so no callback can reach the Link
        // after it is erased.
        link->socket->disconnect();
        link->socket->deleteLater();
        // Erasing frees the Link, so link must not be used after this line.
        m_links.remove_if([link](const Link& l) { return &l == link; });
    }

    // A random challenge is 8 random bytes plus a ninth that makes their sum 0 mod 256, sent as 12
    // base64 characters. For example, bytes summing to 0x305 (low byte 0x05) get 0xFB as the ninth
    // byte.
    void sendChallenge(Link& link)
    {
        QByteArray text = m_options.fixedChallenge;
        if (text.isEmpty()) {
            QByteArray c(9, '\0');
            quint8 sum = 0;
            for (int i = 0; i < 8; ++i) {
                c[i] = char(QRandomGenerator::global()->bounded(256));
                sum += quint8(c[i]);
            }
            c[8] = char(quint8(0 - sum));
            text = c.toBase64();
        }
        // Only the decoded bytes are compared later; a fixed text that decodes to fewer than 8
        // bytes makes every answer wrong.
        link.challenge = QByteArray::fromBase64(text);
        link.awaitingAnswer = true;
        say(QStringLiteral("tea challenge %1").arg(QString::fromLatin1(text)));
        // Sent raw, with no Telnet framing.
        link.socket->write(text);
    }

    // An answer is right when it decodes to 9 bytes whose sum is 0 mod 256, and its first two
    // big-endian words equal the challenge's first two words enciphered under the key.
    bool answerIsRight(const Link& link) const
    {
        const QByteArray reply = QByteArray::fromBase64(link.answer);
        if (reply.size() != 9 || link.challenge.size() < 8)
            return false;
        quint8 sum = 0;
        for (const char c : reply)
            sum += quint8(c);
        quint32 y = beWord(link.challenge, 0);
        quint32 z = beWord(link.challenge, 4);
        teaEncipher(m_options.key, y, z);
        return sum == 0 && beWord(reply, 0) == y && beWord(reply, 4) == z;
    }

    void read(Link& link)
    {
        QByteArray bytes = link.socket->readAll();
        if (link.awaitingAnswer) {
            // Collects at most 12 answer bytes in total, across as many reads as needed; bytes
            // that follow them in the same read go on to the Telnet parser below.
            const int take = std::min<int>(12 - int(link.answer.size()), int(bytes.size()));
            link.answer += bytes.left(take);
            bytes.remove(0, take);
            if (link.answer.size() < 12)
                return;
            link.awaitingAnswer = false;
            if (!answerIsRight(link)) {
                say(QStringLiteral("tea failed %1").arg(QString::fromLatin1(link.answer.toHex())));
                // A wrong answer ends the connection, and the rest of this read is dropped.
                link.socket->disconnectFromHost();
                return;
            }
            say(QStringLiteral("tea ok"));
        }
        // Data bytes between Telnet commands collect here. Each command flushes them first, so the
        // event lines keep stream order.
        QByteArray data;
        for (const char ch : bytes)
            nvtByte(link, quint8(ch), data);
        // Whatever remains is reported as one data line for this read.
        flushData(link, data);
    }

    void flushData(Link& link, QByteArray& data)
    {
        if (data.isEmpty())
            return;
        say(QStringLiteral("data %1").arg(QString::fromLatin1(data.toHex())));
        // Echoed with 0xFF doubled, so the peer reads back the same bytes.
        if (m_options.echo)
            link.socket->write(escaped(data));
        data.clear();
    }

    void nvtByte(Link& link, quint8 b, QByteArray& data)
    {
        using Nvt = Link::Nvt;
        switch (link.nvt) {
        case Nvt::Data:
            if (b == kIac)
                link.nvt = Nvt::Iac;
            else
                data.append(char(b));
            break;
        case Nvt::Iac:
            // IAC IAC stands for one literal 0xFF data byte.
            link.nvt = Nvt::Data;
            if (b == kIac) {
                data.append(char(b));
                break;
            }
            // Data received before a command is reported before the command's own line.
            flushData(link, data);
            if (b == kSb) {
                link.sb.clear();
                link.nvt = Nvt::Sb;
            } else if (b == kNop) {
                say(QStringLiteral("nop"));
            } else if (b == kAyt) {
                say(QStringLiteral("ayt"));
            } else if (b >= 0xFB) {
                link.nvt = Nvt::Option; // WILL/WONT/DO/DONT and their option byte
                say(QStringLiteral("iac %1").arg(uint(b), 2, 16, QLatin1Char('0')));
            } else {
                say(QStringLiteral("iac %1").arg(uint(b), 2, 16, QLatin1Char('0')));
            }
            break;
        case Nvt::Option:
            // The option byte after WILL, WONT, DO or DONT is skipped without a report.
            link.nvt = Nvt::Data;
            break;
        case Nvt::Sb:
            if (b == kIac)
                link.nvt = Nvt::SbIac;
            else if (link.sb.size() < kMaxSubnegotiation)
                link.sb.append(char(b));
            break;
        case Nvt::SbIac:
            if (b == kSe) {
                link.nvt = Nvt::Data;
                subnegotiationReceived(link);
            } else {
                // Any byte after IAC other than SE is kept as body data.
                link.nvt = Nvt::Sb;
                if (link.sb.size() < kMaxSubnegotiation)
                    link.sb.append(char(b)); // IAC IAC: one 0xFF
            }
            break;
        }
    }

    void subnegotiationReceived(Link& link)
    {
        const QByteArray& sb = link.sb;
        // Bodies that do not start with 44, or are shorter than 3 bytes, are reported raw. The
        // length check guarantees that value[0] exists below.
        if (sb.size() < 3 || quint8(sb[0]) != 44) {
            say(QStringLiteral("sb %1").arg(QString::fromLatin1(sb.toHex())));
            return;
        }
        const quint8 code = quint8(sb[1]);
        const QByteArray value = sb.mid(2);
        static const char* const names[] = {"baud", "datasize", "parity", "stopsize", "control"};
        if (code >= 1 && code <= 5) {
            // Baud is read as a big-endian word when 4 value bytes are present; for example, value
            // 00 00 25 80 prints "baud 9600". Other codes, and a shorter baud value, use the first
            // byte.
            const quint32 n = code == 1 && value.size() >= 4 ? beWord(value, 0) : quint8(value[0]);
            say(QStringLiteral("%1 %2").arg(QLatin1String(names[code - 1])).arg(n));
            // With --ack, the same value returns under code + 100, for example code 1 as 101.
            if (m_options.ack)
                link.socket->write(subnegotiation(quint8(code + 100), value));
            return;
        }
        // Only the I/O codes 0x32 and 0x33 go on; everything else is reported raw.
        if (code != 0x32 && code != 0x33) {
            say(QStringLiteral("sb %1").arg(QString::fromLatin1(sb.toHex())));
            return;
        }
        const quint8 v = quint8(value[0]);
        say(QStringLiteral("io %1 %2")
                .arg(uint(code), 2, 16, QLatin1Char('0'))
                .arg(uint(v), 2, 16, QLatin1Char('0')));
        // The io line is printed before the device answers, for either kind.
        if (m_options.relay)
            relayCommand(link, code, v);
        else
            controllerCommand(link, code, v);
    }

    void reply(Link& link, quint8 code, quint8 value)
    {
        link.socket->write(subnegotiation(code, QByteArray(1, char(value))));
    }

    // Controller: 0x33 sets the outputs and answers them as 0x97. A 0x32 with value 00 answers the
    // inputs as 0x96, and with value 30 answers the outputs as 0x97; other values get no answer.
    void controllerCommand(Link& link, quint8 code, quint8 v)
    {
        if (code == 0x33) {
            m_outputs = v;
            reply(link, 0x97, m_outputs);
        } else if (v == 0x00) {
            reply(link, 0x96, m_inputs);
        } else if (v == 0x30) {
            reply(link, 0x97, m_outputs);
        }
    }

    // Relay reply 0x97: bit 0 channel 1 state, bit 7 channel 2 state, bit 5
    // channel 1 set-point, bit 6 channel 2 set-point, bit 1 red LED.
    void relayCommand(Link& link, quint8 code, quint8 v)
    {
        // The relay answers only 0x32; a 0x33 is printed but otherwise ignored.
        if (code != 0x32)
            return;
        struct Bit {
            quint8 on, off;
            int bit;
        };
        // On/off command pairs and the bit each one drives in m_outputs.
        static const Bit bits[] = {
            {0x15, 0x25, 5}, {0x10, 0x20, 0}, {0x16, 0x26, 6}, {0x17, 0x27, 7}, {0x11, 0x21, 1}};
        if (v == 0x00) {
            reply(link, 0x96, m_status);
            return;
        }
        if (v == 0x30) {
            reply(link, 0x97, m_outputs);
            return;
        }
        // Example: with outputs 00, command 0x10 sets bit 0, so the 0x97 answer carries 01, and
        // 0x20 would clear that bit again. Unknown values get no answer.
        for (const Bit& b : bits) {
            if (v == b.on || v == b.off) {
                if (v == b.on)
                    m_outputs |= quint8(1u << b.bit);
                else
                    m_outputs &= quint8(~(1u << b.bit));
                reply(link, 0x97, m_outputs);
                return;
            }
        }
    }

    Options m_options;
    quint8 m_inputs;
    quint8 m_outputs;
    quint8 m_status;
    std::list<Link> m_links;
};

// Four comma-separated hex words; any part that does not parse or exceeds 32 bits rejects the
// whole key.
bool parseKey(const QString& text, std::array<quint32, 4>& key)
{
    const QStringList parts = text.split(u',');
    if (parts.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        key[size_t(i)] = parts[i].trimmed().toUInt(&ok, 16);
        if (!ok)
            return false;
    }
    return true;
}

// One hex byte, 0..ff.
bool parseHexByte(const QString& text, quint8& out)
{
    bool ok = false;
    const uint v = text.toUInt(&ok, 16);
    if (!ok || v > 255)
        return false;
    out = quint8(v);
    return true;
}

// Checks the options and exits with 2 on any bad one, opens the record and the server (exit 1 if
// it cannot listen), wires stdin commands and network events to the Device, and runs the event
// loop.
int run(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Plays the TCP data port of a device server with Telnet NVT and COM-PORT-OPTION "
        "sub-negotiations, an optional TEA challenge, and an I/O controller or IP relay.\n"
        "Prints \"ready <port>\" when listening and one line per event; reads commands "
        "(nop, ayt, send HEX, data HEX, input HEX, close) from stdin.");
    parser.addHelpOption();
    parser.addOption({"listen", "Local address to listen on.", "address", "127.0.0.1"});
    parser.addOption({"port", "TCP port (0: system picks).", "port", "0"});
    parser.addOption({"tea-key",
                      "Demand a TEA challenge answer under this key: four hex words, "
                      "e.g. 7A31C9E4,B05D2F68,4E9A13C7,D2680B5F.",
                      "k0,k1,k2,k3"});
    parser.addOption({"tea-challenge",
                      "Send this text as the challenge instead of a random one (needs "
                      "--tea-key).",
                      "text"});
    parser.addOption({"kind", "Device kind: io (I/O controller) or relay.", "kind", "io"});
    parser.addOption({"inputs", "I/O controller inputs (hex; bit clear = active).", "hex", "ff"});
    parser.addOption({"outputs", "Initial outputs / relay bits (hex).", "hex", "00"});
    parser.addOption({"dip2", "Relay DIP2 switch: on or off.", "state", "off"});
    parser.addOption({"echo", "Send received data back (0xFF doubled)."});
    parser.addOption(
        {"ack", "Answer the line-setting commands 1..5 with code + 100 as RFC 2217 does."});
    parser.addOption({"record", "Also append every event line to this file.", "file"});
    // A program name goes first because the parser skips the first element.
    parser.process(QStringList{QStringLiteral("devsim brantel-device")} + args);

    Options options;
    if (parser.isSet("tea-key")) {
        options.tea = true;
        if (!parseKey(parser.value("tea-key"), options.key)) {
            std::fprintf(stderr, "brantel-device: bad --tea-key\n");
            return 2;
        }
    }
    if (parser.isSet("tea-challenge")) {
        if (!options.tea) {
            std::fprintf(stderr, "brantel-device: --tea-challenge needs --tea-key\n");
            return 2;
        }
        options.fixedChallenge = parser.value("tea-challenge").toLatin1();
        if (options.fixedChallenge.isEmpty()) {
            std::fprintf(stderr, "brantel-device: empty --tea-challenge\n");
            return 2;
        }
    }
    const QString kind = parser.value("kind");
    if (kind != u"io" && kind != u"relay") {
        std::fprintf(stderr, "brantel-device: --kind must be io or relay\n");
        return 2;
    }
    options.relay = kind == u"relay";
    options.echo = parser.isSet("echo");
    options.ack = parser.isSet("ack");
    quint8 inputs = 0, outputs = 0;
    if (!parseHexByte(parser.value("inputs"), inputs) ||
        !parseHexByte(parser.value("outputs"), outputs)) {
        std::fprintf(stderr, "brantel-device: --inputs and --outputs take one hex byte\n");
        return 2;
    }
    const QString dip2 = parser.value("dip2");
    if (dip2 != u"on" && dip2 != u"off") {
        std::fprintf(stderr, "brantel-device: --dip2 must be on or off\n");
        return 2;
    }
    // Relay status: bit 4 clear means DIP2 on.
    const quint8 status = dip2 == u"on" ? 0x00 : 0x10;
    bool ok = false;
    // Port 0 lets the system choose; the actual number appears in the ready line.
    const uint port = parser.value("port").toUInt(&ok);
    const QHostAddress address(parser.value("listen"));
    if (!ok || port > 65535 || address.isNull()) {
        std::fprintf(stderr, "brantel-device: bad --listen or --port\n");
        return 2;
    }

    Device device(options, inputs, outputs, status);
    // The record is opened before listening, so it also gets the ready line.
    if (parser.isSet("record") && !device.log.openRecord(parser.value("record"), "brantel-device"))
        return 2;
    if (!device.server.listen(address, quint16(port))) {
        std::fprintf(stderr, "brantel-device: cannot listen: %s\n",
                     qPrintable(device.server.errorString()));
        return 1;
    }
    QObject::connect(&device.server, &QTcpServer::newConnection, [&device] { device.accept(); });

    // Stdin is read only when it signals readable, inside the same event loop as the sockets.
    QSocketNotifier stdinNotifier(STDIN_FILENO, QSocketNotifier::Read);
    devsim::TLineReader commands(STDIN_FILENO);
    QObject::connect(&stdinNotifier, &QSocketNotifier::activated, [&] {
        std::vector<std::string> lines;
        if (!commands.read(lines))
            stdinNotifier.setEnabled(false); // EOF: keep serving the network
        for (const std::string& line : lines)
            device.command(QByteArray::fromStdString(line));
    });

    // Printed only after listening has succeeded, so a test can connect as soon as it reads this
    // line.
    device.say(QStringLiteral("ready %1").arg(device.server.serverPort()));
    return QCoreApplication::exec();
}

} // namespace

DEVSIM_ROLE("brantel-device",
            "TCP data port with Telnet NVT / COM-PORT-OPTION, TEA challenge, I/O controller "
            "or relay",
            run);
