#pragma once

// The desktop path of korvp: start-up steps with the first-run choosers,
// message boxes, the main window, SIGINT/SIGTERM, and the message loop.

#include "manager/ui/vspinfoc.h"

#include <QString>

#include <functional>

namespace korv
{

class TIniFile;
class TStartupSteps;
class Tkorvw;

struct TDesktopOptions {
    // Non-empty: walk through the windows, save one picture of each into
    // this folder and quit.
    QString screenshotDir;
    // Installs the windows of other parts of the program (device tools) on
    // the main window before it is initialised.
    std::function<void(Tkorvw& window)> installTools;
    // Screenshot tour only: saves pictures of those windows into folder. Runs
    // near the end of the tour with every port still open and the tour's own
    // traffic paused, so the hook may feed a port itself.
    std::function<void(Tkorvw& window, const QString& folder)> extraShots;
};

// The work-mode choice of a first start: the run-mode chooser, the
// creation-mode chooser, then the choice written to ini (ApplyWorkModeChoice).
// exec shows a dialog modally (QDialog::exec when unset).
TRunMode ChooseWorkMode(TIniFile* ini, const TDialogExec& exec);

// Steps 1 to 7 of the desktop start-up on steps, with the language chooser
// and the work-mode choice when the settings have none. False when there is
// no program directory.
bool runDesktopSteps(TStartupSteps& steps, const TDialogExec& exec);

// Runs the desktop program; the QApplication is made here. Returns the exit
// code.
int runDesktop(int& argc, char** argv, const TDesktopOptions& options);

// True when a window system is there to show windows on: an explicit
// QT_QPA_PLATFORM, $WAYLAND_DISPLAY, or an X server answering on $DISPLAY.
bool hasDisplay();

} // namespace korv
