#include "engine/portset/baseudpbuildintf_lv.h"

#include "engine/bridge/trans_udpc.h"
#include "engine/common/fmtmsg.h"

namespace korv
{

TBaseUDPBuildIntf_LV::TBaseUDPBuildIntf_LV(QObject* owner, TPortListModel* list)
    : TBaseBuildIntf_LV(owner, list), m_server(std::make_shared<TUdpServer>())
{
    m_server->setObjectName(QStringLiteral("IdUDPServer1"));
    m_server->setReadHandler([this](const TUdpBinding& binding, const QByteArray& datagram) {
        onDatagram(binding, datagram);
    });
}

TBaseUDPBuildIntf_LV::~TBaseUDPBuildIntf_LV()
{
    // The transports (freed by the base) may keep the component alive a
    // little longer: it must not call back into this manager any more.
    m_server->setActive(false);
    m_server->setReadHandler({});
}

bool TBaseUDPBuildIntf_LV::AddBinding(const QStringList& entries, bool replaceAll)
{
    std::vector<TUdpBinding> parsed;
    for (const QString& entry : entries) {
        const int colon = int(entry.indexOf(QLatin1Char(':')));
        if (colon < 0)
            return false;
        bool ok = false;
        const TUdpBinding binding{entry.left(colon).trimmed(),
                                  entry.mid(colon + 1).trimmed().toInt(&ok)};
        if (binding.address.isEmpty() || !ok || binding.port < 1 || binding.port > 65535)
            return false;
        parsed.push_back(binding);
    }
    if (replaceAll)
        m_server->clearBindings();
    bool added = false;
    for (const TUdpBinding& binding : parsed) {
        if (m_server->addBinding(binding))
            added = true;
        else
            ShowInfo(FormatMsg(QStringLiteral("msg_sockusederror"), {binding.text()}));
    }
    return added;
}

std::optional<TUdpBinding> TBaseUDPBuildIntf_LV::FindBinding(const QString& address, int port) const
{
    const TUdpBinding binding{address, port};
    if (!m_server->hasBinding(binding))
        return std::nullopt;
    return binding;
}

bool TBaseUDPBuildIntf_LV::RemoveBinding(const QString& address, int port)
{
    return m_server->removeBinding(TUdpBinding{address, port});
}

TUDPTransClass* TBaseUDPBuildIntf_LV::FindByBinding(const TUdpBinding& binding) const
{
    TPortListModel* list = ListView();
    for (int i = 0; i < list->count(); ++i) {
        auto* transport = qobject_cast<TUDPTransClass*>(list->item(i)->Data);
        if (!transport || !transport->ActivePortMap())
            continue;
        const TUDPNetworkinfo info = transport->NetworkInfo();
        if (info.RecvPort == binding.port && info.RecvAddr == binding.address)
            return transport;
    }
    return nullptr;
}

void TBaseUDPBuildIntf_LV::onDatagram(const TUdpBinding& binding, const QByteArray& datagram)
{
    // A datagram for no running port is dropped; the sender is not checked.
    if (TUDPTransClass* transport = FindByBinding(binding))
        transport->DeliverDatagram(datagram);
}

bool TBaseUDPBuildIntf_LV::DeleteByRecord(const TVSPInfo& info)
{
    TIntfItem* row = FindRow(info.PortName);
    if (!row)
        return false;
    if (row->Data && row->Data->VSPisOpen())
        throw TKorvError(FormatMsg(QStringLiteral("vspisusedcantdel_error"), {row->Caption}));
    // The binding the running port holds: the record passed in may already
    // carry new addresses (an update), and a port that never started has none
    // (its binding may belong to another port by now).
    if (auto* transport = qobject_cast<TUDPTransClass*>(row->Data);
        transport && transport->ActivePortMap()) {
        const TUDPNetworkinfo net = transport->NetworkInfo();
        RemoveBinding(net.RecvAddr, net.RecvPort);
    }
    return TBaseBuildIntf_LV::DeleteByRecord(info);
}

void TBaseUDPBuildIntf_LV::BeforeStopAll()
{
    setActiveServer(false);
    m_server->clearBindings();
}

void TBaseUDPBuildIntf_LV::SuspendAll()
{
    TPortListModel* list = ListView();
    for (int i = 0; i < list->count(); ++i) {
        if (auto* transport = qobject_cast<TUDPTransClass*>(list->item(i)->Data))
            transport->SerialThread()->Suspend();
    }
}

} // namespace korv
