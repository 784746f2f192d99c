/*
 * Drives a timed walk through the main window that saves screenshots: the constructor queues steps
 * into a TShotSteps list and start() runs them. Early steps open every listed port as a raw serial
 * device, and a 100 ms timer keeps writing to and draining those ports. Later steps open menus,
 * popups, message boxes and dialogs, picture each one and dismiss it, then close the ports and the
 * window. Dialogs are caught through the window's dialogExec hook, and modal boxes are grabbed by
 * a timer that fires inside their own loop.
 */
#include "manager/ui/screenshottour.h"

#include "engine/lang/langmsgc.h"
#include "engine/portset/portlistmodel.h"
#include "manager/ui/dialogtour.h"
#include "manager/ui/korvc.h"
#include "platform/vsport/portdir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>
#include <QTreeView>

#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace korv
{

TScreenshotTour::TScreenshotTour(Tkorvw& window, const QString& folder, TExtraShots extraShots)
    : m_main(window), m_shots(folder), m_extraShots(std::move(extraShots))
{
    QDir().mkpath(folder);
    // Finds a top menu by object name, e.g. index 1 looks up
    // "AActionManager.ActionBars[0].Items[1]"; it is null when no such menu exists, and the steps
    // using it then open nothing.
    auto menuAt = [this](int index) {
        return m_main.findChild<QMenu*>(
            QStringLiteral("AActionManager.ActionBars[0].Items[%1]").arg(index));
    };
    m_shots.add({
        {300, [this] { openPorts(); }},
        {3000,
         [this] {
             // Selects the first row's port, or an empty name when the list is empty.
             m_main.selectPort(m_main.portList()->count() ? m_main.portList()->item(0)->Caption
                                                          : QString());
             m_main.raise();
             m_main.activateWindow();
         }},
        {2500, [this] { m_shots.save(&m_main, QStringLiteral("1-main")); }},
        {100,
         [this, menuAt] {
             if (QMenu* menu = menuAt(0))
                 m_main.menuBar()->setActiveAction(menu->menuAction());
         }},
        {600,
         [this] {
             m_shots.saveScreen(&m_main, QStringLiteral("2-menu-ports"));
             if (QMenu* open = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
                 open->close();
         }},
        {300,
         [this, menuAt] {
             if (QMenu* menu = menuAt(1))
                 m_main.menuBar()->setActiveAction(menu->menuAction());
         }},
        {600,
         [this] {
             m_shots.saveScreen(&m_main, QStringLiteral("3-menu-settings"));
             if (QMenu* open = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
                 open->close();
         }},
        {300,
         [this] {
             QTreeView* view = m_main.listView();
             QPoint at = view->visualRect(view->model()->index(0, 1)).center();
             // Emitting the view's signal directly acts as a right click on the centre of row 0,
             // column 1.
             emit view->customContextMenuRequested(at);
         }},
        {600,
         [this] {
             m_shots.saveScreen(&m_main, QStringLiteral("4-list-popup"));
             if (QMenu* open = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
                 open->close();
         }},
        {300,
         [this] {
             saveModal(
                 QStringLiteral("5-exit-question"), [this] { m_main.actCloseKORVW->trigger(); },
                 [](QWidget* box) {
                     // Answers No, so the exit question leaves the window open for the remaining
                     // steps.
                     if (auto* b = qobject_cast<QMessageBox*>(box))
                         b->button(QMessageBox::No)->click();
                 });
         }},
        {300,
         [this] {
             // Dialogs opened by their actions: shown, pictured, cancelled.
             m_main.selectPort(m_main.portList()->count() ? m_main.portList()->item(0)->Caption
                                                          : QString());
             dialogShot(QStringLiteral("6-port-editor-new"),
                        [this] { m_main.actNewVSP->trigger(); });
             dialogShot(QStringLiteral("7-port-editor-edit"),
                        [this] { m_main.actUpdateVSP->trigger(); });
             dialogShot(QStringLiteral("8-settings"), [this] { m_main.actConfigVSP->trigger(); });
             dialogShot(QStringLiteral("9-bound-programs"),
                        [this] { m_main.act_bindapp->trigger(); });
             dialogShot(QStringLiteral("10-about"), [this] { m_main.actabout->trigger(); });
             m_main.dialogExec = {};
         }},
        {300,
         [this] {
             // Every dialog page with sample data: editor in each mode, the
             // settings pages, the choosers, progress, password, about.
             for (const QString& file : RenderDialogs(m_shots.folder(), QStringLiteral("20-"),
                                                      m_main.settings(), languageDirectory()))
                 std::printf("saved %s\n", qPrintable(file));
             std::fflush(stdout);
         }},
        {300,
         [this] {
             if (!m_extraShots)
                 return;
             // The hook's own traffic is what its pictures should show.
             m_pumpPaused = true;
             m_extraShots(m_main, m_shots.folder());
             m_pumpPaused = false;
         }},
        {300, [this] { closePorts(); }},
        {1500, [this] { m_main.close(); }},
    });
}

TScreenshotTour::~TScreenshotTour()
{
    // Closes ports still open at destruction; closePorts empties m_fds, so a second call does
    // nothing.
    closePorts();
}

void TScreenshotTour::start()
{
    m_shots.start();
}

void TScreenshotTour::showAndSave(QWidget& dialog, const QString& name)
{
    dialog.show();
    dialog.raise();
    QCoreApplication::processEvents();
    m_shots.save(&dialog, name);
    dialog.hide();
}

void TScreenshotTour::dialogShot(const QString& name, const std::function<void()>& action)
{
    m_main.dialogExec = [this, name](QDialog& dialog) {
        showAndSave(dialog, name);
        // Rejected makes the triggering action behave as if Cancel was pressed.
        return int(QDialog::Rejected);
    };
    action();
}

void TScreenshotTour::saveModal(const QString& name, const std::function<void()>& action,
                                const std::function<void(QWidget*)>& close)
{
    // The box runs its own loop: take the picture from inside it.
    QTimer::singleShot(700, this, [this, name, close] {
        QWidget* modal = QApplication::activeModalWidget();
        m_shots.save(modal, name);
        if (modal)
            close(modal);
    });
    action();
}

void TScreenshotTour::openPorts()
{
    const QDir dir(portDirectory());
    TPortListModel* list = m_main.portList();
    for (int i = 0; i < list->count(); ++i) {
        const QString path = dir.filePath(list->item(i)->Caption);
        // O_NOCTTY keeps the port from becoming the controlling terminal, and O_NONBLOCK lets the
        // read loop in pump end when nothing is waiting; ports that fail to open are skipped.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            continue;
        termios t{};
        if (tcgetattr(fd, &t) == 0) {
            // Raw mode at 115200 baud; when the attributes cannot be read, the port keeps its
            // current settings.
            cfmakeraw(&t);
            cfsetspeed(&t, B115200);
            tcsetattr(fd, TCSANOW, &t);
        }
        m_fds.push_back(fd);
    }
    // The timer is a child of the tour; after closePorts it keeps firing, but pump finds no
    // descriptors.
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &TScreenshotTour::pump);
    timer->start(100);
}

void TScreenshotTour::pump()
{
    if (m_pumpPaused)
        return;
    // Each port gets a different amount, so the counters differ per row.
    char buffer[4096];
    int n = 0;
    for (int fd : m_fds) {
        ++n;
        // The size grows with the port's position and varies with the round, e.g. the second port
        // in round 3 gets 2·37 + 3·11 = 107 bytes of 'C'.
        const QByteArray chunk(37 * n + (m_round % 7) * 11, char('A' + n));
        (void)::write(fd, chunk.constData(), size_t(chunk.size()));
        // Reads everything that came back until read returns 0 or fails with no data, so incoming
        // bytes do not pile up.
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
    }
    ++m_round;
}

void TScreenshotTour::closePorts()
{
    for (int fd : m_fds)
        ::close(fd);
    m_fds.clear();
}

} // namespace korv
