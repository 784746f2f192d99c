// Brantel_VSP: one virtual serial port bridged to one device server.
//
// Usage: Brantel_VSP [switches]            (see the settings page; -R reads
//                                            the stored settings first)
//        Brantel_VSP --screenshot DIR [switches]
//   --screenshot DIR  walk through every page and window once, save a picture
//                     of each into DIR as PNG, then quit. Settings, logs and
//                     the instance marker of that run live in DIR.

#include "platform/os/signalpipe.h"
#include "redirector/app/screenshottour.h"
#include "redirector/ui/mainf.h"

#include <QApplication>
#include <QDir>
#include <QSettings>

#include <memory>

#include <csignal>

using namespace korv;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brantel_VSP"));
    QApplication::setApplicationDisplayName(QLatin1String(kRedirectorTitle));
    QApplication::setApplicationVersion(QLatin1String(kRedirectorVersion));
    // The window may hide into the tray; the program ends with its close.
    QApplication::setQuitOnLastWindowClosed(false);

    QStringList args = QCoreApplication::arguments().mid(1);
    QString screenshotDir;
    if (args.size() >= 2 && args.first() == QLatin1String("--screenshot")) {
        screenshotDir = QDir(args.at(1)).absolutePath();
        args = args.mid(2);
        if (!QDir().mkpath(screenshotDir)) {
            qCritical("cannot create %s", qPrintable(screenshotDir));
            return 1;
        }
    }

    // SIGTERM, SIGINT, SIGHUP close the window the normal way (the port link
    // goes, settings are saved), from the start on.
    TSignalPipe closeSignal({SIGTERM, SIGINT, SIGHUP});

    TMainFormEnvironment env;
    env.programPath = QCoreApplication::applicationFilePath();
    if (!screenshotDir.isEmpty()) {
        env.logFolder = screenshotDir;
        env.runtimeDirectory = screenshotDir;
        const QString ini = screenshotDir + QStringLiteral("/VSP.conf");
        env.newStore = [ini] { return new QSettings(ini, QSettings::IniFormat); };
    }

    TMainForm window(args, env);
    if (!window.started())
        return 1;
    QObject::connect(&window, &TMainForm::closed, &app, &QCoreApplication::quit);
    QObject::connect(&closeSignal, &TSignalPipe::received, &window,
                     &TMainForm::closeWithoutQuestion);
    if (TSignalPipe::receivedSignal()) {
        // Arrived while the window was being made.
        window.closeWithoutQuestion();
        return 0;
    }

    std::unique_ptr<TScreenshotTour> tour;
    if (!screenshotDir.isEmpty()) {
        tour = std::make_unique<TScreenshotTour>(window, screenshotDir);
        tour->start();
    } else {
        window.show();
    }
    return app.exec();
}
