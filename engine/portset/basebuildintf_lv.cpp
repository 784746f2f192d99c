/*
 * Keeps one run mode's ports in a port list model, where each row carries a caption and the
 * transport it owns in Data. AddPortRow creates a transport, routes its events through the Do*
 * methods to the On* events with the row, places the row and starts the transport. StartAll reads
 * this mode's lines from the configuration section and feeds each record to AddOrReplacePort,
 * which registers the binding before adding the port. DeleteByRecord remembers removed names so
 * that SaveAll can delete their keys. StopAll refuses while an application holds a port; otherwise
 * it saves and then frees every transport.
 */
#include "engine/portset/basebuildintf_lv.h"

#include "engine/common/fmtmsg.h"
#include "engine/store/globalsettings.h"
#include "engine/store/inifilefuncv2.h"

namespace korv
{

// Without a given list, the manager creates its own and parents it to itself.
TBaseBuildIntf_LV::TBaseBuildIntf_LV(QObject* owner, TPortListModel* list)
    : TBaseBuildIntfClass(owner), m_list(list ? list : new TPortListModel(this))
{
}

TBaseBuildIntf_LV::~TBaseBuildIntf_LV()
{
    // Only the transports are deleted here; the rows are left in the list.
    for (int i = 0; i < m_list->count(); ++i)
        freeTransport(m_list->item(i));
}

void TBaseBuildIntf_LV::freeTransport(TIntfItem* row)
{
    if (!row || !row->Data)
        return;
    TBaseMainTransClass* transport = row->Data;
    // Data is cleared before the delete, so the row never points at a freed transport and a second
    // call does nothing.
    row->Data = nullptr;
    delete transport;
}

void TBaseBuildIntf_LV::DoTCPIPEvent(TBaseMainTransClass* transport, TTCPIPEventType type,
                                     const TEventData& data, bool& terminate)
{
    // Listeners receive the row, so an event from a transport that has no row yet is dropped.
    if (transport->IntfItem() && OnIntfTCPIPEvent)
        OnIntfTCPIPEvent(this, transport->IntfItem(), type, data, terminate);
}

void TBaseBuildIntf_LV::DoSerialEvent(TBaseMainTransClass* transport, TSerialEventType type,
                                      const TEventData& data, bool& terminate)
{
    if (transport->IntfItem() && OnIntfSerialEvent)
        OnIntfSerialEvent(this, transport->IntfItem(), type, data, terminate);
}

void TBaseBuildIntf_LV::DoStateUpdate(TBaseMainTransClass* transport, const TVSPInfo& info)
{
    if (transport->IntfItem() && OnIntfVSPStateUpdate)
        OnIntfVSPStateUpdate(this, transport->IntfItem(), info);
}

QString TBaseBuildIntf_LV::GetCurrVSPStateStr() const
{
    QString text;
    for (int i = 0; i < m_list->count(); ++i) {
        const TIntfItem* row = m_list->item(i);
        // The loop stops at the first row with fewer than five columns, and no rows after it are
        // reported.
        if (row->SubItems.size() < 5)
            break;
        // A row without a transport falls back to the text of its configuration column. For
        // caption "P1", config "x" and last operation "y", the entry is "P1-x y\r".
        const QString config =
            row->Data ? row->Data->VSPConfigStr() : m_list->text(row, TPortListModel::col_config);
        text +=
            QStringLiteral("%1-%2 %3\r")
                .arg(row->Caption, config, m_list->text(row, TPortListModel::col_lastOperation));
    }
    return text;
}

bool TBaseBuildIntf_LV::SaveAll()
{
    TIniFile* ini = GConfig_ini();
    if (!ini)
        return false;
    // Only the lines of running ports and of ports the program removed are
    // touched: a line that was not loaded (another mode, refused, its port
    // failed) stays as written, in its place. One file update for the whole
    // list (each line is replaced in memory first), so saving a thousand
    // ports stays cheap.
    for (const QString& name : std::as_const(m_removedNames)) {
        // A removed name that has been added again is not deleted here; the loop below rewrites
        // its key.
        if (!FindRow(name))
            ini->deleteKey(VSPSec(), name);
    }
    for (int i = 0; i < m_list->count(); ++i) {
        const TIntfItem* row = m_list->item(i);
        // A row without a transport keeps whatever line the file holds for it.
        if (!row->Data)
            continue;
        const TVSPInfo info = row->Data->VSPInfo();
        QString value;
        if (!FormatLine(info, value, false))
            continue;
        ini->writeString(VSPSec(), info.PortName, value);
    }
    // If the write fails, the removed names are kept, so the next save tries to delete their keys
    // again.
    if (!ini->updateFile())
        return false;
    m_removedNames.clear();
    return true;
}

TIntfItem* TBaseBuildIntf_LV::FindRow(const QString& portName) const
{
    for (int i = 0; i < m_list->count(); ++i) {
        TIntfItem* row = m_list->item(i);
        // Names match case-insensitively, so "p1" finds the row "P1".
        if (row->Caption.compare(portName, Qt::CaseInsensitive) == 0)
            return row;
    }
    return nullptr;
}

TBaseMainTransClass* TBaseBuildIntf_LV::FindByTCPIPName(const QString& text) const
{
    for (int i = 0; i < m_list->count(); ++i) {
        TBaseMainTransClass* transport = m_list->item(i)->Data;
        if (!transport)
            continue;
        const TVSPInfo info = transport->VSPInfo();
        // A transport bound to a specific address matches only its exact TCP/IP name.
        if (info.IPAddr != QLatin1String("0.0.0.0")) {
            if (transport->TCPIPName() == text)
                return transport;
            continue;
        }
        const int colon = text.indexOf(QLatin1Char(':'));
        int port = 0;
        if (colon < 0 || !IsValidPortText(text.mid(colon + 1).trimmed(), &port))
            return nullptr;
        if (port == info.IPPort)
            return transport;
    }
    return nullptr;
}

void TBaseBuildIntf_LV::DeleteRow(TIntfItem* row, bool removeRow)
{
    if (!row)
        return;
    if (TBaseMainTransClass* transport = row->Data) {
        // An open port cannot be deleted. The exception leaves both the row and its transport
        // untouched.
        if (transport->VSPisOpen())
            throw TKorvError(FormatMsg(QStringLiteral("vspisusedcantdel_error"), {row->Caption}));
        // The hook runs while the transport still exists; the transport is then stopped and freed.
        BeforeDeleteTransport(transport);
        transport->Stop();
        freeTransport(row);
    }
    // With removeRow false, the row stays with a null Data. FindRow still finds it, and SaveAll
    // skips it.
    if (removeRow)
        m_list->remove(row);
}

bool TBaseBuildIntf_LV::AddPortRow(TVSPInfo& info, TIntfItem*& row)
{
    // A duplicate name is refused before any transport is created.
    if (Exists(info.PortName))
        return false;
    TBaseMainTransClass* transport = nullptr;
    row = nullptr;
    try {
        transport = CreateTransport(info);
        transport->setGConfig_ini(GConfig_ini());
        // Each handler captures its transport, and the Do* methods drop events until setIntfItem
        // has attached the row.
        transport->OnTCPIPEvent = [this, transport](QObject*, TTCPIPEventType type,
                                                    const TEventData& data, bool& terminate) {
            DoTCPIPEvent(transport, type, data, terminate);
        };
        transport->OnSerialEvent = [this, transport](QObject*, TSerialEventType type,
                                                     const TEventData& data, bool& terminate) {
            DoSerialEvent(transport, type, data, terminate);
        };
        transport->OnVSPStateUpdate = [this, transport](QObject*, const TVSPInfo&) {
            DoStateUpdate(transport, transport->VSPInfo());
        };
        // A negative ListIndex appends the row. Otherwise the row is inserted at that position,
        // which is how an updated or replaced port keeps its place.
        row = info.ListIndex < 0 ? m_list->append() : m_list->insert(info.ListIndex);
        transport->setIntfItem(row);
        row->Caption = info.PortName;
        row->Data = transport;
        // The index is read back from the list after insertion and stored in the record.
        info.ListIndex = m_list->indexOf(row);
        transport->TakeRecord(info);
        if (OnAfterAddVSP)
            OnAfterAddVSP(m_list, row);
    } catch (...) {
        // Once the row exists, the transport is freed through it. Before that, it is deleted
        // directly; deleting a null transport, as when CreateTransport threw, does nothing.
        if (row)
            freeTransport(row);
        else
            delete transport;
        if (row)
            m_list->remove(row);
        row = nullptr;
        return false;
    }
    try {
        // Start's result is returned as it is. The row and transport stay even when it returns
        // false.
        return transport->Start(info, true);
    } catch (const TKorvError& error) {
        // A start error is reported to the serial event listener as tst_createvspfalse. Only if
        // the listener sets terminate is the transport freed, and the row is kept either way.
        TEventData data;
        data.Msg = error.text();
        bool terminate = false;
        if (OnIntfSerialEvent) {
            try {
                OnIntfSerialEvent(this, row, tst_createvspfalse, data, terminate);
            } catch (...) {
            }
        }
        if (terminate) {
            try {
                DeleteRow(row, false);
            } catch (...) {
            }
        }
        return false;
    } catch (...) {
        // Any other exception removes the row completely.
        freeTransport(row);
        m_list->remove(row);
        row = nullptr;
        return false;
    }
}

void TBaseBuildIntf_LV::StartAll()
{
    TIniFile* ini = GConfig_ini();
    int synCmdPort = kDefaultSynCmdPort;
    // The command port read here is passed to the parsing of every line.
    ReadIntDef(ini, QString::fromLatin1(kGlobalSection), QStringLiteral("Syn_CmdPort"), true,
               kDefaultSynCmdPort, synCmdPort);
    std::vector<TVSPInfo> records;
    // Lines of the other run modes are not this manager's; a line of this
    // mode that does not parse is reported and skipped; the rest load.
    for (const QString& line : ReadSectionLines(ini, VSPSec())) {
        const QStringList fields =
            SplitFields(SplitNameValue(line, u'=').value, QStringLiteral(";"), QStringLiteral(" "));
        // The mode is taken from the last field of the value. A line of another known mode is
        // skipped silently; an empty line, or one whose token gives rm_none, is refused as "no
        // mode".
        if (fields.isEmpty() || runModeFromToken(fields.last()) != Runmode()) {
            if (fields.isEmpty() || runModeFromToken(fields.last()) == rm_none)
                refuseLine(line, QStringLiteral("no mode"));
            continue;
        }
        QString why;
        if (auto info = ReadVSPLine(line, Runmode(), synCmdPort, &why))
            records.push_back(*info);
        else
            refuseLine(line, why);
    }
    const int count = int(records.size());
    // The flag is cleared before the loop and checked after each progress report, so a progress
    // handler can stop the start. Ports already added stay.
    m_abortStart = false;
    for (int index = 0; index < count; ++index) {
        TVSPInfo& info = records[size_t(index)];
        if (OnCreateProgress)
            OnCreateProgress(count, index, info.PortName, false);
        if (m_abortStart)
            break;
        try {
            // In master mode the server is restarted after each port. A port that throws does not
            // stop the remaining ones.
            AddOrReplacePort(info, false, Runmode() == rm_master);
        } catch (...) {
        }
    }
    AfterStartAll();
    // The final call reports count of count with an empty name and true.
    if (OnCreateProgress)
        OnCreateProgress(count, count, QString(), true);
}

void TBaseBuildIntf_LV::refuseLine(const QString& line, const QString& why)
{
    if (OnLineRefused) {
        // An exception from the listener is swallowed so that it cannot end StartAll.
        try {
            OnLineRefused(line, why);
        } catch (...) {
        }
    }
}

void TBaseBuildIntf_LV::StopAll()
{
    // The whole list is checked before anything changes, so a refusal leaves every port running.
    if (!GlobalSettings().Exit_IgnoreOpenVSP && !runningAsService()) {
        for (int i = 0; i < m_list->count(); ++i) {
            const TIntfItem* row = m_list->item(i);
            if (row->Data && row->Data->VSPisOpen())
                throw TKorvError(
                    FormatMsg(QStringLiteral("vspisusedcantdel_error"), {row->Caption}));
        }
    }
    BeforeStopAll();
    // Saving happens while the transports still exist, since SaveAll writes only rows that have
    // one. Its result is ignored.
    SaveAll();
    for (int i = 0; i < m_list->count(); ++i) {
        try {
            // Rows are kept, and each failure is swallowed so the remaining ports are still
            // stopped.
            DeleteRow(m_list->item(i), false);
        } catch (...) {
        }
    }
    SuspendAll();
    setActiveIntf(false);
}

bool TBaseBuildIntf_LV::GetSelected(TBaseMainTransClass*& transport) const
{
    const TIntfItem* row = m_list->selected();
    if (!row || !row->Data)
        return false;
    transport = row->Data;
    return true;
}

bool TBaseBuildIntf_LV::DeleteByRecord(const TVSPInfo& info)
{
    TIntfItem* row = FindRow(info.PortName);
    if (!row)
        return false;
    // A row whose transport is gone (its start failed) is removed as well, so
    // the port can be replaced.
    const QString name = row->Caption;
    DeleteRow(row, true);
    // The name is remembered so that the next SaveAll deletes its key, unless a port of that name
    // exists again by then.
    m_removedNames.insert(name);
    return true;
}

bool TBaseBuildIntf_LV::UpdatePort(const QString& oldName, TVSPInfo& info, bool ask)
{
    if (TIntfItem* row = FindRow(oldName)) {
        // Declining the prompt leaves the old port as it is.
        if (ask && !AskYesNo(FormatMsg(QStringLiteral("msg_updatevsp"), {oldName})))
            return false;
        // The new port takes the old row's position.
        info.ListIndex = m_list->indexOf(row);
        // The old port goes by its old name, also when the update renames it.
        TVSPInfo old = info;
        old.PortName = row->Caption;
        if (!DeleteByRecord(old))
            return false;
    }
    // Without an old port this is a plain add, and the server is restarted.
    return AddOrReplacePort(info, false, true);
}

bool TBaseBuildIntf_LV::AddOrReplacePort(TVSPInfo& info, bool, bool restart)
{
    if (TIntfItem* existing = FindRow(info.PortName)) {
        // The replacement keeps the existing row's position.
        info.ListIndex = m_list->indexOf(existing);
        if (!DeleteByRecord(info))
            return false;
    }
    // The binding "address:port" must be accepted before the port is added, and it is removed
    // again if adding fails.
    if (!AddBinding({QStringLiteral("%1:%2").arg(info.IPAddr).arg(info.IPPort)}, false))
        return false;
    bool added = false;
    try {
        TIntfItem* row = nullptr;
        added = AddPort(info, row);
    } catch (...) {
        added = false;
    }
    if (!added)
        RemoveBinding(info.IPAddr, info.IPPort);
    // With restart, the server is deactivated and reactivated whether or not the port was added.
    if (restart) {
        setActiveServer(false);
        setActiveServer(true);
    }
    return added;
}

bool TBaseBuildIntf_LV::SetTrackers(const QString& portName, TTrackDataEvent serialToNet,
                                    TTrackDataEvent netToSerial)
{
    const TIntfItem* row = FindRow(portName);
    // False when there is no row, the row has no transport, or the transport refuses.
    return row && row->Data && row->Data->SetTrackers(serialToNet, netToSerial);
}

bool TBaseBuildIntf_LV::ClearTrackers(const QString& portName)
{
    const TIntfItem* row = FindRow(portName);
    return row && row->Data && row->Data->ClearTrackers();
}

} // namespace korv
