// Role "muster-device": one or more device servers answering the device
// detector's 344-byte search request (type 0) with a 344-byte reply (type 2).
// Replies go to the broadcast address at the requester's port, so every
// listener sharing that port sees them. --count N plays N devices with the
// name suffixed -1..-N and the address's last octet counting up.
//
// Event lines: ready <port> | request <sender>:<port> | ignored <bytes> <sender>:<port> |
//   replied <count> <target>:<port>

#include "devtools/musterreply.h"
#include "tools/devsim/devsimutil.h"
#include "tools/devsim/roles.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <cstdio>
#include <vector>

namespace
{

bool parseIp(const QString& text, std::array<std::uint8_t, 4>& out)
{
    bool ok = false;
    const quint32 v = QHostAddress(text).toIPv4Address(&ok);
    if (!ok)
        return false;
    for (int i = 0; i < 4; ++i)
        out[std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
    return true;
}

// Holds what the readyRead handler needs: the bound socket, one encoded reply per played device,
// and the reply address, which stays null when replies go back to each request's sender.
struct Responder {
    QUdpSocket socket;
    std::vector<QByteArray> replies;
    QHostAddress replyTo;
    devsim::TEventLog log;

    void serve()
    {
        // Drains every pending datagram per signal, so requests arriving together each get
        // answered.
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram d = socket.receiveDatagram(4096);
            const QString who =
                QStringLiteral("%1:%2").arg(d.senderAddress().toString()).arg(d.senderPort());
            const QByteArray data = d.data();
            // A request must have exactly the packet size and type byte 0 at offset 4; the size
            // test runs first, so data[4] is only read from a full-length packet. Anything else is
            // logged as ignored.
            if (data.size() != int(korv::kMusterPacketSize) || data[4] != 0) {
                log.say(QStringLiteral("ignored %1 %2").arg(data.size()).arg(who));
                continue;
            }
            log.say(QStringLiteral("request %1").arg(who));
            const QHostAddress target = replyTo.isNull() ? d.senderAddress() : replyTo;
            int sent = 0;
            // Each device's reply is its own datagram, and all go to the requester's port; sent
            // counts only writes that took the whole reply, so a count below the device count
            // shows a failed write.
            for (const QByteArray& r : replies)
                if (socket.writeDatagram(r, target, quint16(d.senderPort())) == r.size())
                    ++sent;
            log.say(QStringLiteral("replied %1 %2:%3")
                        .arg(sent)
                        .arg(target.toString())
                        .arg(d.senderPort()));
        }
    }
};

int run(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Plays device servers answering the detector's 344-byte UDP search.\n"
        "Prints \"ready <port>\" when listening and one line per request.");
    parser.addHelpOption();
    parser.addOption({"port", "UDP port, shared with other listeners.", "port", "6799"});
    parser.addOption({"reply-to",
                      "Address replies go to: \"broadcast\" (255.255.255.255), \"sender\", or "
                      "an IPv4 address.",
                      "target", "broadcast"});
    parser.addOption({"name", "Device name (12 bytes at most).", "text", "KORV-DEV"});
    parser.addOption({"ip", "Device IPv4 address.", "address", "10.231.0.50"});
    parser.addOption({"mask", "Subnet mask.", "address", "255.255.255.0"});
    parser.addOption({"gateway", "Gateway.", "address", "10.231.0.254"});
    parser.addOption(
        {"mac", "MAC, six hex bytes separated by \":\" or \"-\".", "mac", "00:01:02:03:04:0B"});
    parser.addOption({"mode", "Work mode (1 Server, 2 Client, 3 UDP_BC).", "n", "1"});
    parser.addOption({"ports", "Number of serial ports reported.", "n", "4"});
    parser.addOption(
        {"port-ip", "Address of every serial port (default: the device address).", "address"});
    parser.addOption(
        {"data-port", "Port number of serial port 1; the others count up.", "port", "4001"});
    parser.addOption({"firmware", "Firmware text (24 bytes at most).", "text", "V2.1.0"});
    parser.addOption({"count", "Number of devices played.", "n", "1"});
    parser.addOption({"record", "Also append every event line to this file.", "file"});
    parser.process(QStringList{QStringLiteral("devsim muster-device")} + args);

    // Every option error names the option and exits with code 2.
    auto fail = [](const char* what) {
        std::fprintf(stderr, "muster-device: bad --%s\n", what);
        return 2;
    };
    korv::TMusterReply base;
    std::array<std::uint8_t, 4> portIp{};
    if (!parseIp(parser.value("ip"), base.ip))
        return fail("ip");
    if (!parseIp(parser.value("mask"), base.mask))
        return fail("mask");
    if (!parseIp(parser.value("gateway"), base.gateway))
        return fail("gateway");
    const bool ownPortIp = parser.isSet("port-ip");
    if (ownPortIp && !parseIp(parser.value("port-ip"), portIp))
        return fail("port-ip");
    QString macText = parser.value("mac");
    // Dashes become colons so both separator styles split alike; each of the six parts is read as
    // hex and rejected above 255.
    const QStringList macParts = macText.replace(u'-', u':').split(u':');
    if (macParts.size() != 6)
        return fail("mac");
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        const uint v = macParts[i].toUInt(&ok, 16);
        if (!ok || v > 255)
            return fail("mac");
        base.mac[std::size_t(i)] = std::uint8_t(v);
    }
    bool ok1 = false, ok2 = false, ok3 = false, ok4 = false, ok5 = false;
    base.workMode = parser.value("mode").toUInt(&ok1);
    base.portCount = parser.value("ports").toUInt(&ok2);
    const uint dataPort = parser.value("data-port").toUInt(&ok3);
    const uint count = parser.value("count").toUInt(&ok4);
    const uint port = parser.value("port").toUInt(&ok5);
    // Count stays between 1 and 200; with several devices the last address octet and MAC byte are
    // raised by up to count - 1 below.
    if (!ok1 || !ok2 || !ok3 || dataPort > 65535 || !ok4 || count < 1 || count > 200 || !ok5 ||
        port > 65535)
        return fail("mode, --ports, --data-port, --count or --port");
    base.name = parser.value("name").toStdString();
    base.firmware = parser.value("firmware").toStdString();

    Responder r;
    const QString replyTo = parser.value("reply-to");
    if (replyTo == QLatin1String("broadcast"))
        r.replyTo = QHostAddress(QHostAddress::Broadcast);
    else if (replyTo != QLatin1String("sender")) {
        r.replyTo = QHostAddress(replyTo);
        if (r.replyTo.isNull())
            return fail("reply-to");
    }
    for (uint d = 0; d < count; ++d) {
        korv::TMusterReply dev = base;
        // Names and addresses change only with several devices: with the defaults and --count 3
        // they are KORV-DEV-1..3 at 10.231.0.50..52 with MAC last bytes 0B, 0C, 0D; the byte
        // arithmetic wraps modulo 256.
        if (count > 1) {
            dev.name = (parser.value("name") + QStringLiteral("-%1").arg(d + 1)).toStdString();
            dev.ip[3] = std::uint8_t(base.ip[3] + d);
            dev.mac[5] = std::uint8_t(base.mac[5] + d);
        }
        // Port entries are capped at kMusterMaxPorts while dev.portCount keeps the requested
        // value; serial port i gets dataPort + i, so 4 ports from 4001 are 4001..4004, at the
        // device address unless --port-ip is given.
        for (uint i = 0; i < std::min<uint>(base.portCount, korv::kMusterMaxPorts); ++i)
            dev.ports.push_back({ownPortIp ? portIp : dev.ip, dataPort + i});
        // Each device is encoded once; serve() resends these fixed bytes for every request.
        const auto bytes = korv::EncodeMusterReply(dev);
        r.replies.emplace_back(reinterpret_cast<const char*>(bytes.data()),
                               qsizetype(bytes.size()));
    }
    if (parser.isSet("record") && !r.log.openRecord(parser.value("record"), "muster-device"))
        return 2;
    // ShareAddress with ReuseAddressHint lets other listeners bind the same port as well.
    if (!r.socket.bind(QHostAddress::AnyIPv4, quint16(port),
                       QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        std::fprintf(stderr, "muster-device: cannot bind: %s\n",
                     qPrintable(r.socket.errorString()));
        return 1;
    }
    // The handler is connected only after a successful bind, and the ready line reports the port
    // actually bound, which matters when --port is 0.
    QObject::connect(&r.socket, &QUdpSocket::readyRead, [&r] { r.serve(); });
    r.log.say(QStringLiteral("ready %1").arg(r.socket.localPort()));
    return QCoreApplication::exec();
}

} // namespace

DEVSIM_ROLE("muster-device", "device servers answering the device detector's 344-byte search", run);
