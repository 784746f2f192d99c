#pragma once

// Tkorvw, the main window of korvp: the port list on the port set manager of
// the run mode, the menus and their actions, the status bar, the tray icon,
// the hot key and the refresh timer. The window holds no port logic: every
// port operation goes to CurrBuildIntf(). Main thread only; the engine
// reaches the window through the manager's four events, which run on the
// main thread.

#include "engine/common/typedefcv2.h"
#include "engine/portset/basebuildintf_lv.h"
#include "engine/portset/portlistmodel.h"
#include "manager/ui/vspinfoc.h"
#include "manager/uitypes.h"

#include <QMainWindow>
#include <QSortFilterProxyModel>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QTreeView;

namespace korv
{

class TIniFile;
class THotKeyManager;
class Tshowcreateprocw;

// "COM" removed from both captions; numbers compare as numbers, anything
// else as text. 1 when a belongs after b, else 0.
int ListView1Compare(const QString& a, const QString& b);

// Keeps the list sorted by port name (COM1 < COM2 < COM10).
class TPortSortModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    // Column captions go to the port list (the window translator sets them).
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                       int role = Qt::EditRole) override;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

// What the window needs of the start-up: the settings store, the run mode
// and the loaded extension library's name (empty when none).
struct TKorvwSetup {
    TIniFile* ini = nullptr;
    TRunMode runMode = rm_none;
    QString extDllName;
};

class Tkorvw : public QMainWindow
{
    Q_OBJECT
public:
    explicit Tkorvw(const TKorvwSetup& setup, QWidget* parent = nullptr);
    ~Tkorvw() override;

    // The port set manager of the run mode; null for rm_none.
    TBaseBuildIntf_LV* CurrBuildIntf() const { return m_manager.get(); }
    TIntfMode CurrIntfMode() const { return m_intfMode; }
    TPortListModel* portList() const { return m_list; }
    QTreeView* listView() const { return m_view; }
    QSystemTrayIcon* trayIcon() const { return m_tray; }
    QTimer* refreshTimer() const { return m_timer; }
    TRunMode runMode() const { return m_setup.runMode; }
    TIniFile* settings() const { return m_setup.ini; }

    // Completes the window after creation: language, run mode, ports, display
    // mode, bound programs, refresh timer. Called once.
    void InitMainWindow();
    void ApplyRunMode(TRunMode mode);
    // Throws TKorvError ("msg_appendhotkeyfalse") when the hot key of
    // im_hidebg cannot be registered; nothing changes then.
    void ChangeIntfMode(TIntfMode mode);
    // Checks and adds one port record; true when added.
    bool AppendVSPFromInfo(TVSPInfo& info);
    // Writes the byte totals of every row whose text changed.
    void UpdateIntfData();

    // Selects the row of a port; false when there is none.
    bool selectPort(const QString& portName);

    // SIGTERM / SIGINT: save the port list, delete the ports, close without
    // asking (as the service's stop does). Emits closed().
    void terminateBySignal();
    // Service messages: start (ignored) and stop (StopAll, then close).
    void serviceStarted() {}
    void serviceStopRequested();

    // Shows every dialog of the window modally (QDialog::exec when unset);
    // tests and the screenshot tour fill the fields and answer.
    TDialogExec dialogExec;
    // Windows of the device tools, installed by the program: the binding
    // dialog of the bound programs (the device detector, telnet console and
    // tracker join here).
    std::function<void(QWidget* parent, TIniFile* ini)> showBindAppDialog;
    // The device detector, telnet console and data tracker (devtools/ui),
    // installed by the program; an action whose hook is unset says
    // "msg_functionnotready".
    struct TDeviceTools {
        // Start-up (after the ports started): create the detector hidden and
        // let it search at once.
        std::function<void(Tkorvw& window)> init;
        // Runs the detector modally; the configuration strings of the device
        // the user mapped, empty when none.
        std::function<QStringList(QWidget* parent)> appendDevices;
        // Console on a device: command empty = manage (interactive), else
        // the command ("r" restart, "v" check connection).
        std::function<void(QWidget* parent, const QString& host, const QString& command)>
            deviceConsole;
        std::function<void(TBaseBuildIntfClass* intf, const QString& comName,
                           TBaseMainTransClass* transport)>
            startTracking;
        std::function<void()> stopTracking;
    };
    TDeviceTools deviceTools;

signals:
    // The window closed for good (ports stopped and saved): end the program.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The window's own entries of the language file (section "korvw").
    void applyLanguage();
    void createActions();
    void createMenus();
    void wireManager();
    QAction* makeAction(const char* name, const QString& caption, void (Tkorvw::*handler)());
    // Runs an action's handler; a raised error aborts it with an error box.
    void guarded(const std::function<void()>& fn);
    // The port of the selected row; "msg_pleaseselectvsp" when none.
    TBaseMainTransClass* selectedPort();
    QString networkText(TBaseMainTransClass* transport) const;
    // Listen or receive address and port already bound by another port.
    bool bindingUsed(const QString& address, int port) const;
    void startBoundPrograms();
    void notAvailable();
    // Console action on the selected port's device (see TDeviceTools).
    void deviceConsole(const QString& command);
    void startAllWithProgress();
    int execDialog(QDialog& dialog);
    bool stopPorts(bool ask);

    void actNewVSPExecute();
    void actUpdateVSPExecute();
    void actDelVSPExecute();
    void act_appenddevExecute();
    void actConfigVSPExecute();
    void act_bindappExecute();
    void SelworkModeExecute();
    void actrestserverExecute();
    void actstartserverExecute();
    void actstopserverExecute();
    void actRestdevExecute();
    void actcheckcntExecute();
    void actteletdevExecute();
    void act_starttrackvspdataExecute();
    void act_stopTrackDataExecute();
    void actShowKORVWExecute();
    void actMiniintfExecute();
    void act_hidebgExecute();
    void actShowVSPStateExecute();
    void actaboutExecute();
    void actCloseKORVWExecute();
    void setServerActive(int how);

    TKorvwSetup m_setup;
    TPortListModel* m_list = nullptr;
    TPortSortModel* m_sort = nullptr;
    std::unique_ptr<TBaseBuildIntf_LV> m_manager;
    QTreeView* m_view = nullptr;
    QLabel* m_panel0 = nullptr;
    QLabel* m_panel1 = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    THotKeyManager* m_hotKey = nullptr;
    QTimer* m_timer = nullptr;
    QMenu* m_trayMenu = nullptr;
    QMenu* m_listMenu = nullptr;
    QAction* m_appendDevEntry = nullptr;
    TIntfMode m_intfMode = im_none;
    bool m_stopped = false;

public:
    // Actions by their component names (captions from the language file).
    QAction* actNewVSP = nullptr;
    QAction* actUpdateVSP = nullptr;
    QAction* actDelVSP = nullptr;
    QAction* act_appenddev = nullptr;
    QAction* actConfigVSP = nullptr;
    QAction* act_bindapp = nullptr;
    QAction* SelworkMode = nullptr;
    QAction* actrestserver = nullptr;
    QAction* actstartserver = nullptr;
    QAction* actstopserver = nullptr;
    QAction* actRestdev = nullptr;
    QAction* actcheckcnt = nullptr;
    QAction* actteletdev = nullptr;
    QAction* act_starttrackvspdata = nullptr;
    QAction* act_stopTrackData = nullptr;
    QAction* actShowKORVW = nullptr;
    QAction* actMiniintf = nullptr;
    QAction* act_hidebg = nullptr;
    QAction* actShowVSPState = nullptr;
    QAction* actabout = nullptr;
    QAction* actCloseKORVW = nullptr;
};

} // namespace korv
