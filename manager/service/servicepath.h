#pragma once

// The service path of korvp on systemd: registering and removing the unit
// (-install / -uninstall), running as the service (--service), and the two
// checks of the desktop path. All need a Q(Core)Application; main thread.

#include "manager/service/serviceswitches.h"
#include "platform/os/systemdunit.h"

namespace korv
{

class TStartupSteps;

// The global start-up steps (1 to 7, with the choosers the caller set on
// steps), then the registration the switches ask for. Success is shown as
// "Service installed successfully" / "Service uninstalled successfully"
// unless silent; failures always, as "Service "KORVService" failed to
// install with error: "<why>"" (or uninstall). Returns the exit code: 0 when
// every step succeeded.
int runServiceRegistration(TStartupSteps& steps, const TServiceSwitches& sw);

// What the unit sets for the service: KORV_HOME = programDir (the service
// uses the KORV.INI of the user who installed it) and KORV_PORT_DIR when
// this process has one.
TUnitEnv serviceEnvironment(const QString& programDir);

// korvp --service: the port manager without windows under systemd
// (Type=notify). Returns the exit code; 0 after a stop by SIGTERM.
int runService();

// The unit file exists and this user may change it.
bool IsServiceInstalled();
// Settings dialog: disables and removes the registration when there is one.
// Failures are not shown (the dialog's design), only logged to syslog.
void UninstallService();

// Desktop path: true when the service is installed, after telling why on
// standard error and in syslog; the process must then end.
bool refuseStartWhileServiceInstalled();
// Desktop path: drops an enablement left behind by a unit file that is gone.
void removeStaleServiceRegistration();

} // namespace korv
