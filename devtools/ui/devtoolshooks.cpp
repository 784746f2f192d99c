/*
 * Hooks the detector, telnet console and tracker windows into the main window, creating each one
 * on first use and reusing it afterwards. Each window is held in a shared QPointer captured by the
 * lambdas, so all hooks of one tool see the same instance. The pointer reads as null again if Qt
 * deletes the window with its parent.
 */
#include "devtools/ui/devtoolshooks.h"

#include "devtools/ui/musterc.h"
#include "devtools/ui/telnetc.h"
#include "devtools/ui/trackserialc.h"
#include "manager/ui/korvc.h"

#include <QPointer>

namespace korv
{

void InstallDeviceTools(Tkorvw& window)
{
    auto muster = std::make_shared<QPointer<Tmusterw>>();
    auto console = std::make_shared<QPointer<Ttelnetw>>();
    auto tracker = std::make_shared<QPointer<Ttrackserialw>>();
    Tkorvw* w = &window;

    // Creates the detector if needed, then re-initializes it from the current settings and run
    // mode on each call.
    window.deviceTools.init = [muster](Tkorvw& main) {
        if (!*muster)
            *muster = new Tmusterw(&main);
        (*muster)->InitMuster(main.settings(), main.runMode());
    };
    // Also creates and initializes the detector if init never ran. The run mode is re-read from
    // the main window on each call.
    window.deviceTools.appendDevices = [muster, w](QWidget*) {
        QStringList configs;
        if (!*muster) {
            *muster = new Tmusterw(w);
            (*muster)->InitMuster(w->settings(), w->runMode());
        }
        Tmusterw* m = *muster;
        m->setRunMode(w->runMode());
        m->EnsureListening();
        // When dialogExec is set, it runs the modal dialog instead of exec().
        w->dialogExec ? w->dialogExec(*m) : m->exec();
        // Configs stays empty unless the dialog ended with am_mapseldev; BuildSelDevConfigs can
        // still leave it empty.
        if (m->ActMuster() == am_mapseldev)
            m->BuildSelDevConfigs(configs);
        return configs;
    };
    window.deviceTools.deviceConsole = [console, w](QWidget*, const QString& host,
                                                    const QString& command) {
        if (!*console) {
            *console = new Ttelnetw(w);
            (*console)->setSettings(w->settings());
        }
        Ttelnetw* c = *console;
        // Always uses port 23. With no command the connection opens interactive; otherwise the
        // command is sent after showing, which first asks for a password.
        c->OpenTelnet(host, 23, command.isEmpty());
        c->show();
        c->raise();
        if (!command.isEmpty())
            c->SendTelnetCmd(command);
    };
    window.deviceTools.startTracking = [tracker, w](TBaseBuildIntfClass* intf,
                                                    const QString& comName,
                                                    TBaseMainTransClass* transport) {
        if (!*tracker)
            *tracker = new Ttrackserialw(w);
        (*tracker)->Attach(intf, comName, transport);
    };
    // Does nothing if tracking never created the window.
    window.deviceTools.stopTracking = [tracker] {
        if (*tracker)
            (*tracker)->Detach();
    };
}

} // namespace korv
