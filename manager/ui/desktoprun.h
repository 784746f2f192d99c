#pragma once

// The desktop path of korvp: start-up steps with the first-run choosers,
// message boxes, the main window, SIGINT/SIGTERM, and the message loop.

#include <QString>

namespace korv
{

struct TDesktopOptions {
    // Non-empty: walk through the windows, save one picture of each into
    // this folder and quit.
    QString screenshotDir;
};

// Runs the desktop program; the QApplication is made here. Returns the exit
// code.
int runDesktop(int& argc, char** argv, const TDesktopOptions& options);

// True when a window system is there to show windows on ($DISPLAY,
// $WAYLAND_DISPLAY, or an explicit QT_QPA_PLATFORM).
bool hasDisplay();

} // namespace korv
