/*
 * Turns a port record's line settings into a command for the remote device and checks the device's
 * answer. Each of the baud rate, parity, data-bit and stop-bit values is mapped to a device index
 * through its own store section, keyed by the numeric value. The indexes then fill a
 * semicolon-separated text line for TCP and a fixed little-endian datagram for UDP.
 * ResultCodeState maps command outcomes onto port states.
 */
#include "engine/sync/syncmd.h"

#include "engine/store/inifilefuncv2.h"

#include <QStringList>

namespace korv
{

namespace
{

bool lookupIndex(TIniFile* ini, const char* section, int setting, std::int32_t& index)
{
    int value = -1;
    // A missing key, a non-integer or a stored -1 all fail the lookup. For example, BaudRate 9600
    // looks up key "9600".
    if (!ReadIntDef(ini, QString::fromLatin1(section), QString::number(setting), false, -1, value))
        return false;
    index = value;
    return true;
}

// Optional sign, then at least one decimal digit; nothing else.
bool isDecimalInteger(const QString& text)
{
    qsizetype i = 0;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        ++i;
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i) {
        // No blanks are allowed: "+7" and "-0" pass, while "7 " and "-" fail.
        if (text[i] < u'0' || text[i] > u'9')
            return false;
    }
    return true;
}

void putLE32(QByteArray& out, std::uint32_t v)
{
    // The least significant byte comes first; for example, 0x01020304 appends 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

} // namespace

bool LookupLineIndexes(TIniFile* ini, const TVSPInfo& info, TExecCmdInfo& cmd)
{
    // Stops at the first unmapped setting, so the remaining indexes keep their reset values.
    return lookupIndex(ini, kBpsIndexSection, int(info.BaudRate), cmd.BpsIndex) &&
           lookupIndex(ini, kParityIndexSection, info.Parity, cmd.ParityIndex) &&
           lookupIndex(ini, kDataBitIndexSection, info.DataBits, cmd.DataBitsIndex) &&
           lookupIndex(ini, kStopBitIndexSection, info.StopBits, cmd.StopBitsIndex);
}

bool BuildExecCmd(TIniFile* ini, const TVSPInfo& info, TExecCmdInfo& cmd)
{
    // Resetting first keeps fields from an earlier use out of the new command.
    cmd = TExecCmdInfo{};
    if (!LookupLineIndexes(ini, info, cmd))
        return false;
    cmd.CmdHost = info.SynHost;
    cmd.CmdPort = info.SynCmdPort;
    cmd.DataPort = info.IPPort;
    cmd.CmdLine = FormatCmdLine(cmd);
    return true;
}

QString FormatCmdLine(const TExecCmdInfo& cmd)
{
    // Seven fields, each followed by ';'. For example, Channel 1, CmdCode 2, DataPort 4001 and
    // indexes 3, 0, 3, 0 give "1;2;4001;3;0;3;0;".
    return QStringLiteral("%1;%2;%3;%4;%5;%6;%7;")
        .arg(cmd.Channel)
        .arg(cmd.CmdCode)
        .arg(cmd.DataPort)
        .arg(cmd.BpsIndex)
        .arg(cmd.ParityIndex)
        .arg(cmd.DataBitsIndex)
        .arg(cmd.StopBitsIndex);
}

bool CheckCmdReply(const QString& reply, const TExecCmdInfo& cmd)
{
    QStringList fields;
    // Empty fields are dropped, so a trailing ';' or extra blanks do not change the count. For
    // example, "1; 2;5;0;" yields four fields.
    for (const QString& part : reply.split(u';')) {
        const QString field = part.trimmed();
        if (!field.isEmpty())
            fields.append(field);
    }
    // Channel and code must echo the command; the last two fields only need to be integers.
    return fields.size() == 4 && fields[0] == QString::number(cmd.Channel) &&
           fields[1] == QString::number(cmd.CmdCode) && isDecimalInteger(fields[2]) &&
           isDecimalInteger(fields[3]);
}

QByteArray BuildUdpCmdDatagram(const TExecCmdInfo& cmd)
{
    QByteArray out;
    out.reserve(kSynUdpDatagramSize);
    // The layout is a 4-byte magic, a 1-byte code, a 4-byte data port, four 1-byte indexes and two
    // zero bytes: 4+1+4+4+2 = 15 bytes. Only the low byte of each index is sent.
    putLE32(out, kSynUdpMagic);
    out.append(char(cmd.CmdCode & 0xFF));
    putLE32(out, std::uint32_t(cmd.DataPort));
    out.append(char(cmd.BpsIndex & 0xFF));
    out.append(char(cmd.ParityIndex & 0xFF));
    out.append(char(cmd.DataBitsIndex & 0xFF));
    out.append(char(cmd.StopBitsIndex & 0xFF));
    out.append(char(0)); // reserved
    out.append(char(0));
    return out;
}

std::int32_t ResultCodeState(int resultCode)
{
    switch (resultCode) {
    case cr_success:
        return vs_normal;
    case cr_nochannel:
        return vs_synportfalse;
    case cr_badreply:
        return vs_cmdremotenotresponse;
    case cr_notdone:
        return vs_synfailure;
    default:
        // Any unlisted code, including values outside the cr_ constants, maps to vs_synfailure2.
        return vs_synfailure2;
    }
}

} // namespace korv
