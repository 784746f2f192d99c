#include "convcfg/app/screenshottour.h"

#include "convcfg/telvar_2p.h"
#include "convcfg/ui/frmabout.h"
#include "convcfg/ui/frmconfig.h"
#include "convcfg/ui/frmdevlist.h"
#include "convcfg/ui/frmmdi.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTimer>

namespace korv
{

TScreenshotTour::TScreenshotTour(frmMDI& mainWindow, TTelvarSession& session, const QString& folder)
    : m_main(mainWindow), m_session(session), m_folder(folder)
{
    auto findTopLevel = [](const char* name) -> QWidget* {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->objectName() == QLatin1String(name))
                return w;
        }
        return nullptr;
    };

    m_steps = {
        {0, [this] { m_main.Start(); }},
        {1000, [=, this] { save(findTopLevel("frmAbout"), QStringLiteral("1-splash")); }},
        {frmAbout::SplashMilliseconds, [this] { save(&m_main, QStringLiteral("2-main")); }},
        {200, [this] { m_main.Menu_Broadcast_Search_Click(); }},
        {2000, [this] { save(&m_main, QStringLiteral("3-searching")); }},
        {0,
         [this] {
             m_main.deviceList()->cmdStop_Click();
             m_main.deviceList()->grid_Devlist_Click(1);
         }},
        {300, [this] { save(&m_main, QStringLiteral("4-device-list")); }},
        {0,
         [this] {
             if (m_session.Dev_Count > 0)
                 m_main.Menu_Configure_Click();
         }},
        {500,
         [this] {
             auto* form = m_main.findChild<frmConfig*>();
             if (!form)
                 return;
             save(&m_main, QStringLiteral("5-configure"));
             form->cmdCancel_Click();
         }},
        {300, [this] { m_main.Menu_IP_Search_Click(); }},
        {500,
         [this] {
             save(&m_main, QStringLiteral("6-search-by-ip"));
             m_main.deviceList()->cmdCancel_Click();
         }},
        {300,
         [this] {
             // The About box is modal: grab and close it from inside its own loop.
             QTimer::singleShot(800, this, [this] {
                 if (auto* about = qobject_cast<frmAbout*>(QApplication::activeModalWidget())) {
                     save(about, QStringLiteral("7-about"));
                     about->accept();
                 }
             });
             m_main.Menu_About_Click();
         }},
        {300, [] { QCoreApplication::quit(); }},
    };
}

void TScreenshotTour::start()
{
    runStep(0);
}

void TScreenshotTour::runStep(std::size_t index)
{
    if (index >= m_steps.size())
        return;
    QTimer::singleShot(m_steps[index].delayMs, this, [this, index] {
        m_steps[index].run();
        runStep(index + 1);
    });
}

void TScreenshotTour::save(QWidget* window, const QString& name)
{
    if (!window) {
        qWarning("screenshot %s: window not shown", qPrintable(name));
        return;
    }
    const QString path = QDir(m_folder).filePath(name + QStringLiteral(".png"));
    if (!window->grab().save(path))
        qWarning("screenshot %s: cannot write %s", qPrintable(name), qPrintable(path));
    else
        printf("saved %s\n", qPrintable(path));
    fflush(stdout);
}

} // namespace korv
