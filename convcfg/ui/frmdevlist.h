#pragma once

#include <QWidget>

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTimer;
class QX_IPTextbox;

namespace korv
{

class TTelvarSession;
struct Device_Packet;

// The device list window: finds converters by one broadcast request or by one request to
// an address the user types, lists every reply in the grid and opens the configuration of
// the selected one. The session holds the socket and the device table; this window only
// drives them. User-interface thread only.
class frmDevList : public QWidget
{
    Q_OBJECT
public:
    explicit frmDevList(TTelvarSession& session, QWidget* parent = nullptr);

    // Main window commands. The caller sets IP_Search_Mode to false before a broadcast.
    void QX_Broadcast_Search();
    void Get_IP();

    // Address panel buttons.
    void cmdOK_Click();
    void cmdCancel_Click();

    void cmdStop_Click();

    // Grid handlers, `row` being the grid row (1 = first device).
    void grid_Devlist_Click(int row);
    void grid_Devlist_DblClick(int row);

    void Disable_All_Menus();
    void Enable_All_Menus();

    bool searching() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void QX_IP_Search();
    void QX_Init_Search_Progressbar();
    void tmrSearch_Timer();
    void wsckSearch_DataArrival(const QByteArray& datagram);
    void Fill_Devlist();
    void Clear_grid_Devlist();
    void Paint_Row(int row, const QColor& colour);
    void Open_Configuration();
    void checkSearchAddressPart(int part);
    void startSearch(const Device_Packet& request, const QString& remoteHost);

    TTelvarSession& m_session;
    QLabel* m_lblList = nullptr;
    QProgressBar* m_progBarSearch = nullptr;
    QPushButton* m_cmdStop = nullptr;
    QTableWidget* m_grid = nullptr;
    QTimer* m_tmrSearch = nullptr;
    QFrame* m_pctGetIPDialog = nullptr;
    QX_IPTextbox* m_txtIPDevSearch = nullptr;
    QPushButton* m_cmdOK = nullptr;
    QPushButton* m_cmdCancel = nullptr;
    bool m_sized = false;
};

} // namespace korv
