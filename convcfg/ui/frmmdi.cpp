/*
 * Builds the main window: a toolbar strip, a multiple-document area and a status strip stacked top
 * to bottom, with the menu entries and toolbar buttons sharing the same four handlers. The device
 * list is created once in the constructor and kept hidden as a child window until the splash About
 * window opened by Start signals splashFinished, which calls Show_Device_List. Every handler
 * returns early while the session reports menus disabled. The session's menusEnabledChanged signal
 * drives setCommandsEnabled, which finds menus, actions and buttons by object name, so those names
 * must match the ones set in buildMenu and buildToolbar.
 */
#include "convcfg/ui/frmmdi.h"

#include "convcfg/telvar_2p.h"
#include "convcfg/ui/frmabout.h"
#include "convcfg/ui/frmconfig.h"
#include "convcfg/ui/frmdevlist.h"
#include "convcfg/ui/toolbaricons.h"
#include "convcfg/ui/utitlity_messages.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace korv
{

namespace
{

// Program version 2.00: major, minor, revision.
constexpr int VersionMajor = 2;
constexpr int VersionMinor = 0;
constexpr int VersionRevision = 0;

// 12285 x 9705 twips; toolbar strip 495 twips, status strip 2000 twips high.
constexpr QSize WindowSize{819, 647};
constexpr int ToolbarHeight = 33;
constexpr int StatusHeight = 133;

// CustomizeWindowHint with only WindowTitleHint gives child windows a title bar without minimise,
// maximise or close buttons.
constexpr Qt::WindowFlags ChildWindowFlags =
    Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint;

} // namespace

frmMDI::frmMDI(TTelvarSession& session, QWidget* parent)
    : QMainWindow(parent), m_session(session),
      m_programFolder(QCoreApplication::applicationDirPath())
{
    setObjectName(QStringLiteral("frmMDI"));
    setWindowTitle(captionText());

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_pctIcon = new QFrame(central);
    m_pctIcon->setObjectName(QStringLiteral("pctIcon"));
    m_pctIcon->setFixedHeight(ToolbarHeight);
    m_pctIcon->setFrameShape(QFrame::StyledPanel);
    // The strip must exist before buildToolbar, which lays its buttons out inside it.
    buildToolbar();

    m_mdiArea = new QMdiArea(central);
    m_mdiArea->setObjectName(QStringLiteral("mdiArea"));

    m_pctStatus = new QFrame(central);
    m_pctStatus->setObjectName(QStringLiteral("pctStatus"));
    m_pctStatus->setFixedHeight(StatusHeight);
    m_pctStatus->setFrameShape(QFrame::StyledPanel);

    layout->addWidget(m_pctIcon);
    layout->addWidget(m_mdiArea, 1);
    layout->addWidget(m_pctStatus);
    setCentralWidget(central);

    buildMenu();
    setFixedSize(WindowSize);

    // Created without a parent; addSubWindow reparents it into a sub-window owned by the area, so
    // deleting m_mdiArea also frees it.
    m_devList = new frmDevList(m_session);
    m_devListWindow = m_mdiArea->addSubWindow(m_devList, ChildWindowFlags);
    // Stays hidden until Show_Device_List runs at the end of the splash.
    m_devListWindow->hide();

    connect(&m_session, &TTelvarSession::menusEnabledChanged, this, &frmMDI::setCommandsEnabled);
    // Sets the starting state once; until the first signal the commands would otherwise keep their
    // default enabled state. This must follow buildMenu and buildToolbar, or the lookups by name
    // find nothing.
    setCommandsEnabled(m_session.menusEnabled());
}

frmMDI::~frmMDI()
{
    // The child windows refer to the session; free them while it surely exists.
    delete m_mdiArea;
    m_mdiArea = nullptr;
}

QString frmMDI::captionText()
{
    return QStringLiteral("SINGLE PORT TELVAR Configuration V%1.%2.%3")
        .arg(VersionMajor)
        .arg(VersionMinor)
        .arg(VersionRevision);
}

void frmMDI::buildMenu()
{
    QMenuBar* bar = menuBar();

    QMenu* file = bar->addMenu(QStringLiteral("File"));
    file->setObjectName(QStringLiteral("Menu_File"));
    QAction* exit = file->addAction(QStringLiteral("Exit"));
    exit->setObjectName(QStringLiteral("menu_Exit"));
    // Queued, so quit runs only after the menu has finished handling the trigger and control is
    // back in the event loop.
    connect(exit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    QMenu* search = bar->addMenu(QStringLiteral("search"));
    search->setObjectName(QStringLiteral("Menu_search"));
    QAction* broadcast = search->addAction(QStringLiteral("Broadcast Search"));
    broadcast->setObjectName(QStringLiteral("Menu_Broadcast_Search"));
    connect(broadcast, &QAction::triggered, this, &frmMDI::Menu_Broadcast_Search_Click);
    QAction* byIp = search->addAction(QStringLiteral("Search By IP"));
    byIp->setObjectName(QStringLiteral("Menu_IP_Search"));
    connect(byIp, &QAction::triggered, this, &frmMDI::Menu_IP_Search_Click);

    // Added to the bar itself rather than to a menu, so one click runs the command.
    QAction* configure = bar->addAction(QStringLiteral("Configure"));
    configure->setObjectName(QStringLiteral("Menu_Configure"));
    connect(configure, &QAction::triggered, this, &frmMDI::Menu_Configure_Click);

    QMenu* help = bar->addMenu(QStringLiteral("Help"));
    help->setObjectName(QStringLiteral("Menu_Help"));
    QAction* about = help->addAction(QStringLiteral("About"));
    about->setObjectName(QStringLiteral("Menu_About"));
    connect(about, &QAction::triggered, this, &frmMDI::Menu_About_Click);
}

void frmMDI::buildToolbar()
{
    auto* row = new QHBoxLayout(m_pctIcon);
    row->setContentsMargins(4, 1, 4, 1);
    row->setSpacing(2);
    // One entry per button; handler is a pointer to a member, so connect binds it to this window.
    const struct {
        const char* name;
        const char* tip;
        QIcon icon;
        void (frmMDI::*handler)();
    } buttons[] = {
        {"pctSearch", "Broadcast Search", toolbaricons::broadcastSearch(),
         &frmMDI::Menu_Broadcast_Search_Click},
        {"pctSearch_IP", "Search By IP", toolbaricons::searchByIp(), &frmMDI::Menu_IP_Search_Click},
        {"pctConfig", "Configure", toolbaricons::configure(), &frmMDI::Menu_Configure_Click},
    };
    for (const auto& b : buttons) {
        auto* button = new QToolButton(m_pctIcon);
        button->setObjectName(QString::fromLatin1(b.name));
        button->setToolTip(QString::fromLatin1(b.tip));
        button->setIcon(b.icon);
        button->setIconSize(QSize(24, 24));
        button->setAutoRaise(true);
        connect(button, &QToolButton::clicked, this, b.handler);
        row->addWidget(button);
    }
    // The stretch keeps the buttons packed at the left of the strip.
    row->addStretch();
}

// A name that is not found is skipped without error, so a renamed item would keep its old enabled
// state.
void frmMDI::setCommandsEnabled(bool enabled)
{
    for (const char* name : {"Menu_File", "Menu_search", "Menu_Help"}) {
        // Disabling a menu's own action greys out its title in the bar and stops it from opening.
        if (auto* menu = findChild<QMenu*>(QString::fromLatin1(name)))
            menu->menuAction()->setEnabled(enabled);
    }
    for (const char* name :
         {"menu_Exit", "Menu_Broadcast_Search", "Menu_IP_Search", "Menu_Configure", "Menu_About"}) {
        if (auto* action = findChild<QAction*>(QString::fromLatin1(name)))
            action->setEnabled(enabled);
    }
    for (const char* name : {"pctSearch", "pctSearch_IP", "pctConfig"}) {
        if (auto* button = findChild<QToolButton*>(QString::fromLatin1(name)))
            button->setEnabled(enabled);
    }
}

void frmMDI::setStripsVisible(bool visible)
{
    m_pctIcon->setVisible(visible);
    m_pctStatus->setVisible(visible);
    // Resize the child window area now, so a child sized to it right after sees the new size.
    centralWidget()->layout()->activate();
}

void frmMDI::Start()
{
    // Non-modal so Start returns at once; on the first call of a run openAbout picks splash mode,
    // and this window is shown only when the splash ends.
    openAbout(false);
}

void frmMDI::Show_Device_List()
{
    m_devListWindow->show();
    show();
    activateWindow();
}

void frmMDI::openAbout(bool modal)
{
    // The flag is set before the window is made, so every later call, including Menu_About_Click,
    // gets the normal About window.
    const bool splash = !m_splashShown;
    m_splashShown = true;
    auto* about = new frmAbout(splash ? frmAbout::Mode::Splash : frmAbout::Mode::About,
                               m_programFolder + QStringLiteral("/logo.bmp"), this);
    // Freed when closed, so each call makes a fresh window.
    about->setAttribute(Qt::WA_DeleteOnClose);
    if (splash)
        connect(about, &frmAbout::splashFinished, this, &frmMDI::Show_Device_List);
    // exec blocks in a local event loop until the window is closed; show returns at once.
    if (modal)
        about->exec();
    else
        about->show();
}

void frmMDI::Menu_Broadcast_Search_Click()
{
    if (!m_session.menusEnabled())
        return;
    // The device list requires its caller to turn IP mode off before a broadcast.
    m_session.IP_Search_Mode = false;
    m_devList->QX_Broadcast_Search();
}

void frmMDI::Menu_IP_Search_Click()
{
    if (!m_session.menusEnabled())
        return;
    m_devList->Get_IP();
}

void frmMDI::Menu_Configure_Click()
{
    if (!m_session.menusEnabled())
        return;
    // No devices is checked before the selection; a Selected_Dev of 0 is treated as nothing
    // selected.
    if (m_session.Dev_Count == 0) {
        Show_Message(this, QStringLiteral("There is NO device present to configure."),
                     QStringLiteral("Error:- No Device Present"));
    } else if (m_session.Selected_Dev != 0) {
        Open_Configuration();
    } else {
        Show_Message(this,
                     QStringLiteral("Select Device to be configured from list by clicking on it "
                                    "and then click on Configure."),
                     QStringLiteral("Error:- No Device Selected"));
    }
}

void frmMDI::Menu_About_Click()
{
    if (!m_session.menusEnabled())
        return;
    openAbout(true);
}

void frmMDI::Open_Configuration()
{
    // A new form on every call with no parent until addSubWindow reparents it, so repeated
    // Configure commands open several forms.
    auto* form = new frmConfig(m_session);
    m_mdiArea->addSubWindow(form, ChildWindowFlags)->show();
}

void frmMDI::changeEvent(QEvent* event)
{
    // The base handler runs first so Qt's own handling of the event is kept.
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    // The size is fixed: a maximised (or full-screen) window goes back to normal;
    // minimising is allowed.
    const Qt::WindowStates state = windowState();
    // For example, Maximized alone is cleared to no state and the window is resized to 819 x 647,
    // while Minimized together with Maximized is left alone so minimising still works.
    if (!(state & Qt::WindowMinimized) && (state & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
        setWindowState(state & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
        resize(WindowSize);
    }
}

} // namespace korv
