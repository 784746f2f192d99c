/*
 * Builds the picture tour as one fixed list of steps handed to TShotSteps. Each step pairs a
 * number with an action on the main window, the session or the current top-level window. The
 * actions call the same click handlers a user would trigger. Steps that depend on an earlier
 * result, such as a found device, an open configuration form or the modal About box, check for it
 * and do nothing when it is absent.
 */
#include "convcfg/app/screenshottour.h"

#include "convcfg/telvar_2p.h"
#include "convcfg/ui/frmabout.h"
#include "convcfg/ui/frmconfig.h"
#include "convcfg/ui/frmdevlist.h"
#include "convcfg/ui/frmmdi.h"

#include <QApplication>
#include <QTimer>

namespace korv
{

TScreenshotTour::TScreenshotTour(frmMDI& mainWindow, TTelvarSession& session, const QString& folder)
    : m_main(mainWindow), m_session(session), m_shots(folder)
{
    // Returns the visible top-level window with this object name, or nullptr. The splash is its
    // own window rather than a child of the main window, so m_main cannot reach it.
    auto findTopLevel = [](const char* name) -> QWidget* {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->objectName() == QLatin1String(name))
                return w;
        }
        return nullptr;
    };

    m_shots.add({
        {0, [this] { m_main.Start(); }},
        {1000, [=, this] { m_shots.save(findTopLevel("frmAbout"), QStringLiteral("1-splash")); }},
        {frmAbout::SplashMilliseconds, [this] { m_shots.save(&m_main, QStringLiteral("2-main")); }},
        {200, [this] { m_main.Menu_Broadcast_Search_Click(); }},
        {2000, [this] { m_shots.save(&m_main, QStringLiteral("3-searching")); }},
        {0,
         [this] {
             // Ends the broadcast search before the list is pictured and selects row 1, which is
             // Dev_List entry 0 when a device answered.
             m_main.deviceList()->cmdStop_Click();
             m_main.deviceList()->grid_Devlist_Click(1);
         }},
        {300, [this] { m_shots.save(&m_main, QStringLiteral("4-device-list")); }},
        {0,
         [this] {
             // With no device found, Configure is skipped, and the next step finds no frmConfig
             // and saves nothing.
             if (m_session.Dev_Count > 0)
                 m_main.Menu_Configure_Click();
         }},
        {500,
         [this] {
             auto* form = m_main.findChild<frmConfig*>();
             if (!form)
                 return;
             m_shots.save(&m_main, QStringLiteral("5-configure"));
             form->cmdCancel_Click();
         }},
        {300, [this] { m_main.Menu_IP_Search_Click(); }},
        {500,
         [this] {
             m_shots.save(&m_main, QStringLiteral("6-search-by-ip"));
             m_main.deviceList()->cmdCancel_Click();
         }},
        {300,
         [this] {
             // The About box is modal: grab and close it from inside its own loop.
             QTimer::singleShot(800, this, [this] {
                 if (auto* about = qobject_cast<frmAbout*>(QApplication::activeModalWidget())) {
                     m_shots.save(about, QStringLiteral("7-about"));
                     about->accept();
                 }
             });
             m_main.Menu_About_Click();
         }},
        {300, [] { QCoreApplication::quit(); }},
    });
}

void TScreenshotTour::start()
{
    m_shots.start();
}

} // namespace korv
