/*
 * Validates the editor's field texts into a TVSPInfo and decides whether a new or changed port
 * conflicts with the others. portChecksOf links the conflict questions to a port set manager, and
 * PortConflictText asks them in order and turns the first hit into a message.
 */
#include "manager/vspinfocheck.h"

#include "engine/common/fmtmsg.h"
#include "engine/common/showmsgc.h"
#include "engine/portset/basebuildintf.h"
#include "engine/portset/baseslavebuildintf_lv.h"
#include "engine/portset/baseudpbuildintf_lv.h"

namespace korv
{

namespace
{

bool portOf(const QString& text, int& value)
{
    return IsValidPortText(text.trimmed(), &value);
}

} // namespace

bool BuildVSPInfo(TRunMode runMode, const TVSPEditFields& fields, int synCmdPort, TVSPInfo& out)
{
    // out is reset first, so no value from an earlier record is carried into the result.
    ResetVSPInfo(out, synCmdPort);
    const QString name = fields.serialName.trimmed();
    const QString address = fields.address.trimmed();
    int port = 0;
    switch (runMode) {
    case rm_master:
    case rm_slave:
        // Client addresses are checked as addresses to connect to, Server addresses as addresses
        // to listen on; both UDP addresses use the UDP kind.
        if (!IsValidIPText(address, runMode == rm_master ? ipk_connect : ipk_listen) ||
            !portOf(fields.port, port))
            return false;
        break;
    case rm_udpb: {
        int port2 = 0;
        const QString address2 = fields.address2.trimmed();
        if (!IsValidIPText(address, ipk_udp) || !portOf(fields.port, port) ||
            !IsValidIPText(address2, ipk_udp) || !portOf(fields.port2, port2))
            return false;
        out.IPAddr2 = address2;
        out.IPPort2 = port2;
        break;
    }
    default:
        return false;
    }
    // The map-mode text only has to name some mode; it is not compared with runMode.
    if (name.isEmpty() || runModeFromToken(fields.mapMode) == rm_none)
        return false;
    out.PortName = name;
    out.IPAddr = address;
    out.IPPort = port;
    out.Active = true;
    out.MapMode = runMode;
    return true;
}

TPortChecks portChecksOf(const TBaseBuildIntfClass* manager)
{
    TPortChecks checks;
    // With a null manager every question stays unset, so every check answers "not used".
    if (!manager)
        return checks;
    checks.nameUsed = [manager](const QString& name) { return manager->Exists(name); };
    checks.tcpipNameUsed = [manager](const QString& text) {
        return manager->ExistsTCPIPName(text);
    };
    // Only the Server and UDP managers get a binding check; for any other manager bindingUsed
    // stays unset.
    if (auto* slave = qobject_cast<const TBaseSlaveBuildIntf_LV*>(manager)) {
        checks.bindingUsed = [slave](const QString& address, int port) {
            return slave->FindBinding(address, port).has_value();
        };
    } else if (auto* udp = qobject_cast<const TBaseUDPBuildIntf_LV*>(manager)) {
        checks.bindingUsed = [udp](const QString& address, int port) {
            return udp->FindBinding(address, port).has_value();
        };
    }
    return checks;
}

QString PortConflictText(const TVSPInfo& info, TRunMode runMode, const TVSPInfo* old,
                         const TPortChecks& checks)
{
    // With no old record, every check runs. When editing, a name that differs only in case is
    // treated as unchanged and is not checked again.
    const bool nameChanged = !old || old->PortName.compare(info.PortName, Qt::CaseInsensitive) != 0;
    if (nameChanged && checks.nameUsed && checks.nameUsed(info.PortName))
        return FormatMsg(QStringLiteral("msg_serialused"), {info.PortName});
    const bool endChanged = !old || old->IPAddr != info.IPAddr || old->IPPort != info.IPPort;
    if (!endChanged)
        return {};
    if (runMode == rm_master) {
        const QString end = QStringLiteral("%1:%2").arg(info.IPAddr).arg(info.IPPort);
        if (checks.tcpipNameUsed && checks.tcpipNameUsed(end))
            return FormatMsg(QStringLiteral("msg_tcpipnameused"), {end});
    } else if (runMode == rm_slave || runMode == rm_udpb) {
        if (checks.bindingUsed && checks.bindingUsed(info.IPAddr, info.IPPort))
            return messageText(QStringLiteral("msg_listportused"));
    }
    return {};
}

} // namespace korv
