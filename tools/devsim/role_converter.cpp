// Role "converter": single-port serial-to-Ethernet converters answering the 55-byte
// configuration protocol on UDP (default port 3040).
//
// Search request  "#$" 00, MAC 01 00.. (broadcast) or all 0 (by address), "<>" at 53-54:
//   every simulated converter answers with "$#" <cmd> MAC IP DIN 00 43 baud parity if mode
//   mask gateway alive packetization, 20 spare bytes, "<>", sent to the request's source.
// Setting command "#$" 01 MAC ...: the converter whose MAC matches takes the new values.
// Every received datagram is appended to the --record file as one line: its bytes in
// upper-case hex, a blank, and the address it was sent to ("-" when unknown), so that a
// test tells a broadcast from a command sent to one address.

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
#include <vector>

namespace
{

// Every request and reply on this protocol is exactly this long, bytes 0 to 54.
constexpr int kSize = 55;

// One simulated converter; a --device string overrides only the keys it names, so the rest keep
// these defaults, such as baud 3 and mask 255.255.255.0.
struct Converter {
    std::array<quint8, 6> mac{};
    std::array<quint8, 4> ip{};
    qint32 din = 0;
    quint8 baud = 3;
    quint8 parity = 0;
    quint8 interface = 0;
    quint8 mode = 0;
    std::array<quint8, 4> mask{255, 255, 255, 0};
    std::array<quint8, 4> gateway{};
    quint8 alive = 0;
    quint8 packetization = 0;
};

// Needs exactly N fields, each at most 255 in the given base; "00-1A-2B-0C-4D-5E" with '-' and
// base 16 gives six bytes, and on failure the earlier fields are already written.
template <std::size_t N>
bool parseBytes(const QString& text, QChar sep, int base, std::array<quint8, N>& out)
{
    const QStringList parts = text.split(sep);
    if (parts.size() != int(N))
        return false;
    for (std::size_t i = 0; i < N; ++i) {
        bool ok = false;
        const uint v = parts[int(i)].toUInt(&ok, base);
        if (!ok || v > 255)
            return false;
        out[i] = quint8(v);
    }
    return true;
}

// A single decimal value from 0 to 255; anything else leaves `out` unchanged.
bool parseByte(const QString& text, quint8& out)
{
    bool ok = false;
    const uint v = text.toUInt(&ok, 10);
    if (!ok || v > 255)
        return false;
    out = quint8(v);
    return true;
}

// "mac=00-1A-2B-0C-4D-5E,ip=192.168.1.50,din=12345,mode=1,..."; unnamed keys keep `c`.
bool parseDevice(const QString& settings, Converter& c, QString& error)
{
    // Empty items are skipped, so doubled or trailing commas are allowed; a key given twice keeps
    // its last value.
    for (const QString& item : settings.split(u',', Qt::SkipEmptyParts)) {
        const qsizetype eq = item.indexOf(u'=');
        // An index of -1 means no '=' and 0 means an empty key, and both are rejected.
        if (eq <= 0) {
            error = QStringLiteral("expected key=value, got \"%1\"").arg(item);
            return false;
        }
        const QString key = item.left(eq).trimmed();
        const QString value = item.mid(eq + 1).trimmed();
        bool ok = false;
        if (key == u"mac")
            ok = parseBytes(value, u'-', 16, c.mac);
        else if (key == u"ip")
            ok = parseBytes(value, u'.', 10, c.ip);
        else if (key == u"mask")
            ok = parseBytes(value, u'.', 10, c.mask);
        else if (key == u"gw")
            ok = parseBytes(value, u'.', 10, c.gateway);
        else if (key == u"din")
            c.din = value.toInt(&ok, 10);
        else if (key == u"baud")
            ok = parseByte(value, c.baud);
        else if (key == u"parity")
            ok = parseByte(value, c.parity);
        else if (key == u"if")
            ok = parseByte(value, c.interface);
        else if (key == u"mode")
            ok = parseByte(value, c.mode);
        else if (key == u"alive")
            ok = parseByte(value, c.alive);
        else if (key == u"pack")
            ok = parseByte(value, c.packetization);
        else {
            error = QStringLiteral("unknown key \"%1\"").arg(key);
            return false;
        }
        if (!ok) {
            error = QStringLiteral("bad value for %1: \"%2\"").arg(key, value);
            return false;
        }
    }
    return true;
}

// Builds the 55-byte answer; byte 2 and the spare bytes 33 to 52 stay zero.
QByteArray reply(const Converter& c)
{
    QByteArray r(kSize, '\0');
    auto put = [&r](int offset, auto bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            r[offset + int(i)] = char(bytes[i]);
    };
    // Replies start "$#", the reverse of the "#$" that requests start with.
    r[0] = 0x24;
    r[1] = 0x23;
    put(3, c.mac);
    put(9, c.ip);
    // Converting to unsigned first gives well-defined shifts; din 1000 is sent as 00 00 03 E8.
    const auto din = quint32(c.din);
    put(13,
        std::array<quint8, 4>{quint8(din >> 24), quint8(din >> 16), quint8(din >> 8), quint8(din)});
    // Bytes 17 and 18 carry the fixed type code 00 43, the same pair applySetting requires in a
    // setting command.
    r[17] = 0x00;
    r[18] = 0x43;
    r[19] = char(c.baud);
    r[20] = char(c.parity);
    r[21] = char(c.interface);
    r[22] = char(c.mode);
    put(23, c.mask);
    put(27, c.gateway);
    r[31] = char(c.alive);
    r[32] = char(c.packetization);
    // The "<>" end marker is shared with requests.
    r[53] = 0x3C;
    r[54] = 0x3E;
    return r;
}

// A reply broken in one way, for testing that receivers drop it.
bool malformed(const QString& kind, const Converter& c, QByteArray& out)
{
    // Each kind breaks exactly one thing in an otherwise valid reply: "short" gives 54 bytes,
    // "order" swaps the start marker, "type" and "type0" corrupt one byte of the type code, and
    // "end" spoils the end marker; an unknown kind returns false.
    out = reply(c);
    if (kind == u"short")
        out.chop(1);
    else if (kind == u"order") {
        out[0] = 0x23;
        out[1] = 0x24;
    } else if (kind == u"type")
        out[18] = 0x42;
    else if (kind == u"type0")
        out[17] = 0x01;
    else if (kind == u"end")
        out[54] = 0x3D;
    else
        return false;
    return true;
}

// Prints upper-case two-digit hex joined by '-', the same form --device takes, such as
// 00-1A-2B-0C-00-01.
QString macText(const std::array<quint8, 6>& mac)
{
    QStringList parts;
    for (quint8 b : mac)
        parts << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(u'-');
}

QString ipText(const std::array<quint8, 4>& ip)
{
    return QStringLiteral("%1.%2.%3.%4").arg(ip[0]).arg(ip[1]).arg(ip[2]).arg(ip[3]);
}

// Flushing after every line lets a process reading the pipe see each event as soon as it happens.
void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// runConverter fills these fields before binding and always leaves at least one converter, which
// answerSearch relies on when it takes front().
class ConverterSim
{
public:
    std::vector<Converter> converters;
    QStringList malformedKinds;
    int repeat = 1;
    int oversize = 0;
    std::unique_ptr<QFile> record;
    QUdpSocket socket;

    void onReadyRead()
    {
        // Reading stops at an invalid datagram and resumes on the next readyRead.
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram d = socket.receiveDatagram();
            if (!d.isValid())
                break;
            handle(d);
        }
    }

private:
    void handle(const QNetworkDatagram& d)
    {
        const QByteArray data = d.data();
        // Datagrams are recorded before any check, so ignored ones also appear in the file; a
        // destination the platform does not report is written as "-".
        if (record) {
            const QHostAddress to = d.destinationAddress();
            record->write(data.toHex().toUpper() + ' ' +
                          (to.isNull() ? QByteArray("-") : to.toString().toLatin1()) + '\n');
            record->flush();
        }
        // A request must be 55 bytes, start "#$" and end "<>"; anything else is only logged.
        if (data.size() != kSize || quint8(data[0]) != 0x23 || quint8(data[1]) != 0x24 ||
            quint8(data[53]) != 0x3C || quint8(data[54]) != 0x3E) {
            say(QStringLiteral("ignored %1 bytes").arg(data.size()));
            return;
        }
        // Byte 2 selects the command: 0 is a search and 1 is a setting.
        if (data[2] == 0)
            answerSearch(d);
        else if (data[2] == 1)
            applySetting(data);
        else
            say(QStringLiteral("ignored command %1").arg(int(quint8(data[2]))));
    }

    void answerSearch(const QNetworkDatagram& d)
    {
        // Only byte 3 decides between broadcast and by-address; the remaining MAC bytes are not
        // checked.
        const bool broadcast = quint8(d.data()[3]) == 0x01;
        say(QStringLiteral("search %1 from %2:%3")
                .arg(broadcast ? QStringLiteral("broadcast") : QStringLiteral("by-address"))
                .arg(d.senderAddress().toString())
                .arg(d.senderPort()));
        // Broken replies are built from the first converter and go out before any valid reply, in
        // the order the --malformed options were given.
        for (const QString& kind : malformedKinds) {
            QByteArray bad;
            if (malformed(kind, converters.front(), bad))
                socket.writeDatagram(bad, d.senderAddress(), quint16(d.senderPort()));
        }
        // Sends repeat times one reply per converter, each padded with `oversize` bytes of 0x5A;
        // repeat 2 with three converters sends six datagrams.
        for (int n = 0; n < repeat; ++n) {
            for (const Converter& c : converters) {
                QByteArray r = reply(c);
                r.append(QByteArray(oversize, '\x5A'));
                socket.writeDatagram(r, d.senderAddress(), quint16(d.senderPort()));
            }
        }
    }

    void applySetting(const QByteArray& data)
    {
        // A setting must carry the type code 00 43 at bytes 17 and 18, the same pair that replies
        // carry.
        if (quint8(data[17]) != 0x00 || quint8(data[18]) != 0x43) {
            say(QStringLiteral("ignored setting with wrong type code"));
            return;
        }
        std::array<quint8, 6> mac{};
        for (int i = 0; i < 6; ++i)
            mac[i] = quint8(data[3 + i]);
        // Only the first converter whose MAC matches takes the values, because the method returns
        // after it.
        for (Converter& c : converters) {
            if (c.mac != mac)
                continue;
            auto get = [&data](int offset, auto& bytes) {
                for (std::size_t i = 0; i < bytes.size(); ++i)
                    bytes[i] = quint8(data[offset + int(i)]);
            };
            get(9, c.ip);
            // Rebuilds din big-endian from bytes 13 to 16, the inverse of what reply writes.
            c.din = qint32((quint32(quint8(data[13])) << 24) | (quint32(quint8(data[14])) << 16) |
                           (quint32(quint8(data[15])) << 8) | quint32(quint8(data[16])));
            c.baud = quint8(data[19]);
            c.parity = quint8(data[20]);
            c.interface = quint8(data[21]);
            c.mode = quint8(data[22]);
            get(23, c.mask);
            get(27, c.gateway);
            c.alive = quint8(data[31]);
            c.packetization = quint8(data[32]);
            say(QStringLiteral("applied %1 ip=%2 mask=%3 gw=%4 din=%5 baud=%6 parity=%7 if=%8 "
                               "mode=%9 alive=%10 pack=%11")
                    .arg(macText(c.mac), ipText(c.ip), ipText(c.mask), ipText(c.gateway))
                    .arg(c.din)
                    .arg(c.baud)
                    .arg(c.parity)
                    .arg(c.interface)
                    .arg(c.mode)
                    .arg(c.alive)
                    .arg(c.packetization));
            return;
        }
        // No converter's MAC matched, so nothing changed.
        say(QStringLiteral("setting for unknown MAC %1").arg(macText(mac)));
    }
};

// Returns 2 for a bad option or device string, 1 when the record file cannot be opened or binding
// fails, and otherwise the event loop's result.
int runConverter(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Plays single-port converters on the 55-byte UDP configuration protocol.\n"
        "Prints \"ready <port>\" when listening, \"search ...\" per request and \"applied "
        "...\" per setting command taken.");
    parser.addHelpOption();
    parser.addOption(
        {"port", "UDP port to listen on, default 3040 (0: system picks).", "port", "3040"});
    parser.addOption({"bind", "Local address to bind, default 0.0.0.0.", "address", "0.0.0.0"});
    parser.addOption(
        {"count", "Number of converters with generated settings (when no --device).", "n", "1"});
    parser.addOption({"device",
                      "One converter (repeatable): comma-separated key=value with keys mac "
                      "(00-1A-..), ip, mask, gw (dotted), din, baud, parity, if, mode, alive, "
                      "pack (decimal).",
                      "settings"});
    parser.addOption({"malformed",
                      "Before the replies, also send a broken one of this kind (repeatable): "
                      "short, order, type, type0, end.",
                      "kind"});
    parser.addOption({"repeat", "Answer each search this many times.", "n", "1"});
    parser.addOption(
        {"oversize", "Append this many extra bytes to each valid reply.", "bytes", "0"});
    parser.addOption(
        {"record",
         "Append every received datagram to this file, one line each: hex bytes, blank, "
         "destination address.",
         "file"});
    parser.process(QStringList{QStringLiteral("devsim converter")} + args);

    ConverterSim sim;
    bool ok = false;
    const uint port = parser.value("port").toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "converter: bad --port\n");
        return 2;
    }
    const QHostAddress bindAddress(parser.value("bind"));
    if (bindAddress.isNull()) {
        std::fprintf(stderr, "converter: bad --bind\n");
        return 2;
    }
    sim.repeat = parser.value("repeat").toInt(&ok);
    if (!ok || sim.repeat < 1 || sim.repeat > 1000) {
        std::fprintf(stderr, "converter: --repeat must be 1..1000\n");
        return 2;
    }
    sim.oversize = parser.value("oversize").toInt(&ok);
    if (!ok || sim.oversize < 0 || sim.oversize > 1000) {
        std::fprintf(stderr, "converter: --oversize must be 0..1000\n");
        return 2;
    }
    // Each kind is tried on a default converter, so an unknown kind is rejected before the socket
    // is bound.
    for (const QString& kind : parser.values("malformed")) {
        QByteArray probe;
        if (!malformed(kind, Converter{}, probe)) {
            std::fprintf(stderr, "converter: unknown --malformed kind \"%s\"\n", qPrintable(kind));
            return 2;
        }
        sim.malformedKinds << kind;
    }
    const QStringList devices = parser.values("device");
    // Converters are generated only when no --device is given; --count is then not even read.
    if (devices.isEmpty()) {
        const int count = parser.value("count").toInt(&ok);
        if (!ok || count < 1 || count > 1000) {
            std::fprintf(stderr, "converter: --count must be 1..1000\n");
            return 2;
        }
        for (int i = 0; i < count; ++i) {
            Converter c;
            c.mac = {0x00, 0x1A, 0x2B, 0x0C, quint8(i >> 8), quint8(i + 1)};
            c.ip = {192, 168, 1, quint8(50 + i)};
            c.gateway = {192, 168, 1, 1};
            c.din = 1000 + i;
            sim.converters.push_back(c);
        }
    }
    for (const QString& settings : devices) {
        Converter c;
        QString error;
        if (!parseDevice(settings, c, error)) {
            std::fprintf(stderr, "converter: --device: %s\n", qPrintable(error));
            return 2;
        }
        sim.converters.push_back(c);
    }
    if (parser.isSet("record")) {
        // The file is opened for appending, so lines from earlier runs are kept.
        sim.record = std::make_unique<QFile>(parser.value("record"));
        if (!sim.record->open(QIODevice::WriteOnly | QIODevice::Append)) {
            std::fprintf(stderr, "converter: cannot open %s\n", qPrintable(parser.value("record")));
            return 1;
        }
    }
    if (!sim.socket.bind(bindAddress, quint16(port))) {
        std::fprintf(stderr, "converter: cannot bind %s:%u: %s\n",
                     qPrintable(bindAddress.toString()), port,
                     qPrintable(sim.socket.errorString()));
        return 1;
    }
    // Capturing sim by reference holds because sim lives in this frame until exec returns.
    QObject::connect(&sim.socket, &QUdpSocket::readyRead, [&sim] { sim.onReadyRead(); });
    // localPort gives the actual port, which matters when --port 0 lets the system pick.
    say(QStringLiteral("ready %1").arg(sim.socket.localPort()));
    return QCoreApplication::exec();
}

} // namespace

DEVSIM_ROLE("converter", "single-port converters on the 55-byte UDP configuration protocol",
            runConverter);
