#pragma once

#include <QMainWindow>
#include <QPointer>

class QAction;
class QFrame;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QToolButton;

namespace korv
{

class TTelvarSession;
class frmDevList;

// Main window of the configuration utility: a multiple-document frame holding the device
// list and the configuration form as child windows, with the menu, a toolbar strip of three
// picture buttons and an empty status strip. Fixed size 819 x 647 pixels. The session must
// outlive the window. User-interface thread only.
class frmMDI : public QMainWindow
{
    Q_OBJECT
public:
    explicit frmMDI(TTelvarSession& session, QWidget* parent = nullptr);
    ~frmMDI() override;

    // "SINGLE PORT TELVAR Configuration V2.0.0"
    static QString captionText();

    // Program start: the About window in splash mode, which after 3 s opens the device
    // list and shows this window.
    void Start();

    // Shows the device list child window and this window.
    void Show_Device_List();

    // Command handlers (menu entries and picture buttons).
    void Menu_Broadcast_Search_Click();
    void Menu_IP_Search_Click();
    void Menu_Configure_Click();
    void Menu_About_Click();

    // The toolbar strip and the status strip, hidden while a configuration is open.
    void setStripsVisible(bool visible);

    frmDevList* deviceList() const { return m_devList; }
    QMdiArea* mdiArea() const { return m_mdiArea; }

    // Folder that holds "logo.bmp" (the program's folder unless changed).
    void setProgramFolder(const QString& folder) { m_programFolder = folder; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void buildMenu();
    void buildToolbar();
    void setCommandsEnabled(bool enabled);
    void openAbout(bool modal);
    void Open_Configuration();

    TTelvarSession& m_session;
    QMdiArea* m_mdiArea = nullptr;
    QFrame* m_pctIcon = nullptr;
    QFrame* m_pctStatus = nullptr;
    frmDevList* m_devList = nullptr;
    QMdiSubWindow* m_devListWindow = nullptr;
    QString m_programFolder;
    // The About window shows as a splash only on its first display in a run.
    bool m_splashShown = false;
};

} // namespace korv
