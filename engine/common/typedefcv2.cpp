/*
 * Converts port records to and from the tokens and lines of the settings file's VSP section, and
 * checks the texts in them. Small token functions map run modes, activity, stop bits and parity
 * both ways. The IP and port validators feed ParseHostPort, while SplitNameValue and SplitFields
 * break a line into the name and its ;-separated fields. ReadVSPLine builds a TVSPInfo from a line
 * with these helpers. FormatVSPLine writes a record out, then reads its own output back through
 * ReadVSPLine and keeps it only when the same port comes back.
 */
#include "engine/common/typedefcv2.h"

#include "platform/vsport/portdir.h"

namespace korv
{

void ResetVSPInfo(TVSPInfo& info, int synCmdPort)
{
    // Assigning a default-built record clears every field, State and ListIndex included, before
    // the sync command port is set.
    info = TVSPInfo{};
    info.SynCmdPort = synCmdPort;
}

QString runModeToken(int mode)
{
    switch (mode) {
    case rm_master:
        return QStringLiteral("Client");
    case rm_slave:
        return QStringLiteral("Server");
    case rm_udpb:
        return QStringLiteral("UDP_BC");
    default:
        return {};
    }
}

TRunMode runModeFromToken(const QString& token)
{
    if (token == QLatin1String("Client"))
        return rm_master;
    if (token == QLatin1String("Server"))
        return rm_slave;
    if (token == QLatin1String("UDP_BC"))
        return rm_udpb;
    return rm_none;
}

QString activeToken(bool active)
{
    return active ? QStringLiteral("Active") : QStringLiteral("InActive");
}

bool activeFromToken(const QString& token)
{
    return token == QLatin1String("Active");
}

QString stopBitsToken(int code)
{
    switch (code) {
    case 0:
        return QStringLiteral("1");
    case 1:
        return QStringLiteral("1.5");
    case 2:
        return QStringLiteral("2");
    default:
        return QStringLiteral("none");
    }
}

QString parityToken(int code)
{
    // The range test comes before indexing, so kParityUnknown (10) or any negative code gives
    // "none" rather than reading past the table.
    static const char* const tokens[] = {"N", "O", "E", "M", "S"};
    if (code < 0 || code > 4)
        return QStringLiteral("none");
    return QString::fromLatin1(tokens[code]);
}

QString deviceModeName(int code)
{
    switch (code) {
    case 1:
        return QStringLiteral("Server");
    case 2:
        return QStringLiteral("Client");
    case 3:
        return QStringLiteral("UDP_BC");
    default:
        return QStringLiteral("Unknown");
    }
}

QString stateKey(int code)
{
    switch (code) {
    case vs_normal:
        return QStringLiteral("msg_active");
    case vs_cmdremotenotresponse:
        return QStringLiteral("msg_cmdremotenotresponse");
    case vs_synportfalse:
        return QStringLiteral("msg_synportfalseerror");
    case vs_openserial:
        return QStringLiteral("msg_openserial");
    case vs_closeserial:
        return QStringLiteral("msg_closeserial");
    case vs_seriallineupdate:
        return QStringLiteral("msg_seriallineupdate");
    case vs_notsupportlineparam:
        return QStringLiteral("msg_notSupportLineparam");
    default:
        return QStringLiteral("unknowrstate");
    }
}

QString StateText(TVSPInfo& info, bool reset, bool* wasNormal)
{
    // The text is taken before any reset, so it describes the state the record had on entry.
    const QString text = messageText(stateKey(info.State));
    if (wasNormal)
        *wasNormal = info.State == vs_normal;
    if (reset)
        info.State = vs_normal;
    return text;
}

QString VSPConfigStr(const TVSPInfo& info)
{
    // Each arg fills the lowest remaining placeholder. SerialOpen, 9600, parity 0, 8 data bits and
    // stop code 0 give "<cfg_open text>,9600,N,8,1".
    return QStringLiteral("%1,%2,%3,%4,%5")
        .arg(
            messageText(info.SerialOpen ? QStringLiteral("cfg_open") : QStringLiteral("cfg_close")))
        .arg(info.BaudRate)
        .arg(parityToken(info.Parity))
        .arg(info.DataBits)
        .arg(stopBitsToken(info.StopBits));
}

namespace
{

bool isBlankOrControl(QChar c)
{
    // Space and everything below it count as blank, which includes tab, CR and LF.
    return c.unicode() <= 0x20;
}

bool isControl(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}

// Decimal item of a dotted address: 1 to 3 digits, no leading zero.
bool parseAddressItem(QStringView item, int& value)
{
    // Leading zeros are decimal ("060" is 60), never octal.
    if (item.isEmpty() || item.size() > 3)
        return false;
    // At most three digits keeps value at 999 or less before the 255 test; "060" gives 60 and
    // "256" fails.
    value = 0;
    for (const QChar c : item) {
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value <= 255;
}

// Reads one part of SplitNameValue starting at pos; stops at sep or a control
// character. Returns the part; pos is left on the stopping character.
QString readNameValuePart(const QString& text, qsizetype& pos, QChar sep)
{
    QString part;
    // A quoted part keeps blanks and the separator inside the quotes, and a doubled quote stands
    // for one: "a""b" reads as a"b.
    if (pos < text.size() && text.at(pos) == u'"') {
        ++pos;
        while (pos < text.size()) {
            const QChar c = text.at(pos);
            if (c == u'"') {
                if (pos + 1 < text.size() && text.at(pos + 1) == u'"') {
                    part += c;
                    pos += 2;
                    continue;
                }
                ++pos;
                break;
            }
            part += c;
            ++pos;
        }
        // Anything between the closing quote and sep is dropped.
        while (pos < text.size() && text.at(pos) != sep && !isControl(text.at(pos)))
            ++pos;
        return part;
    }
    while (pos < text.size() && text.at(pos) != sep && !isControl(text.at(pos)))
        part += text.at(pos++);
    // Only unquoted parts lose trailing spaces; the caller has already skipped leading ones.
    while (!part.isEmpty() && part.back() == u' ')
        part.chop(1);
    return part;
}

} // namespace

QString CanonicalIPText(const QString& text)
{
    const QList<QStringView> items = QStringView(text).split(u'.');
    if (items.size() != 4)
        return text;
    QStringList parts;
    for (const QStringView item : items) {
        int value = 0;
        if (!parseAddressItem(item, value))
            return text;
        parts << QString::number(value);
    }
    return parts.join(u'.');
}

bool IsValidIPText(const QString& text, int kind)
{
    // The later rules would reject these two addresses (first item 0, all items 255), so for
    // listening they pass before those checks.
    if (kind == ipk_listen &&
        (text == QLatin1String("0.0.0.0") || text == QLatin1String("255.255.255.255")))
        return true;
    const QList<QStringView> items = QStringView(text).split(u'.');
    if (items.size() != 4)
        return false;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        if (!parseAddressItem(items.at(i), values[i]))
            return false;
    }
    if (values[0] == 0)
        return false;
    if (kind == ipk_multicast && values[0] < 224)
        return false;
    int zeros = 0;
    int fulls = 0;
    int others = 0;
    for (const int v : values) {
        if (v == 0)
            ++zeros;
        else if (v == 255)
            ++fulls;
        else
            ++others;
    }
    if (kind != ipk_udp && (zeros >= 4 || fulls >= 4))
        return false;
    if (kind == ipk_connect && (others == 0 || fulls > 0 || values[3] == 0))
        return false;
    return true;
}

bool IsValidPortText(const QString& text, int* value)
{
    // Six characters at most keeps v at 999999, well inside int, before the range test.
    if (text.isEmpty() || text.size() > 6)
        return false;
    int v = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
        v = v * 10 + (c.unicode() - u'0');
    }
    if (v < 1 || v > 65535)
        return false;
    if (value)
        *value = v;
    return true;
}

std::optional<THostPort> ParseHostPort(const QString& text, int kind)
{
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0)
        return std::nullopt;
    THostPort result;
    result.host = text.left(colon).trimmed();
    const QString port = text.mid(colon + 1).trimmed();
    if (result.host.isEmpty() || port.isEmpty())
        return std::nullopt;
    if (!IsValidIPText(result.host, kind) || !IsValidPortText(port, &result.port))
        return std::nullopt;
    // Validation runs on the trimmed text as written; only afterwards is the host canonicalised.
    result.host = CanonicalIPText(result.host);
    return result;
}

TNameValue SplitNameValue(const QString& text, QChar sep)
{
    TNameValue result;
    qsizetype pos = 0;
    while (pos < text.size() && isBlankOrControl(text.at(pos)))
        ++pos;
    result.name = readNameValuePart(text, pos, sep);
    // Without a separator the whole text is the name and the value stays empty.
    if (pos >= text.size() || text.at(pos) != sep)
        return result;
    ++pos;
    while (pos < text.size() && text.at(pos) == u' ')
        ++pos;
    result.value = readNameValuePart(text, pos, sep);
    return result;
}

void SplitFields(const QString& text, const QString& seps, const QString& blanks, QStringList& list,
                 bool clear)
{
    if (clear)
        list.clear();
    qsizetype pos = 0;
    const qsizetype n = text.size();
    // Each pass reads one field and steps over its separator. ";a;;b;" gives "a" and "b", since
    // empty fields are dropped.
    while (pos <= n) {
        while (pos < n && blanks.contains(text.at(pos)))
            ++pos;
        QString field;
        qsizetype lastSignificant = 0; // length of field up to its last quoted or non-blank char
        while (pos < n && !seps.contains(text.at(pos))) {
            const QChar c = text.at(pos);
            if (c == u'"' || c == u'\'') {
                ++pos;
                while (pos < n) {
                    if (text.at(pos) == c) {
                        if (pos + 1 < n && text.at(pos + 1) == c) {
                            field += c;
                            pos += 2;
                            continue;
                        }
                        ++pos;
                        break;
                    }
                    field += text.at(pos++);
                }
                // Quoted text counts in full, so 'a ' keeps its trailing space. Only blanks after
                // the last quoted or non-blank character are cut below.
                lastSignificant = field.size();
                continue;
            }
            field += c;
            ++pos;
            if (!blanks.contains(c))
                lastSignificant = field.size();
        }
        field.truncate(lastSignificant);
        if (!field.isEmpty())
            list.append(field);
        ++pos; // past the separator (or the end)
    }
}

QStringList SplitFields(const QString& text, const QString& seps, const QString& blanks)
{
    QStringList list;
    SplitFields(text, seps, blanks, list, true);
    return list;
}

namespace
{

// A port name that can be a key of the settings file and a link in the port folder.
bool isUsableLineName(const QString& name)
{
    // Beyond isValidPortName, characters are refused that would break the name=value line or its
    // quoting when the file is read back.
    if (!isValidPortName(name))
        return false;
    for (const QChar c : name) {
        if (c == u'=' || c == u';' || c == u'"' || c == u'\'' || c == u'[' || c == u']')
            return false;
    }
    return true;
}

int kindForRunMode(TRunMode mode)
{
    switch (mode) {
    case rm_master:
        return ipk_connect;
    case rm_slave:
        return ipk_listen;
    default:
        // Any other mode, in practice rm_udpb, checks the receive address with UDP rules.
        return ipk_udp;
    }
}

} // namespace

std::optional<TVSPInfo> ReadVSPLine(const QString& line, TRunMode runMode, int synCmdPort,
                                    QString* why)
{
    const auto refuse = [why](const QString& reason) -> std::optional<TVSPInfo> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    if (runMode != rm_master && runMode != rm_slave && runMode != rm_udpb)
        return refuse(QStringLiteral("no run mode"));
    const TNameValue nv = SplitNameValue(line, u'=');
    if (nv.name.isEmpty())
        return refuse(QStringLiteral("no port name"));
    // Texts quoted in a reason are cut: a damaged file may hold huge lines.
    const auto shown = [](const QString& text) {
        return text.size() > 40 ? text.left(40) + QStringLiteral("...") : text;
    };
    if (!isUsableLineName(nv.name))
        return refuse(QStringLiteral("\"%1\" is not a valid port name").arg(shown(nv.name)));
    if (nv.value.isEmpty())
        return refuse(QStringLiteral("no settings after the port name"));
    const QStringList fields = SplitFields(nv.value, QStringLiteral(";"), QStringLiteral(" "));
    const bool udp = runMode == rm_udpb;
    // The mode comes from the line's last field and is stored as MapMode, while the layout, field
    // count and address kind follow runMode.
    const TRunMode mode = fields.isEmpty() ? rm_none : runModeFromToken(fields.last());
    if (mode == rm_none)
        return refuse(
            QStringLiteral("unknown mode \"%1\"").arg(shown(fields.value(fields.size() - 1))));
    if (fields.size() != (udp ? 4 : 3))
        return refuse(
            QStringLiteral("%1 fields where %2 are expected").arg(fields.size()).arg(udp ? 4 : 3));
    const int kind = kindForRunMode(runMode);
    const auto checkHostPort = [&](const QString& text, int k, QString& reason) {
        auto hp = ParseHostPort(text, k);
        if (!hp) {
            const qsizetype colon = text.indexOf(u':');
            const QString port = colon < 0 ? QString() : text.mid(colon + 1).trimmed();
            // A colon followed by a bad port gets the port message; a missing colon or a bad
            // address gets the address:port message.
            reason =
                colon >= 0 && !IsValidPortText(port)
                    ? QStringLiteral("port \"%1\" is not a number from 1 to 65535").arg(shown(port))
                    : QStringLiteral("\"%1\" is not a valid address:port").arg(shown(text));
        }
        return hp;
    };
    QString reason;
    const auto local = checkHostPort(fields.at(0), kind, reason);
    if (!local)
        return refuse(reason);
    std::optional<THostPort> send;
    if (udp) {
        send = checkHostPort(fields.at(1), ipk_udp, reason);
        if (!send)
            return refuse(reason);
    }

    TVSPInfo info;
    ResetVSPInfo(info, synCmdPort);
    info.PortName = nv.name;
    info.IPAddr = local->host;
    info.IPPort = local->port;
    // Client and Server lines carry no send address, so the broadcast address and default send
    // port fill it.
    info.IPAddr2 = udp ? send->host : QString::fromLatin1(kBroadcastAddress);
    info.IPPort2 = udp ? send->port : kDefaultSendPort;
    info.MapMode = mode;
    // Active is the field before the mode token; any text but exactly "Active" reads as inactive.
    info.Active = activeFromToken(fields.at(fields.size() - 2));
    return info;
}

std::optional<QString> FormatVSPLine(const TVSPInfo& info, TRunMode runMode, bool wholeLine)
{
    // MapMode must have a token, otherwise the last field would be empty and the line unreadable.
    if (!info.isValid() || runModeToken(info.MapMode).isEmpty())
        return std::nullopt;
    QString value;
    if (runMode == rm_udpb) {
        // Each single-argument arg call fills the lowest placeholder left. The final two-argument
        // call fills %5 and %6 here, and %3 and %4 below, together.
        value = QStringLiteral("%1:%2;%3:%4;%5;%6")
                    .arg(info.IPAddr)
                    .arg(info.IPPort)
                    .arg(info.IPAddr2)
                    .arg(info.IPPort2)
                    .arg(activeToken(info.Active), runModeToken(info.MapMode));
    } else if (runMode == rm_master || runMode == rm_slave) {
        value = QStringLiteral("%1:%2;%3;%4")
                    .arg(info.IPAddr)
                    .arg(info.IPPort)
                    .arg(activeToken(info.Active), runModeToken(info.MapMode));
    } else {
        return std::nullopt;
    }
    const QString line = info.PortName + u'=' + value;
    // Refuse what would not read back as this port: such a line would be lost or
    // misread at the next start.
    const auto back = ReadVSPLine(line, runMode, info.SynCmdPort);
    if (!back || back->PortName != info.PortName || back->IPAddr != info.IPAddr ||
        back->IPPort != info.IPPort || back->MapMode != info.MapMode || back->Active != info.Active)
        return std::nullopt;
    // The send address is compared only for UDP, since the other layouts always read back the
    // broadcast default.
    if (runMode == rm_udpb && (back->IPAddr2 != info.IPAddr2 || back->IPPort2 != info.IPPort2))
        return std::nullopt;
    return wholeLine ? line : value;
}

} // namespace korv
