#pragma once

// The list-based port set manager: each row of ListView is one port, its data
// the port's transport. Modes derive from it and create their transports.

#include "engine/portset/basebuildintf.h"
#include "engine/portset/portlistmodel.h"

#include <QSet>

#include <functional>

namespace korv
{

class TBaseBuildIntf_LV : public TBaseBuildIntfClass
{
    Q_OBJECT
public:
    // list: the shared list (not owned); null makes the manager own one.
    explicit TBaseBuildIntf_LV(QObject* owner = nullptr, TPortListModel* list = nullptr);
    // Frees every transport (stopping the threads and deleting the ports)
    // without saving: StopAll is the caller's part.
    ~TBaseBuildIntf_LV() override;

    // Start-up progress of StartAll, on the main thread: once before each
    // port of the run mode is created (index 0 .. count-1, its name,
    // done=false) and once at the end (index == count, empty name,
    // done=true), also when there is no port. A window showing it may
    // process events inside the call.
    std::function<void(int count, int index, const QString& comName, bool done)> OnCreateProgress;

    // Ends a StartAll under way before its next port (from OnCreateProgress,
    // e.g. when the program is asked to quit); the lines not loaded stay in
    // the settings as they are.
    void AbortStartAll() { m_abortStart = true; }

    TPortListModel* ListView() const { return m_list; }
    void setListView(TPortListModel* list) { m_list = list; }

    void DoTCPIPEvent(TBaseMainTransClass* transport, TTCPIPEventType type, const TEventData& data,
                      bool& terminate) override;
    void DoSerialEvent(TBaseMainTransClass* transport, TSerialEventType type,
                       const TEventData& data, bool& terminate) override;
    void DoStateUpdate(TBaseMainTransClass* transport, const TVSPInfo& info) override;
    QString GetCurrVSPStateStr() const override;
    bool SaveAll() override;
    TIntfItem* FindRow(const QString& portName) const override;
    TBaseMainTransClass* FindByTCPIPName(const QString& text) const override;
    void DeleteRow(TIntfItem* row, bool removeRow) override;
    void StartAll() override;
    void StopAll() override;
    bool GetSelected(TBaseMainTransClass*& transport) const override;
    // The modes with a shared server (Server, UDP) keep one binding
    // "address:port" per port on it; Client mode has none.
    virtual bool AddBinding(const QStringList&, bool) { return true; }
    virtual bool RemoveBinding(const QString&, int) { return false; }
    virtual void setActiveServer(bool) {}

    bool AddPort(TVSPInfo& info, TIntfItem*& row) override { return AddPortRow(info, row); }
    // Replaces a port of the same name (an application holding it open
    // raises TKorvError), adds the mode's binding for it, then the port; the
    // binding goes again when the port fails. restartServer makes the
    // mode's server listen again at once. False when the binding cannot be
    // added or the port fails.
    bool AddOrReplacePort(TVSPInfo& info, bool confirm, bool restartServer) override;
    bool DeleteByRecord(const TVSPInfo& info) override;
    bool UpdatePort(const QString& oldName, TVSPInfo& info, bool ask) override;
    bool SetTrackers(const QString& portName, TTrackDataEvent serialToNet,
                     TTrackDataEvent netToSerial) override;
    bool ClearTrackers(const QString& portName) override;

protected:
    // The mode's transport for a record (not yet started).
    virtual TBaseMainTransClass* CreateTransport(const TVSPInfo& info) = 0;
    // AddPort steps shared by the modes: transport, row, TakeRecord,
    // OnAfterAddVSP, Start. The row stays when the start fails.
    bool AddPortRow(TVSPInfo& info, TIntfItem*& row);
    // Mode hooks around StartAll / StopAll / DeleteRow.
    virtual void AfterStartAll() {}
    virtual void BeforeStopAll() {}
    virtual void BeforeDeleteTransport(TBaseMainTransClass*) {}

private:
    void freeTransport(TIntfItem* row);
    void refuseLine(const QString& line, const QString& why);

    // Names whose lines the program removed (delete, rename) since the last
    // SaveAll; every other line of the section is left as it is.
    QSet<QString> m_removedNames;

    TPortListModel* m_list;
    bool m_abortStart = false;
};

} // namespace korv
