#pragma once

// Device detector window. One per process, created hidden at start-up and
// searching at once (step 5):
//   muster = new Tmusterw(mainWindow); muster->InitMuster(ini, runMode);
// Menu entry that opens it (hidden when "endevscan" is off):
//   muster->exec();                     // modal; ActMuster() is am_exit ...
//   if (muster->ActMuster() == am_mapseldev) {
//       QStringList configs;
//       if (muster->BuildSelDevConfigs(configs))
//           for (const QString& c : configs) AppendVSPFromInfo(c);  // free COM name each
//   }
// Replies arrive on the window's thread (the socket lives there). Messages
// go through ShowInfo.

#include "devtools/musterlistener.h"
#include "manager/uitypes.h"

#include <QDialog>

#include <functional>

class QAction;
class QLabel;
class QMenuBar;
class QStatusBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace korv
{

class TIniFile;

class Tmusterw : public QDialog
{
    Q_OBJECT
public:
    // Columns after the caption.
    enum { col_name, col_ip, col_mask, col_mode, col_ports, col_firmware, col_mac, col_count };
    // Row data role holding the 344-byte reply block.
    static constexpr int kBlockRole = Qt::UserRole + 1;

    explicit Tmusterw(QWidget* parent = nullptr);

    // Start-up: ActMuster am_none, listener restarted, language applied.
    void InitMuster(TIniFile* ini, int runMode);
    bool EnsureListening();
    bool StartListen();
    // Configuration strings of the selected device (see the header note).
    bool BuildSelDevConfigs(QStringList& configs);
    // Adds a row for a reply block (ignored unless it decodes).
    void AddReplyBlock(const QByteArray& block);

    TActMuster ActMuster() const { return m_act; }
    void setRunMode(int runMode) { m_runMode = runMode; }
    // Port of the device consoles the telnet action opens.
    int TelnetPort = 23;
    // Opens a console; the default shows a Ttelnetw modally. Tests replace it.
    std::function<void(QWidget* parent, const QString& host, int port)> openConsole;
    // Local address for UDP mapping; defaults to FirstLocalIPv4().
    std::function<QString()> localAddress;

    QTreeWidget* UI_ShowMusterDev() const { return m_list; }
    QLabel* UI_Showmuststate() const { return m_state; }
    TMusterListener& listener() { return m_listener; }
    QAction* MusterSerialServer = nullptr;
    QAction* act_mapdev = nullptr;
    QAction* act_close = nullptr;
    QAction* act_telnettodev = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void search();
    void mapDevice();
    void telnetToDevice();
    void clearList();
    void updateState();
    const QTreeWidgetItem* selectedRow() const;

    TMusterListener m_listener;
    TIniFile* m_ini = nullptr;
    int m_runMode = 0;
    TActMuster m_act = am_none;
    QMenuBar* m_menu = nullptr;
    QTreeWidget* m_list = nullptr;
    QStatusBar* m_status = nullptr;
    QLabel* m_state = nullptr;
};

} // namespace korv
