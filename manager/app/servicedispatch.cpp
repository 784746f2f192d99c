#include "manager/app/servicedispatch.h"

#include "engine/common/showmsgc.h"
#include "engine/lang/langmsgc.h"
#include "manager/service/servicepath.h"
#include "manager/startup/startupsteps.h"
#include "manager/ui/desktoprun.h"
#include "manager/ui/msgboxpresenter.h"
#include "manager/ui/slanguagec.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>

#include <cstring>
#include <memory>

namespace korv
{

namespace
{

// A display the boxes can be shown on (not an offscreen platform: a modal
// box there would wait for ever). A local X display whose socket is gone (a
// stale DISPLAY) counts as none, so the messages still reach the user.
bool displayForBoxes()
{
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    const QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty())
        return false;
    if (!display.startsWith(u':'))
        return true;
    const QString number = display.mid(1).section(u'.', 0, 0);
    return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + number);
}

} // namespace

bool dispatchServicePaths(int argc, char** argv, int& rc)
{
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return false;
        args << QString::fromLocal8Bit(argv[i]);
    }
    const TServiceSwitches sw = parseServiceSwitches(args);
    if (sw.runService) {
        QCoreApplication app(argc, argv);
        rc = runService();
        return true;
    }
    if (sw.servicePath) {
        // Boxes and choosers on a desktop; standard error and syslog without.
        std::unique_ptr<QCoreApplication> app;
        TMsgBoxPresenter presenter;
        if (displayForBoxes()) {
            app = std::make_unique<QApplication>(argc, argv);
            installMessagePresenter(&presenter);
        } else {
            app = std::make_unique<QCoreApplication>(argc, argv);
        }
        TStartupSteps steps;
        if (displayForBoxes()) {
            steps.chooseLanguage = [&steps] {
                return ChooseLanguage(steps.ini(), languageDirectory());
            };
            steps.chooseRunMode = [&steps] { return ChooseWorkMode(steps.ini(), {}); };
        }
        rc = runServiceRegistration(steps, sw);
        installMessagePresenter(nullptr);
        return true;
    }
    if (refuseStartWhileServiceInstalled()) {
        rc = 1;
        return true;
    }
    removeStaleServiceRegistration();
    return false;
}

} // namespace korv
