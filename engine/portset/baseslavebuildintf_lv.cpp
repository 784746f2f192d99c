/*
 * Keeps the Server-mode shared TCP server and its "address:port" bindings in step with the port
 * list. The constructor gives the server a connect handler that passes each accepted connection to
 * the router, and each new transport receives both through attachTransport. Every change to the
 * bindings is made with the server deactivated. AddBinding leaves it inactive, while RemoveBinding
 * reactivates it only when it was active and a binding remains. Deleting a port drops its binding
 * before the base removes the row.
 */
#include "engine/portset/baseslavebuildintf_lv.h"

#include "engine/bridge/trans_slavec.h"
#include "engine/common/fmtmsg.h"

namespace korv
{

namespace
{

QString bindingText(const TTcpBinding& binding)
{
    return QStringLiteral("%1:%2").arg(binding.address).arg(binding.port);
}

void showBindingUsed(const TTcpBinding& binding)
{
    ShowInfo(FormatMsg(QStringLiteral("msg_sockusederror"), {bindingText(binding)}));
}

} // namespace

TBaseSlaveBuildIntf_LV::TBaseSlaveBuildIntf_LV(QObject* owner, TPortListModel* list)
    : TBaseBuildIntf_LV(owner, list), m_server(std::make_shared<TTcpServer>()),
      m_router(std::make_shared<TSlaveRouter>())
{
    // The lambda captures its own shared_ptr to the router rather than this, so the handler does
    // not depend on the manager object staying alive.
    std::shared_ptr<TSlaveRouter> router = m_router;
    m_server->setConnectHandler(
        [router](const std::shared_ptr<TServerConnection>& conn) { return router->route(conn); });
}

TBaseSlaveBuildIntf_LV::~TBaseSlaveBuildIntf_LV()
{
    // Runs before the base destructor, so listening has stopped by the time the base frees the
    // transports.
    m_server->deactivate();
}

bool TBaseSlaveBuildIntf_LV::ActiveServer() const
{
    return m_server->active();
}

void TBaseSlaveBuildIntf_LV::setActiveServer(bool on)
{
    if (!on) {
        m_server->deactivate();
        return;
    }
    // activate returns the bindings that could not listen, and each one is reported to the user
    // with "msg_sockusederror".
    for (const TTcpBinding& binding : m_server->activate())
        showBindingUsed(binding);
}

bool TBaseSlaveBuildIntf_LV::AddBinding(const QStringList& entries, bool replaceAll)
{
    std::vector<TTcpBinding> parsed;
    for (const QString& entry : entries) {
        const int colon = entry.indexOf(QLatin1Char(':'));
        if (colon < 0)
            return false;
        TTcpBinding binding{entry.left(colon).trimmed(), 0};
        bool ok = false;
        binding.port = entry.mid(colon + 1).trimmed().toInt(&ok);
        if (binding.address.isEmpty() || !ok || binding.port < 1 || binding.port > 65535)
            return false;
        parsed.push_back(binding);
    }
    // Clearing before the checks means the old bindings no longer count as taken when they are
    // replaced.
    if (replaceAll) {
        setActiveServer(false);
        m_server->clearBindings();
    }
    std::vector<TTcpBinding> accepted;
    for (const TTcpBinding& binding : parsed) {
        // A binding is rejected when it overlaps one the server already has or one accepted
        // earlier in this same call.
        bool taken = !replaceAll && FindBinding(binding.address, binding.port).has_value();
        for (const TTcpBinding& other : accepted)
            taken = taken || BindingsOverlap(other, binding);
        // Our own listeners are known by the list; others' only by trying.
        if (taken || !TTcpServer::canListen(binding)) {
            showBindingUsed(binding);
            continue;
        }
        accepted.push_back(binding);
    }
    if (accepted.empty())
        return false;
    // Bindings are added with the server inactive, and the server is left that way; the caller
    // reactivates it.
    setActiveServer(false);
    for (const TTcpBinding& binding : accepted)
        m_server->addBinding(binding);
    return true;
}

std::optional<TTcpBinding> TBaseSlaveBuildIntf_LV::FindBinding(const QString& address,
                                                               int port) const
{
    // A negative index means no stored binding matches.
    const int index = m_server->findBinding(address, port);
    if (index < 0)
        return std::nullopt;
    return m_server->bindings().at(size_t(index));
}

bool TBaseSlaveBuildIntf_LV::RemoveBinding(const QString& address, int port)
{
    const int index = m_server->findBinding(address, port);
    if (index < 0)
        return false;
    // Stopping the server ends every connection of every port. Listening resumes only if it was on
    // before and at least one binding is left.
    const bool wasActive = ActiveServer();
    setActiveServer(false);
    m_server->deleteBinding(index);
    if (wasActive && !m_server->bindings().empty())
        setActiveServer(true);
    return true;
}

bool TBaseSlaveBuildIntf_LV::DeleteByRecord(const TVSPInfo& info)
{
    TIntfItem* row = FindRow(info.PortName);
    if (!row)
        return false;
    // A row without a transport has no binding to remove.
    if (TBaseMainTransClass* transport = row->Data) {
        if (transport->VSPisOpen())
            throw TKorvError(FormatMsg(QStringLiteral("vspisusedcantdel_error"), {row->Caption}));
        // The binding of the running port (an update may bring a new address).
        const TVSPInfo bound = transport->VSPInfo();
        // The result is ignored, so a port with no matching binding is still deleted.
        RemoveBinding(bound.IPAddr, bound.IPPort);
    }
    return TBaseBuildIntf_LV::DeleteByRecord(info);
}

void TBaseSlaveBuildIntf_LV::SuspendAll()
{
    // qobject_cast yields null for an empty Data or for a transport of another class, and such
    // rows are skipped.
    for (int i = 0; i < ListView()->count(); ++i) {
        if (auto* transport = qobject_cast<TSlaveTransClass*>(ListView()->item(i)->Data))
            transport->SuspendWorkers();
    }
}

void TBaseSlaveBuildIntf_LV::attachTransport(TSlaveTransClass* transport)
{
    // The transport shares ownership of the server and the router with this manager.
    transport->setServer(m_server, m_router);
}

} // namespace korv
