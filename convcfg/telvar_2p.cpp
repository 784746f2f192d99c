/*
 * Implements the 55-byte datagram format and the session that sends and receives it over UDP.
 * Device_Packet converts between named fields and bytes at fixed offsets. The make functions fill
 * the header and trailer for the two outgoing packet kinds, and isValidSearchReply screens
 * incoming datagrams. TTelvarSession opens its socket lazily on the first send and emits each
 * received datagram to whoever listens. The menusEnabledChanged signal lets the main window follow
 * the enabled state the forms set.
 */
#include "convcfg/telvar_2p.h"

#include "convcfg/utitlity_functions.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QStringList>
#include <QUdpSocket>

#include <algorithm>

namespace korv
{

namespace
{

// Copies N bytes starting at offset. The caller must have sized out to at least offset+N; encode
// does this by allocating all 55 bytes first.
template <std::size_t N> void put(QByteArray& out, int offset, const std::array<quint8, N>& field)
{
    std::copy(field.begin(), field.end(), out.begin() + offset);
}

// Callers check the size before reading: decode requires 55 bytes and storeReplyHead requires 33.
template <std::size_t N> void get(const QByteArray& in, int offset, std::array<quint8, N>& field)
{
    for (std::size_t i = 0; i < N; ++i)
        field[i] = quint8(in[offset + int(i)]);
}

quint8 at(const QByteArray& data, int offset)
{
    return quint8(data[offset]);
}

// Strict dotted decimal "a.b.c.d", each 0..255 in decimal (leading zeros are decimal).
std::optional<QHostAddress> parseDottedDecimal(const QString& text)
{
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    quint32 value = 0;
    for (const QString& part : parts) {
        // A part longer than three characters is rejected, so "0001" fails even though "001"
        // passes as 1.
        if (part.isEmpty() || part.size() > 3)
            return std::nullopt;
        bool ok = false;
        const uint v = part.toUInt(&ok, 10);
        if (!ok || v > 255)
            return std::nullopt;
        value = (value << 8) | v;
    }
    return QHostAddress(value);
}

} // namespace

// Offsets follow the field sizes: header 0..2, MAC 3..8, IP 9..12, DIN 13..16, type code 17..18,
// four one-byte settings 19..22, subnet 23..26, gateway 27..30, times 31..32, spare 33..52,
// trailer 53..54.
QByteArray Device_Packet::encode() const
{
    QByteArray out(kPacketSize, '\0');
    out[0] = char(Start1);
    out[1] = char(Start2);
    out[2] = char(Command);
    put(out, 3, MAC);
    put(out, 9, IP);
    put(out, 13, DIN);
    put(out, 17, Type_Code);
    out[19] = char(Baud_Index);
    out[20] = char(Parity_Index);
    out[21] = char(Interface_Index);
    out[22] = char(Mode);
    put(out, 23, Subnet);
    put(out, 27, Gateway);
    out[31] = char(Socket_Alive_Time);
    out[32] = char(Packetization_Time);
    put(out, 33, Spare);
    out[53] = char(End1);
    out[54] = char(End2);
    return out;
}

// Any bytes after the first 55 are ignored.
std::optional<Device_Packet> Device_Packet::decode(const QByteArray& data)
{
    if (data.size() < kPacketSize)
        return std::nullopt;
    Device_Packet p;
    p.storeReplyHead(data);
    get(data, 33, p.Spare);
    p.End1 = at(data, 53);
    p.End2 = at(data, 54);
    return p;
}

void Device_Packet::storeReplyHead(const QByteArray& data)
{
    Q_ASSERT(data.size() >= kStoredReplyBytes);
    // The assert is compiled out in release builds, so this guard is what prevents an out-of-range
    // read there. On short data, every field keeps its previous value.
    if (data.size() < kStoredReplyBytes)
        return;
    Start1 = at(data, 0);
    Start2 = at(data, 1);
    Command = at(data, 2);
    get(data, 3, MAC);
    get(data, 9, IP);
    get(data, 13, DIN);
    get(data, 17, Type_Code);
    Baud_Index = at(data, 19);
    Parity_Index = at(data, 20);
    Interface_Index = at(data, 21);
    Mode = at(data, 22);
    get(data, 23, Subnet);
    get(data, 27, Gateway);
    Socket_Alive_Time = at(data, 31);
    Packetization_Time = at(data, 32);
}

qint32 Device_Packet::dinValue() const
{
    return Bytes_To_Long(DIN);
}

QString Device_Packet::ipText() const
{
    return QStringLiteral("%1.%2.%3.%4").arg(IP[0]).arg(IP[1]).arg(IP[2]).arg(IP[3]);
}

QString Device_Packet::macText() const
{
    QStringList parts;
    for (quint8 b : MAC)
        parts << Byte_To_Hex(b);
    return parts.join(u'-');
}

QString Device_Packet::modeText() const
{
    return Mode == 0 ? QStringLiteral("VIRTUAL") : QStringLiteral("DLL");
}

// A request carries only the header, MAC byte 0 and the trailer; every other byte stays zero.
Device_Packet makeSearchRequest(bool broadcast)
{
    Device_Packet p;
    p.Start1 = 0x23;
    p.Start2 = 0x24;
    p.Command = 0;
    p.MAC[0] = broadcast ? 0x01 : 0x00;
    p.End1 = 0x3C;
    p.End2 = 0x3E;
    return p;
}

Device_Packet makeSettingCommand()
{
    Device_Packet p;
    p.Start1 = 0x23;
    p.Start2 = 0x24;
    p.Command = 1;
    p.Type_Code = {0x00, 0x43};
    p.End1 = 0x3C;
    p.End2 = 0x3E;
    return p;
}

// A reply starts with "$#", the reverse of the "#$" a request starts with, so a request datagram
// fails this check.
bool isValidSearchReply(const QByteArray& datagram)
{
    return datagram.size() >= kPacketSize && at(datagram, 0) == 0x24 && at(datagram, 1) == 0x23 &&
           at(datagram, 53) == 0x3C && at(datagram, 54) == 0x3E && at(datagram, 17) == 0x00 &&
           at(datagram, 18) == 0x43;
}

TTelvarSession::TTelvarSession(QObject* parent) : QObject(parent) {}

TTelvarSession::~TTelvarSession() = default;

Device_Packet* TTelvarSession::selectedDevice()
{
    // Selected_Dev values 1..254 map to entries 0..253; 0 and 255 give nullptr.
    if (Selected_Dev == 0 || Selected_Dev > kMaxDevices)
        return nullptr;
    return &Dev_List[Selected_Dev - 1];
}

bool TTelvarSession::Send_Packet(const Device_Packet& packet, const QString& remoteHost)
{
    const auto address = parseDottedDecimal(remoteHost);
    if (!address)
        return false;
    return Send_Packet(packet, *address);
}

bool TTelvarSession::Send_Packet(const Device_Packet& packet, const QHostAddress& remoteHost)
{
    if (remoteHost.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    // The socket is created on the first send and then kept. A failed bind deletes it again, so
    // the next send tries afresh.
    if (!m_socket) {
        m_socket = new QUdpSocket(this);
        connect(m_socket, &QUdpSocket::readyRead, this, &TTelvarSession::readPending);
        // Any local address, a port the system picks: devices answer to the source.
        if (!m_socket->bind(QHostAddress::AnyIPv4, 0)) {
            Close_Socket();
            return false;
        }
    }
    // The qualified name selects the free function rather than these member overloads.
    return korv::Send_Packet(packet, *m_socket, remoteHost, m_converterPort);
}

void TTelvarSession::Close_Socket()
{
    if (!m_socket)
        return;
    m_socket->close();
    // The socket is released with deleteLater because this may run from a datagramReceived
    // receiver while readPending is still using the socket.
    m_socket->deleteLater();
    m_socket = nullptr;
}

bool TTelvarSession::socketOpen() const
{
    return m_socket != nullptr;
}

QString TTelvarSession::Local_IP()
{
    // Returns the first match in the order allAddresses lists them.
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
            return a.toString();
    }
    return QStringLiteral("127.0.0.1");
}

void TTelvarSession::setMenusEnabled(bool enabled)
{
    m_menusEnabled = enabled;
    emit menusEnabledChanged(enabled);
}

void TTelvarSession::readPending()
{
    // A local copy lets the loop notice that a receiver closed or replaced m_socket. The old
    // object is still alive until deleteLater runs.
    QUdpSocket* socket = m_socket;
    while (socket && socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket->receiveDatagram();
        if (!datagram.isValid())
            break;
        emit datagramReceived(datagram.data());
        // A receiver may have closed the socket.
        if (socket != m_socket)
            break;
    }
}

} // namespace korv
