#include "manager/ui/desktoprun.h"

#include "engine/common/showmsgc.h"
#include "engine/ext/extdlldef.h"
#include "engine/lang/langmsgc.h"
#include "engine/store/globalsettings.h"
#include "manager/startup/startupsteps.h"
#include "manager/startup/terminationsignal.h"
#include "manager/startup/workmode.h"
#include "manager/ui/korvc.h"
#include "manager/ui/msgboxpresenter.h"
#include "manager/ui/screenshottour.h"
#include "manager/ui/selbuildvspmodec.h"
#include "manager/ui/selrummodc.h"
#include "manager/ui/slanguagec.h"
#include "platform/os/openfilelimit.h"

#include <QApplication>

#include <xcb/xcb.h>

#include <memory>

namespace korv
{

TRunMode ChooseWorkMode(TIniFile* ini, const TDialogExec& exec)
{
    // Both choosers are read however they are closed.
    Tselrunmodew runMode;
    exec ? exec(runMode) : runMode.exec();
    const TDevtype type = runMode.SelDevtype();
    Tselbuildvspmodew buildMode;
    exec ? exec(buildMode) : buildMode.exec();
    return ApplyWorkModeChoice(ini, type, buildMode.SelBulidvspmode());
}

bool runDesktopSteps(TStartupSteps& steps, const TDialogExec& exec)
{
    // The language chooser and the work-mode choice of a first start.
    steps.chooseLanguage = [&steps, exec] {
        TSLanguageW chooser(steps.ini(), languageDirectory());
        exec ? exec(chooser) : chooser.exec();
        return chooser.chosenFile();
    };
    steps.chooseRunMode = [&steps, exec] { return ChooseWorkMode(steps.ini(), exec); };

    if (!steps.openSettings()) // 1. program directory, KORV.INI
        return false;
    steps.loadLanguage();       // 2.
    steps.readRunMode();        // 3.
    steps.readGlobalSettings(); // 4.
    // 5. The device detector window and its listener are created here.
    steps.applyPriority(); // 6.
    steps.loadExtension(); // 7.
    // 8. The service path is taken before the desktop path starts.
    return true;
}

bool hasDisplay()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    // A $DISPLAY nobody answers on (a closed session, ssh without X) counts
    // as none: the program then runs headless instead of failing.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const bool ok = c && !xcb_connection_has_error(c);
    if (c)
        xcb_disconnect(c);
    return ok;
}

int runDesktop(int& argc, char** argv, const TDesktopOptions& options)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KORV"));
    // The window may be hidden in the tray while a dialog closes.
    QApplication::setQuitOnLastWindowClosed(false);
    raiseOpenFileLimit();

    TMsgBoxPresenter presenter;
    installMessagePresenter(&presenter);
    struct Uninstall {
        ~Uninstall() { installMessagePresenter(nullptr); }
    } uninstall;

    TStartupSteps steps;
    if (!runDesktopSteps(steps, {})) {
        ShowError(QStringLiteral("korvp: no program directory (set KORV_HOME)"));
        return 1;
    }
    // A second korvp on the same port directory would take the first one's ports.
    if (!steps.lockPortDirectory()) {
        ShowError(steps.lockError());
        return 1;
    }

    // 9. desktop path
    int rc = 0;
    {
        Tkorvw window({steps.ini(), steps.runMode(), steps.extDllName()});
        TTerminationSignal signal;
        QObject::connect(&signal, &TTerminationSignal::received, &window,
                         &Tkorvw::terminateBySignal);
        QObject::connect(&window, &Tkorvw::closed, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        if (options.installTools)
            options.installTools(window);
        window.InitMainWindow();
        // "Start_FormMode" 0 (or a display mode that could not be applied):
        // the window shows as it is.
        if (window.CurrIntfMode() == im_none)
            window.show();
        std::unique_ptr<TScreenshotTour> tour;
        if (!options.screenshotDir.isEmpty()) {
            tour = std::make_unique<TScreenshotTour>(window, options.screenshotDir,
                                                     options.extraShots);
            tour->start();
        }
        rc = app.exec();
    }
    UnloadExtDll();
    return rc;
}

} // namespace korv
