#pragma once

// Port set manager base: holds all ports of one run mode. All operations and
// events run on the main thread.

#include "engine/bridge/basetransc.h"
#include "engine/common/typedefcv2.h"

#include <QObject>
#include <QString>

namespace korv
{

class TIniFile;

class TBaseBuildIntfClass : public QObject
{
    Q_OBJECT
public:
    explicit TBaseBuildIntfClass(QObject* owner = nullptr);
    ~TBaseBuildIntfClass() override;

    bool ActiveIntf() const { return m_activeIntf; }
    TIniFile* GConfig_ini() const { return m_ini; }
    void setGConfig_ini(TIniFile* ini) { m_ini = ini; }
    QString VSPSec() const { return m_vspSec; }
    void setVSPSec(const QString& section) { m_vspSec = section; }
    TRunMode Runmode() const { return m_runMode; }
    void setRunmode(TRunMode mode) { m_runMode = mode; }
    QString CurrVSPStateStr() const { return GetCurrVSPStateStr(); }

    // After a port's row and transport exist (Sender = the list).
    TIntfEvent OnAfterAddVSP;
    TIntfSerialEvent OnIntfSerialEvent;
    TIntfTCPIPEvent OnIntfTCPIPEvent;
    TIntfVSPStateUpdateEvent OnIntfVSPStateUpdate;
    // A "VSP" line of this run mode that StartAll cannot load (no row
    // exists for it): the line as written and why. Once per line and start;
    // the line itself stays in the file.
    std::function<void(const QString& line, const QString& why)> OnLineRefused;

    // Dispatch of the transports' events to the On* events above.
    virtual void DoTCPIPEvent(TBaseMainTransClass* transport, TTCPIPEventType type,
                              const TEventData& data, bool& terminate);
    virtual void DoSerialEvent(TBaseMainTransClass* transport, TSerialEventType type,
                               const TEventData& data, bool& terminate);
    virtual void DoStateUpdate(TBaseMainTransClass* transport, const TVSPInfo& info);
    virtual QString GetCurrVSPStateStr() const { return {}; }
    // The "VSP" line of a valid record in this run mode (value, or with
    // wholeLine "name=value").
    virtual bool FormatLine(const TVSPInfo& info, QString& text, bool wholeLine) const;
    virtual bool SaveAll() { return false; }
    virtual TIntfItem* FindRow(const QString&) const { return nullptr; }
    virtual TBaseMainTransClass* FindByTCPIPName(const QString&) const { return nullptr; }
    bool Exists(const QString& portName) const { return FindRow(portName) != nullptr; }
    bool ExistsTCPIPName(const QString& text) const { return FindByTCPIPName(text) != nullptr; }
    // Throws TKorvError ("vspisusedcantdel_error") while an application holds
    // the port.
    virtual void DeleteRow(TIntfItem*, bool) {}
    virtual bool AddPort(TVSPInfo&, TIntfItem*&) { return false; }
    virtual void StartAll() {}
    // Throws TKorvError ("vspisusedcantdel_error") while an application holds
    // a port (unless "Exit_IgnoreOpenVSP" or service mode).
    virtual void StopAll() { m_activeIntf = false; }
    virtual bool GetSelected(TBaseMainTransClass*&) const { return false; }
    virtual bool AddOrReplacePort(TVSPInfo&, bool, bool) { return false; }
    virtual bool DeleteByRecord(const TVSPInfo&) { return false; }
    virtual bool UpdatePort(const QString& oldName, TVSPInfo& info, bool ask);
    virtual bool SetTrackers(const QString&, TTrackDataEvent, TTrackDataEvent) { return false; }
    virtual bool ClearTrackers(const QString&) { return false; }
    virtual void SuspendAll() {}

protected:
    void setActiveIntf(bool on) { m_activeIntf = on; }

private:
    bool m_activeIntf = false;
    TIniFile* m_ini = nullptr;
    QString m_vspSec = QStringLiteral("VSP");
    TRunMode m_runMode = rm_none;
};

} // namespace korv
