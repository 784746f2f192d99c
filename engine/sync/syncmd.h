#pragma once

// One line-settings command for a device's command port and its wire forms:
// the TCP text line, the device's TCP reply and the 15-byte UDP datagram.
// Pure functions, no I/O.

#include "engine/common/typedefcv2.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace korv
{

class TIniFile;

inline constexpr std::int32_t kSynCmdChannel = 0;
inline constexpr std::int32_t kSynCmdCode = 10;
// First field of the UDP datagram, little-endian.
inline constexpr std::uint32_t kSynUdpMagic = 112233;
inline constexpr int kSynUdpDatagramSize = 15;

// Sections translating line settings to the index numbers a device expects;
// key = the setting as decimal text, value = the index.
inline constexpr const char* kBpsIndexSection = "bpsindex";
inline constexpr const char* kParityIndexSection = "parityindex";
inline constexpr const char* kDataBitIndexSection = "databitindex";
inline constexpr const char* kStopBitIndexSection = "stopbitindex";

enum TCmdResultCode : std::uint8_t {
    cr_success = 0,
    cr_nochannel = 1, // could not connect or send
    cr_badreply = 2,  // reply missing, late or not matching
    cr_notdone = 3,   // no completion within the execution time-out
};

struct TExecCmdInfo {
    QString CmdHost;
    std::int32_t CmdPort = 0;
    std::int32_t Channel = kSynCmdChannel;
    std::int32_t CmdCode = kSynCmdCode;
    std::int32_t DataPort = 0;
    std::int32_t BpsIndex = 0;
    std::int32_t ParityIndex = 0;
    std::int32_t DataBitsIndex = 0;
    std::int32_t StopBitsIndex = 0;
    std::int32_t ResultState = 0;
    QString CmdLine; // without the line end the sender appends
    QString Reply;   // the reply line, CR and LF dropped
    std::uint8_t ResultCode = cr_success;
};

// Fills the four indexes from the index sections of ini (nothing is
// written). False at the first setting without an index (key missing or -1).
bool LookupLineIndexes(TIniFile* ini, const TVSPInfo& info, TExecCmdInfo& cmd);

// The command for info: host, command port and data port of the record,
// indexes from ini, CmdLine formatted. False as LookupLineIndexes.
bool BuildExecCmd(TIniFile* ini, const TVSPInfo& info, TExecCmdInfo& cmd);

// "Channel;CmdCode;DataPort;Bps;Parity;DataBits;StopBits;" (the sender adds
// the line ends).
QString FormatCmdLine(const TExecCmdInfo& cmd);

// The reply split at ";" (blanks around fields skipped, empty fields
// dropped) must have exactly four fields: Channel and CmdCode as decimal
// text, then two decimal integers.
bool CheckCmdReply(const QString& reply, const TExecCmdInfo& cmd);

// The 15-byte datagram: magic (LE32), CmdCode, DataPort (LE32), the low
// bytes of the four indexes, two zero bytes.
QByteArray BuildUdpCmdDatagram(const TExecCmdInfo& cmd);

// State code reported for a result code: 0 for success, 50, 41, 42, else 254.
std::int32_t ResultCodeState(int resultCode);

} // namespace korv
