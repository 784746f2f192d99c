// TELVAR_CONFIG_1P: finds single-port converters on the LAN and configures them.
//
// Usage: TELVAR_CONFIG_1P [--screenshot DIR]
//   --screenshot DIR  walk through every window once (searching with a broadcast), save a
//                     picture of each into DIR as PNG, then quit.

#include "convcfg/app/screenshottour.h"
#include "convcfg/telvar_2p.h"
#include "convcfg/ui/frmmdi.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

using namespace korv;

namespace
{

// The folder "logo.bmp" is read from: beside the program when it is there (a build tree or
// a portable copy), else the installed data folder.
QString logoFolder()
{
    const QString exe = QCoreApplication::applicationDirPath();
    for (const QString& dir : {exe, QDir::cleanPath(exe + QStringLiteral("/../share/korv"))}) {
        if (QFileInfo::exists(dir + QStringLiteral("/logo.bmp")))
            return dir;
    }
    return exe;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TELVAR_CONFIG_1P"));
    QApplication::setApplicationVersion(QStringLiteral("2.0.0"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Single port converter configuration"));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("screenshot"),
                      QStringLiteral("Save a picture of each window into <dir> and quit."),
                      QStringLiteral("dir")});
    parser.process(app);

    TTelvarSession session;
    frmMDI mainWindow(session);
    mainWindow.setProgramFolder(logoFolder());

    if (parser.isSet(QStringLiteral("screenshot"))) {
        const QString dir = parser.value(QStringLiteral("screenshot"));
        if (!QDir().mkpath(dir)) {
            qCritical("cannot create %s", qPrintable(dir));
            return 1;
        }
        TScreenshotTour tour(mainWindow, session, dir);
        tour.start();
        return app.exec();
    }
    mainWindow.Start();
    return app.exec();
}
