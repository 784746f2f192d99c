/*
 * Drives the service manager window through a fixed picture sequence. It takes a shot of the
 * window after its first status poll, presses the start button, and takes a second shot once the
 * start command reports back, then quits. A separate 30-second timer exits with code 1 if that
 * chain never completes.
 */
#include "servicectl/app/screenshottour.h"

#include "servicectl/ui/korvservicectlc.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace korv
{

TServiceScreenshotTour::TServiceScreenshotTour(TKORVServiceManW& window, const QString& folder,
                                               const QString& lang)
    : m_window(window), m_shots(folder), m_lang(lang)
{
}

void TServiceScreenshotTour::start()
{
    QDir().mkpath(m_shots.folder());
    // The first poll has run once the window is a second old.
    QTimer::singleShot(1300, this, [this] {
        m_shots.save(&m_window, QStringLiteral("korvservicectrlp_%1").arg(m_lang));
        // Connected only after the first shot, so the first picture never depends on a command
        // result; the 300 ms delay gives the updated status line time to repaint before the grab.
        connect(&m_window, &TKORVServiceManW::serviceCommandDone, this, [this] {
            QTimer::singleShot(300, this, [this] {
                m_shots.save(&m_window, QStringLiteral("korvservicectrlp_%1_start").arg(m_lang));
                QApplication::quit();
            });
        });
        m_window.Button5->click();
    });
    // Never hang a script: give up after 30 s.
    QTimer::singleShot(30000, this, [] {
        std::fprintf(stderr, "korvservicectrlp: screenshot tour did not finish\n");
        QApplication::exit(1);
    });
}

} // namespace korv
