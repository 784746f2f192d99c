// korvservicectrlp: installs, starts, stops and removes the port manager's
// service "KORVService".

#include "engine/common/showmsgc.h"
#include "engine/ext/extdlldef.h"
#include "engine/lang/langmsgc.h"
#include "manager/startup/startupsteps.h"
#include "manager/ui/msgboxpresenter.h"
#include "manager/ui/slanguagec.h"
#include "servicectl/app/screenshottour.h"
#include "servicectl/ui/korvservicectlc.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

#include <cstdio>
#include <cstring>
#include <memory>

namespace
{

void printHelp()
{
    std::printf(
        "usage: korvservicectrlp [--screenshot DIR] [--help]\n"
        "\n"
        "Installs, starts, stops and removes the port manager's systemd service\n"
        "\"KORVService\". Install and remove run \"korvp -install\" / \"korvp -uninstall\"\n"
        "from this program's folder; start and stop run \"systemctl start|stop KORVService\"\n"
        "(with --user when korvp installs for a user other than root). The status line\n"
        "shows once a second whether the service is installed, and why a start or stop\n"
        "failed.\n"
        "\n"
        "options:\n"
        "  --screenshot DIR   save pictures of the window into DIR and quit\n"
        "  --help             this text\n"
        "\n"
        "environment: KORV_HOME, KORV_SYSTEMD_DIR, KORV_SYSTEMD_SCOPE, KORV_SYSTEMCTL as\n"
        "for korvp (see korvp --help).\n");
}

} // namespace

// Arguments are parsed before any QApplication exists: help exits 0, and any other argument, Qt's
// own options included, exits 2.
int main(int argc, char** argv)
{
    QString screenshots;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printHelp();
            return 0;
        }
        // "--screenshot" as the last argument has no value and falls through to the unknown-option
        // error.
        if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
            screenshots = QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        std::fprintf(stderr, "korvservicectrlp: unknown option %s (see --help)\n", argv[i]);
        return 2;
    }
    QApplication app(argc, argv);
    korv::TMsgBoxPresenter presenter;
    // The presenter is registered by address, so it is unregistered before main returns and the
    // stack object goes away.
    korv::installMessagePresenter(&presenter);

    // Stays 1 when the global startup steps fail.
    int rc = 1;
    {
        korv::TStartupSteps steps;
        // Captures steps by reference, so the language chooser reads whatever ini steps holds when
        // it is called.
        steps.chooseLanguage = [&steps] {
            return korv::ChooseLanguage(steps.ini(), korv::languageDirectory());
        };
        if (!steps.runGlobalSteps()) {
            QMessageBox::critical(nullptr, QStringLiteral("korvservicectrlp"),
                                  QStringLiteral("No folder for KORV.INI (set KORV_HOME)."));
        } else {
            korv::TKORVServiceManW window;
            window.show();
            // Declared after the window, so the tour, which holds a reference to it, is destroyed
            // first.
            std::unique_ptr<korv::TServiceScreenshotTour> tour;
            if (!screenshots.isEmpty()) {
                QString lang;
                // The picture names use the language file's base name, e.g. "lang/English.lng"
                // gives "English"; no ini or an empty entry gives "default".
                if (korv::TIniFile* ini = steps.ini())
                    lang = QFileInfo(ini->readString(QStringLiteral("GlobalSet"),
                                                     QStringLiteral("Global_Language"), {}))
                               .completeBaseName();
                tour = std::make_unique<korv::TServiceScreenshotTour>(
                    window, screenshots, lang.isEmpty() ? QStringLiteral("default") : lang);
                tour->start();
            }
            // The tour ends the loop itself, with 0 after its pictures or 1 on its 30 s timeout.
            rc = app.exec();
        }
    }
    // The inner block has already destroyed steps, window and tour before the extension library is
    // unloaded.
    korv::UnloadExtDll();
    korv::installMessagePresenter(nullptr);
    return rc;
}
