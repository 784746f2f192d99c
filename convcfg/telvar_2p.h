#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

class QUdpSocket;

namespace korv
{

// The converter configuration protocol: one 55-byte datagram layout shared by the
// search request, the search reply, the stored device entry and the setting command.
// Multi-byte numbers are most significant byte first.

inline constexpr int kPacketSize = 55;
inline constexpr quint16 kConverterPort = 3040;
inline constexpr int kMaxDevices = 254;
// Bytes 0 to 32 of a reply are what a device entry keeps.
inline constexpr int kStoredReplyBytes = 33;

struct Device_Packet {
    quint8 Start1 = 0;
    quint8 Start2 = 0;
    quint8 Command = 0;
    std::array<quint8, 6> MAC{};
    std::array<quint8, 4> IP{};
    std::array<quint8, 4> DIN{}; // signed 32-bit, most significant byte first
    std::array<quint8, 2> Type_Code{};
    quint8 Baud_Index = 0;
    quint8 Parity_Index = 0;
    quint8 Interface_Index = 0;
    quint8 Mode = 0; // 0 = VIRTUAL, anything else = DLL
    std::array<quint8, 4> Subnet{};
    std::array<quint8, 4> Gateway{};
    quint8 Socket_Alive_Time = 0;  // minutes
    quint8 Packetization_Time = 0; // milliseconds
    std::array<quint8, 20> Spare{};
    quint8 End1 = 0;
    quint8 End2 = 0;

    // The 55 bytes in offset order.
    QByteArray encode() const;
    // Reads the first 55 bytes of `data`; nullopt when fewer are given.
    static std::optional<Device_Packet> decode(const QByteArray& data);

    // Overwrites bytes 0 to 32 with those of `data` (which must hold at least 33 bytes);
    // bytes 33 to 54 keep their values.
    void storeReplyHead(const QByteArray& data);

    qint32 dinValue() const;
    // "192.168.1.50"
    QString ipText() const;
    // "00-1A-2B-0C-4D-5E"
    QString macText() const;
    // "VIRTUAL" or "DLL"
    QString modeText() const;

    bool operator==(const Device_Packet&) const = default;
};

// Search request: broadcast (MAC byte 0 = 1) or by address (all MAC bytes 0).
Device_Packet makeSearchRequest(bool broadcast);

// Setting command header and trailer: "#$", command 1, type code 00 43, "<>"; the caller
// fills MAC, IP, DIN, indexes, masks and times.
Device_Packet makeSettingCommand();

// True when the datagram is at least 55 bytes and its first 55 bytes carry the reply
// markers: "$#" at 0-1, type code 00 43 at 17-18, "<>" at 53-54.
bool isValidSearchReply(const QByteArray& datagram);

// Program-wide state of the configuration utility: the device table, the selection, the
// search mode, the enabled state of the main window's commands and the UDP socket. One
// per program, owned by the main window and passed by reference to the forms. All
// members are used on the user-interface thread only.
class TTelvarSession : public QObject
{
    Q_OBJECT
public:
    explicit TTelvarSession(QObject* parent = nullptr);
    ~TTelvarSession() override;

    // Dev_List entry k-1 belongs to list row k.
    std::array<Device_Packet, kMaxDevices> Dev_List{};
    quint8 Dev_Count = 0;    // devices found in the current search (0..254)
    quint8 Selected_Dev = 0; // list row of the selected device, 0 when none
    bool IP_Search_Mode = false;
    quint8 Search_Tick = 0;

    // The selected entry (Dev_List[Selected_Dev - 1]); nullptr when nothing is selected.
    Device_Packet* selectedDevice();

    // Where converters listen (3040) and the broadcast address ("255.255.255.255"); tests
    // point them at local listeners.
    quint16 converterPort() const { return m_converterPort; }
    void setConverterPort(quint16 port) { m_converterPort = port; }
    QHostAddress broadcastAddress() const { return m_broadcastAddress; }
    void setBroadcastAddress(const QHostAddress& address) { m_broadcastAddress = address; }

    // Sends the 55 bytes of `packet` as one datagram to host:converterPort(). Opens the
    // socket (system-chosen local port) when it is closed. Returns false when the host
    // text is not an IPv4 address or the datagram could not be sent.
    bool Send_Packet(const Device_Packet& packet, const QString& remoteHost);
    bool Send_Packet(const Device_Packet& packet, const QHostAddress& remoteHost);
    // Closes the socket; datagrams arriving afterwards are not received.
    void Close_Socket();
    bool socketOpen() const;

    // This computer's first non-loopback IPv4 address as text ("127.0.0.1" when none).
    static QString Local_IP();

    // Enabled state of every command of the main window (menus and picture buttons).
    bool menusEnabled() const { return m_menusEnabled; }
    void Disable_All_Menus() { setMenusEnabled(false); }
    void Enable_All_Menus() { setMenusEnabled(true); }

signals:
    // One emission per received datagram, with all its bytes.
    void datagramReceived(const QByteArray& datagram);
    // The main window follows this to set Enabled on its commands.
    void menusEnabledChanged(bool enabled);

private:
    void setMenusEnabled(bool enabled);
    void readPending();

    QUdpSocket* m_socket = nullptr;
    quint16 m_converterPort = kConverterPort;
    QHostAddress m_broadcastAddress{QHostAddress::Broadcast};
    bool m_menusEnabled = true;
};

} // namespace korv
