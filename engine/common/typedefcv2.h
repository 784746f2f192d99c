#pragma once

// Port record, run modes, settings-file tokens, state codes and event types
// shared by the engine and the user interface of korvp.

#include "engine/common/showmsgc.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

class QObject;

namespace korv
{

enum TRunMode : std::uint8_t { rm_none = 0, rm_master = 1, rm_slave = 2, rm_udpb = 3 };

inline constexpr int kDefaultSynCmdPort = 6100;
// IPAddr2 / IPPort2 of Client and Server records.
inline constexpr const char* kBroadcastAddress = "255.255.255.255";
inline constexpr int kDefaultSendPort = 7101;
// Parity value of a record whose line settings are not known yet.
inline constexpr std::uint8_t kParityUnknown = 10;

// One virtual port. Plain value: copy freely between threads.
struct TVSPInfo {
    QString PortName;        // e.g. "COM5"
    QString IPAddr;          // Client: device; Server: listen ("0.0.0.0" = all); UDP: receive
    std::int32_t IPPort = 0; // TCP port; UDP receive port
    QString IPAddr2;         // UDP send address
    std::int32_t IPPort2 = 0;
    std::int32_t SynCmdPort = kDefaultSynCmdPort;
    QString SynHost; // where sync commands go; empty for UDP ports
    std::int32_t SynPort = 0;
    std::uint8_t MapMode = rm_none; // a TRunMode value
    bool Active = false;
    bool Connected = false;
    bool Started = false;
    bool SerialOpen = false;
    std::uint32_t BaudRate = 0;
    std::uint8_t StopBits = 0;            // 0, 1, 2 = one, one and a half, two
    std::uint8_t Parity = kParityUnknown; // 0..4 = none, odd, even, mark, space
    std::uint8_t DataBits = 0;
    std::int32_t ListIndex = -1; // list row; -1 = append
    std::int32_t State = 0;      // a state code below

    // Name and address set and a run mode given.
    bool isValid() const { return !PortName.isEmpty() && !IPAddr.isEmpty() && MapMode != rm_none; }
    bool operator==(const TVSPInfo&) const = default;
};

// Reset values; synCmdPort is the "Syn_CmdPort" setting (the caller reads it).
void ResetVSPInfo(TVSPInfo& info, int synCmdPort = kDefaultSynCmdPort);

// --- Tokens of the settings file (exact, case-sensitive) ---

// "Client" / "Server" / "UDP_BC"; empty for other values.
QString runModeToken(int mode);
// rm_none for anything but the three tokens.
TRunMode runModeFromToken(const QString& token);
// "Active" / "InActive".
QString activeToken(bool active);
// True only for exactly "Active".
bool activeFromToken(const QString& token);
// 0 "1", 1 "1.5", 2 "2", other "none".
QString stopBitsToken(int code);
// 0 "N", 1 "O", 2 "E", 3 "M", 4 "S", other "none".
QString parityToken(int code);
// Mode a found device reports, named from its own side: 1 "Server", 2 "Client",
// 3 "UDP_BC", other "Unknown".
QString deviceModeName(int code);

// --- State codes ---

enum TVSPStateCode : std::int32_t {
    vs_normal = 0,
    vs_cmdremotenotresponse = 41,
    vs_synfailure = 42,
    vs_synfailure2 = 254,
    vs_synportfalse = 50,
    vs_openserial = 100,
    vs_closeserial = 101,
    vs_seriallineupdate = 102,
    vs_notsupportlineparam = 120,
};

// Language key of a state code ("unknowrstate" for codes without their own).
QString stateKey(int code);
// Language text of info.State. With reset, State becomes 0; wasNormal (if given)
// tells whether it was 0 before.
QString StateText(TVSPInfo& info, bool reset = false, bool* wasNormal = nullptr);

// "%s,%d,%s,%d,%s": text of "cfg_open"/"cfg_close", BaudRate, parity token,
// DataBits, stop-bit token.
QString VSPConfigStr(const TVSPInfo& info);

// --- Events ---

enum TSerialEventType {
    tset_none,
    tst_createvspfalse, // a port could not be started
    tst_serialopen,
    tset_serialnotopen, // network data arrived while no application holds the port
    tset_FinaSend,
    tset_FinaRecv,
    tset_FinaRecandTrans,
    tset_datarec, // data passed to a tracker
    tset_datasend,
};

enum TTCPIPEventType {
    tet_none,
    tet_errorConnect, // the connect at start failed
    tet_TryReConnect, // a reconnect begins
    tet_Connected,    // a reconnect succeeded
    tet_errorSend,    // bytes could not be sent
    tet_errorRecv,    // receiving failed
    tet_FinaSend,
    tet_FinaRecv,
    tet_FinaRecsndtrans,
    tet_clientcnt,    // a device connected to a Server port
    tet_clientdiscnt, // it disconnected
};

struct TEventData {
    QString Msg;   // shown in the port's status column
    int Value = 0; // 0 as raised by the engine
    QString Text2; // unused
    int Value2 = 0;
    int Value3 = 0;
};

// The list row of a port; defined by the port list.
struct TIntfItem;

// Handlers run on the main thread. Terminate is false on entry; a handler that
// sets it asks the raiser to stop the port.
using TVSPStateUpdateEvent = std::function<void(QObject* ASender, const TVSPInfo& VSPInfo)>;
using TSerialEvent = std::function<void(QObject* Sender, TSerialEventType SerialEventType,
                                        const TEventData& Data, bool& Terminate)>;
using TTCPIPEvent = std::function<void(QObject* Sender, TTCPIPEventType TCPIPEventType,
                                       const TEventData& Data, bool& Terminate)>;
using TIntfEvent = std::function<void(QObject* Sender, TIntfItem* IntfItem)>;
using TIntfSerialEvent =
    std::function<void(QObject* Sender, TIntfItem* IntfItem, TSerialEventType SerialEventType,
                       const TEventData& Data, bool& Terminate)>;
using TIntfTCPIPEvent =
    std::function<void(QObject* Sender, TIntfItem* IntfItem, TTCPIPEventType TCPIPEventType,
                       const TEventData& Data, bool& Terminate)>;
using TIntfVSPStateUpdateEvent =
    std::function<void(QObject* ASender, TIntfItem* IntfItem, const TVSPInfo& VSPInfo)>;

// --- Validators and splitting ---

enum TIPKind : int {
    ipk_connect = 0,   // address to connect to
    ipk_listen = 1,    // address to listen on ("0.0.0.0" / "255.255.255.255" allowed)
    ipk_multicast = 3, // first item 224 or more
    ipk_udp = 4,       // UDP address (broadcast and x.y.z.0 allowed)
};

// Dotted IPv4 text: exactly four decimal items 0..255 of at most three digits
// (no blanks or signs; leading zeros are decimal: "001.060" is 1.60), first
// item not 0, plus the rules of the kind.
bool IsValidIPText(const QString& text, int kind);
// The address without leading zeros ("192.168.001.060" -> "192.168.1.60");
// text unchanged when it is not four decimal items.
QString CanonicalIPText(const QString& text);
// Decimal digits only, 1..65535.
bool IsValidPortText(const QString& text, int* value = nullptr);

struct THostPort {
    QString host;
    int port = 0;
};
// "address:port", split at the first ':', both parts trimmed and checked; the
// host comes back in canonical form (CanonicalIPText).
std::optional<THostPort> ParseHostPort(const QString& text, int kind);

struct TNameValue {
    QString name;
    QString value;
};
// "name<sep>value": leading blanks and control characters skipped; each part ends
// at sep or a control character, trailing blanks dropped; a part starting with '"'
// is quoted ("" inside = one quote). Text after a second sep is ignored.
TNameValue SplitNameValue(const QString& text, QChar sep);

// Fields separated by any of seps; blanks (characters of `blanks`) at both ends of
// a field are dropped; a field may be quoted with ' or " (doubled quote = one);
// empty fields are dropped. Appends to list unless clear is set.
QStringList SplitFields(const QString& text, const QString& seps, const QString& blanks);
void SplitFields(const QString& text, const QString& seps, const QString& blanks, QStringList& list,
                 bool clear);

// --- Per-port configuration line of section "VSP" ---

// Parses "COM5=host:port;Active;Client" (UDP run mode: "COM7=host:port;host:port;
// Active;UDP_BC") in the layout of runMode. Every field is checked; nullopt when
// the line is invalid, with the reason in why. The result starts from reset
// values (synCmdPort).
std::optional<TVSPInfo> ReadVSPLine(const QString& line, TRunMode runMode,
                                    int synCmdPort = kDefaultSynCmdPort, QString* why = nullptr);
// The value part (after "name=") or, with wholeLine, the whole line in the layout
// of runMode; the mode token written is info.MapMode. nullopt unless the record is
// valid and the line reads back to the same port (so a bad record never reaches
// the file).
std::optional<QString> FormatVSPLine(const TVSPInfo& info, TRunMode runMode, bool wholeLine);

} // namespace korv
