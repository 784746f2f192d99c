/*
 * Drives a scripted walk through the main window with TShotSteps: the constructor queues steps,
 * each a number paired with an action, and start() runs them. Midway the tour opens the virtual
 * port's slave path as a serial program would and keeps that fd in m_appFd for later steps,
 * closing it before the port is deleted and the application quits. Pages and buttons are found by
 * object name, so a name that matches nothing turns its step into a no-op.
 */
#include "redirector/app/screenshottour.h"

#include "redirector/redirectorcore.h"
#include "redirector/ui/mainf.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace korv
{

TScreenshotTour::TScreenshotTour(TMainForm& window, const QString& folder)
    : m_window(window), m_shots(folder)
{
    // Order matters: the port must be created before its path can be opened, and setLine needs the
    // fd that openPortAsApplication leaves.
    m_shots.add({
        {0, [this] { m_window.show(); }},
        {1500, [this] { m_shots.save(&m_window, QStringLiteral("0-start")); }},
        {0, [this] { click("CreateCOMBitBtn"); }},
        {1500, [this] { openPortAsApplication(); }},
        {1500, [this] { setLine(); }},
        {1000, [this] { m_shots.save(&m_window, QStringLiteral("1-virtual-serial-port")); }},
        {0,
         [this] {
             showPage("UDPSearchTabSheet");
             if (auto* grid =
                     m_window.findChild<QTableWidget*>(QStringLiteral("UdpSearchStringGrid")))
                 grid->selectRow(0);
         }},
        {500, [this] { m_shots.save(&m_window, QStringLiteral("2-udp-search")); }},
        {0,
         [this] {
             showPage("IOBinaryTabSheet");
             m_window.ioPages()->setCurrentIndex(0);
             click("ReadIOControllerBitBtn");
         }},
        {1500, [this] { m_shots.save(&m_window, QStringLiteral("3-io-controller")); }},
        {0, [this] { m_window.ioPages()->setCurrentIndex(1); }},
        {500, [this] { m_shots.save(&m_window, QStringLiteral("4-ip-relay")); }},
        {0, [this] { showPage("SettingsTabSheet"); }},
        {500, [this] { m_shots.save(&m_window, QStringLiteral("5-settings")); }},
        {0,
         [this] {
             // The licence window is modal: grab and close it from inside its loop.
             QTimer::singleShot(800, this, [this] {
                 // The timer is queued before showLicense() because that call blocks in the
                 // dialog's modal loop; the timer fires inside that loop and accept() ends it.
                 if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                     m_shots.save(dialog, QStringLiteral("6-license"));
                     dialog->accept();
                 }
             });
             m_window.showLicense();
         }},
        {300, [this] { m_window.ShowSettingsBitBtnClick(); }},
        {3000,
         [this] {
             // Without a report window the step does nothing.
             TSettingsForm* report = m_window.reportWindow();
             if (!report)
                 return;
             QScrollBar* bar = report->memo()->verticalScrollBar();
             // The same report is saved twice, scrolled to its top and then to its bottom.
             bar->setValue(bar->minimum());
             m_shots.save(report, QStringLiteral("7-settings-report"));
             bar->setValue(bar->maximum());
             m_shots.save(report, QStringLiteral("8-settings-report-end"));
         }},
        {0,
         [this] {
             if (m_window.reportWindow())
                 m_window.reportWindow()->close();
             // Reset to -1 so the destructor does not close the same fd again.
             if (m_appFd >= 0) {
                 ::close(m_appFd);
                 m_appFd = -1;
             }
         }},
        {500,
         [this] {
             // The port is deleted before the window closes and the event loop ends.
             m_window.DeleteCOMBitBtnClick();
             m_window.close();
             QCoreApplication::quit();
         }},
    });
}

TScreenshotTour::~TScreenshotTour()
{
    // Closes the slave if the tour ended before its own closing step.
    if (m_appFd >= 0)
        ::close(m_appFd);
}

void TScreenshotTour::start()
{
    m_shots.start();
}

void TScreenshotTour::showPage(const char* name)
{
    QTabWidget* pages = m_window.pages();
    // The loop does not stop at a match; with no match the current page stays.
    for (int i = 0; i < pages->count(); ++i)
        if (pages->widget(i)->objectName() == QLatin1String(name))
            pages->setCurrentIndex(i);
}

void TScreenshotTour::click(const char* button)
{
    if (auto* b = m_window.findChild<QAbstractButton*>(QLatin1String(button)))
        b->click();
}

// Once connected, the serial program sets 9600 8N1 with RTS/CTS.
void TScreenshotTour::setLine()
{
    // Needs the fd from openPortAsApplication; without it the step is skipped.
    if (m_appFd < 0)
        return;
    termios t{};
    ::tcgetattr(m_appFd, &t);
    ::cfsetspeed(&t, B9600);
    t.c_cflag |= CRTSCTS;
    ::tcsetattr(m_appFd, TCSANOW, &t);
}

// A serial program opens the port and sends a line.
void TScreenshotTour::openPortAsApplication()
{
    // Without a core or a port path nothing is opened and later fd steps are skipped.
    const QString path = m_window.core() ? m_window.core()->portPath() : QString();
    if (path.isEmpty()) {
        qWarning("screenshot: no virtual port to open");
        return;
    }
    // O_NOCTTY keeps the slave from becoming the controlling terminal; O_NONBLOCK keeps open and
    // write from blocking.
    m_appFd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_appFd < 0) {
        qWarning("screenshot: cannot open %s", qPrintable(path));
        return;
    }
    termios t{};
    ::tcgetattr(m_appFd, &t);
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B19200);
    // CLOCAL ignores modem control lines and CREAD enables the receiver.
    t.c_cflag |= CLOCAL | CREAD;
    ::tcsetattr(m_appFd, TCSANOW, &t);
    static const char hello[] = "Hello device\r\n";
    // Subtracting one leaves out the terminating NUL, so 14 bytes are sent.
    if (::write(m_appFd, hello, sizeof hello - 1) < 0)
        qWarning("screenshot: cannot write to %s", qPrintable(path));
}

} // namespace korv
