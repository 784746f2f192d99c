// Role "brantel-search": a device server answering the redirector's 48-byte UDP
// search request with its tagged description (MAC, addresses, flags, data port).
// Several instances may share one port (the port is opened shared), so one
// broadcast reaches them all.
//
// Every event is printed on stdout (and appended to --record) as one line:
//   ready <port> | request <sender>:<port> ok | request <sender>:<port> bad <hex> |
//   replied <bytes> <sender>:<port>

#include "redirector/searchprotocol.h"
#include "tools/devsim/devsimutil.h"
#include "tools/devsim/roles.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <array>
#include <cstdio>
#include <memory>

namespace
{

namespace sp = korv::searchprotocol;

using devsim::beWord;
using devsim::teaEncipher;

// Stores w big-endian in bytes at..at+3, so 0xC0A8013C becomes C0 A8 01 3C; the caller must supply
// an array at least at+4 bytes long.
void putWord(QByteArray& b, int at, quint32 w)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(w >> (24 - 8 * i));
}

// Bytes 40-47: the TEA-CBC chain value of bytes 0-39 under the search key.
void tag(QByteArray& reply)
{
    // The pair starts at zero, so the chain has a zero starting value; each 8-byte block is XORed
    // into the running pair before enciphering, so the final pair depends on every tagged byte in
    // order.
    quint32 y = 0, z = 0;
    for (int at = 0; at < int(sp::kTaggedLength); at += 8) {
        y ^= beWord(reply, at);
        z ^= beWord(reply, at + 4);
        teaEncipher(sp::kSearchKey, y, z);
    }
    // The tag is written big-endian, y first, so a receiver that recomputes the chain the same way
    // can compare all eight bytes.
    putWord(reply, int(sp::kTagOffset), y);
    putWord(reply, int(sp::kTagOffset) + 4, z);
}

// Accepts exactly six colon-separated fields of two hex digits each, for example
// "02:00:00:12:3A:BC" giving six bytes; on failure `out` may already hold the fields parsed so
// far.
bool parseMac(const QString& text, QByteArray& out)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 6)
        return false;
    out.clear();
    for (const QString& p : parts) {
        bool ok = false;
        const uint v = p.toUInt(&ok, 16);
        if (!ok || p.size() != 2 || v > 255)
            return false;
        out.append(char(v));
    }
    return true;
}

bool putAddress(QByteArray& reply, std::size_t offset, const QString& text)
{
    bool ok = false;
    const QHostAddress a(text);
    const quint32 v = a.toIPv4Address(&ok);
    if (!ok)
        return false;
    putWord(reply, int(offset), v);
    return true;
}

// The reply is built once in run, before binding, and every valid request gets the same bytes.
struct Responder {
    QUdpSocket socket;
    QByteArray reply;
    devsim::TEventLog log;

    void say(const QString& line) { log.say(line); }

    void serve()
    {
        // The request must match byte for byte, length included, so a longer datagram with a
        // correct prefix is also reported as bad.
        static constexpr auto request = sp::searchRequest();
        const QByteArray expected(reinterpret_cast<const char*>(request.data()),
                                  qsizetype(request.size()));
        // One readyRead can stand for several queued datagrams, so all pending ones are read here;
        // each is judged on its own.
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram d = socket.receiveDatagram(4096);
            const QString who =
                QStringLiteral("%1:%2").arg(d.senderAddress().toString()).arg(d.senderPort());
            if (d.data() != expected) {
                say(QStringLiteral("request %1 bad %2").arg(who, QString(d.data().toHex())));
                continue;
            }
            // "ok" is logged before sending, so a failed send shows as an "ok" line without a
            // "replied" line.
            say(QStringLiteral("request %1 ok").arg(who));
            // "replied" is logged only when the whole reply was written in one datagram.
            if (socket.writeDatagram(reply, d.senderAddress(), quint16(d.senderPort())) ==
                reply.size())
                say(QStringLiteral("replied %1 %2").arg(reply.size()).arg(who));
        }
    }
};

// Returns 2 for any bad option or an unopenable record file, 1 when binding fails, and otherwise
// the event loop's result.
int run(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Plays a device server answering the 48-byte UDP device search with a tagged reply.\n"
        "Prints \"ready <port>\" when listening and one line per request and reply.");
    parser.addHelpOption();
    parser.addOption({"listen", "Local address to listen on.", "address", "0.0.0.0"});
    parser.addOption({"port", "UDP port (0: system picks), shared with other instances.", "port",
                      QString::number(sp::kSearchPort)});
    parser.addOption({"mac", "MAC address.", "xx:xx:xx:xx:xx:xx", "02:00:00:12:3A:BC"});
    parser.addOption({"ip", "IPv4 address the device reports.", "address", "192.168.1.60"});
    parser.addOption({"mask", "Network mask.", "address", "255.255.255.0"});
    parser.addOption({"gateway", "Gateway.", "address", "192.168.1.1"});
    parser.addOption({"range", "\"Range\" address.", "address", "0.0.0.0"});
    parser.addOption({"rmask", "\"Rmask\" address.", "address", "0.0.0.0"});
    parser.addOption({"data-port", "TCP data port.", "port", "10001"});
    parser.addOption({"tea", "Report TEA authentication enabled."});
    parser.addOption({"nvt", "Report NVT enabled."});
    parser.addOption({"tcp-setup", "Report TCP setup enabled."});
    parser.addOption({"wrong-tag", "Tag the reply wrongly (one tag byte changed)."});
    parser.addOption({"size",
                      "Reply length in bytes: shorter cuts the reply, longer pads it with "
                      "zeros (the tag stays at bytes 40-47).",
                      "bytes", QString::number(sp::kPacketSize)});
    parser.addOption({"record", "Also append every event line to this file.", "file"});
    // QCommandLineParser treats the first element as the program name, so one is put in front of
    // the role's own arguments.
    parser.process(QStringList{QStringLiteral("devsim brantel-search")} + args);

    Responder r;
    // Starting from kPacketSize zero bytes leaves every field no option fills at zero.
    r.reply = QByteArray(int(sp::kPacketSize), '\0');
    QByteArray mac;
    if (!parseMac(parser.value("mac"), mac)) {
        std::fprintf(stderr, "brantel-search: bad --mac\n");
        return 2;
    }
    // Replaces exactly six bytes with six, so the reply length does not change.
    r.reply.replace(int(sp::kMacOffset), 6, mac);
    const std::pair<const char*, std::size_t> addresses[] = {
        {"ip", sp::kAddressOffset},  {"mask", sp::kMaskOffset},   {"gateway", sp::kGatewayOffset},
        {"range", sp::kRangeOffset}, {"rmask", sp::kRmaskOffset},
    };
    for (const auto& [option, offset] : addresses) {
        if (!putAddress(r.reply, offset, parser.value(option))) {
            std::fprintf(stderr, "brantel-search: bad --%s\n", option);
            return 2;
        }
    }
    bool portOk = false, sizeOk = false;
    const uint dataPort = parser.value("data-port").toUInt(&portOk);
    const uint size = parser.value("size").toUInt(&sizeOk);
    // A data port over 65535 would not fit the two-byte field; the reply size is held to 1..1024
    // bytes.
    if (!portOk || !sizeOk || dataPort > 65535 || size < 1 || size > 1024) {
        std::fprintf(stderr, "brantel-search: bad --data-port or --size\n");
        return 2;
    }
    // The data port is big-endian: 10001 is 0x2711, stored as 27 11.
    r.reply[int(sp::kDataPortOffset)] = char(dataPort >> 8);
    r.reply[int(sp::kDataPortOffset) + 1] = char(dataPort);
    r.reply[int(sp::kFlagsOffset)] =
        char((parser.isSet("tea") ? sp::kFlagTea : 0) | (parser.isSet("nvt") ? sp::kFlagNvt : 0) |
             (parser.isSet("tcp-setup") ? sp::kFlagTcpSetup : 0));
    // Tagging comes after every field is set; writing a field afterwards would leave the tag
    // computed over old bytes.
    tag(r.reply);
    // Flips the lowest bit of byte kPacketSize-1, which lies inside the tag.
    if (parser.isSet("wrong-tag"))
        r.reply[int(sp::kPacketSize) - 1] = char(r.reply[int(sp::kPacketSize) - 1] ^ 0x01);
    // Resizing comes after tagging and the tag is not recomputed: --size 44 keeps only half the
    // tag, and --size 60 adds twelve zero bytes after it.
    r.reply.resize(int(size), '\0');

    bool ok = false;
    const uint port = parser.value("port").toUInt(&ok);
    const QHostAddress address(parser.value("listen"));
    if (!ok || port > 65535 || address.isNull()) {
        std::fprintf(stderr, "brantel-search: bad --listen or --port\n");
        return 2;
    }
    // The record file is opened before binding, so the "ready" line is recorded too.
    if (parser.isSet("record") && !r.log.openRecord(parser.value("record"), "brantel-search"))
        return 2;
    // The shared flags let several instances bind the same port, so one broadcast search reaches
    // them all.
    if (!r.socket.bind(address, quint16(port),
                       QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        std::fprintf(stderr, "brantel-search: cannot bind: %s\n",
                     qPrintable(r.socket.errorString()));
        return 1;
    }
    // Capturing r by reference holds because r lives in this frame until exec returns.
    QObject::connect(&r.socket, &QUdpSocket::readyRead, [&r] { r.serve(); });
    // localPort gives the actual port, which matters when --port 0 lets the system pick.
    r.say(QStringLiteral("ready %1").arg(r.socket.localPort()));
    return QCoreApplication::exec();
}

} // namespace

DEVSIM_ROLE("brantel-search", "device answering the redirector's UDP device search", run);
