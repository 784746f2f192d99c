#pragma once

// Global settings dialog: edits a TGlobalSettings record (section
// "GlobalSet"). The dialog only reads and writes the record; ExecConfigDialog
// saves it. Changes apply at the next start.

#include "engine/common/typedefcv2.h"
#include "engine/store/globalsettings.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace korv
{

class TIniFile;

class Tsetconfigw : public QDialog
{
    Q_OBJECT
public:
    explicit Tsetconfigw(QWidget* parent = nullptr);

    // Thread priority items from "thread_priority_list" (as stored), then
    // the language file. ini may be null (empty list).
    void InitDialog(TIniFile* ini);
    // Fills every control. False (show nothing) when the process priority
    // has no item or the thread priority index has no item. runMode decides
    // whether the keep-connection group is enabled (Client only).
    bool LoadConfig(const TGlobalSettings& settings, TRunMode runMode, bool asService);
    // Reads every control back into settings (keys without a control keep
    // their value).
    void SaveConfig(TGlobalSettings& settings) const;

    // Service buttons: Button1 writes "GlobalSet" / "KORV Service" = 1 to
    // the ini of InitDialog; Button2 runs this hook (removing the service
    // registration) when set. Both then show "msg_InstallServiceAfterRest".
    std::function<void()> onUninstallService;

    QTabWidget* pages() const { return m_pages; }

private:
    void followKeepAlive();
    void followSynParam();
    void followKeepCnt();
    void intfModeChosen(int index);

    TIniFile* m_ini = nullptr;
    TRunMode m_runMode = rm_none;
    bool m_loading = false;
    QTabWidget* m_pages = nullptr;

public:
    // Controls (named as the language file's entries).
    QCheckBox* UIBootWithWindows = nullptr;
    QCheckBox* UIBootInitVSP = nullptr;
    QCheckBox* UIBootRestVSP = nullptr;
    QCheckBox* UIQuitIgnoreOpenSerial = nullptr;
    QCheckBox* UIEnMuster = nullptr;
    QComboBox* UIShowPP = nullptr;
    QComboBox* UIShowTP = nullptr;
    QComboBox* UIBootIntfMode = nullptr;
    QSpinBox* UI_IntfUpdateinterval = nullptr;
    QSpinBox* UITCPIPTimeout = nullptr;
    QCheckBox* UIEnableKeepALive = nullptr;
    QSpinBox* UIKeepalivetime = nullptr;
    QSpinBox* UIKeepaliveinterval = nullptr;
    QGroupBox* UIKeepCnt = nullptr;
    QCheckBox* UIEnableKeepCnt = nullptr;
    QSpinBox* UIReCntinterval = nullptr;
    QCheckBox* UIEnableSynParam = nullptr;
    QComboBox* UI_SynProt = nullptr;
    QSpinBox* UICmdPort = nullptr;
    QSpinBox* UICmdTmo = nullptr;
    QSpinBox* UI_CmdReadTmo = nullptr;
    QSpinBox* UI_CmdWaitTmo = nullptr;
    QComboBox* UI_SelSynMode = nullptr;
    QLabel* UI_RunAsService = nullptr;
    QLabel* UI_ServiceName = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;

private:
    int m_reportMode = 0; // "Syn_CmdReportMode": no control, passed through
};

// actConfigVSP: reads the record from ini, shows the dialog (exec: tests),
// and on OK saves every key, sets the start-with-desktop entry "KORV" and
// shows "msg_restartsoftapply". Returns true when saved; false when the
// record cannot be shown, on Cancel, or when saving failed (shown as error).
bool ExecConfigDialog(QWidget* parent, TIniFile* ini, TRunMode runMode, bool asService,
                      const std::function<int(QDialog&)>& exec = {},
                      const std::function<void()>& uninstallService = {});

} // namespace korv
