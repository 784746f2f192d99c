#pragma once

// Pictures of the device tools for a screenshot tour, with live data:
//   TDevToolsShots shots;                      // fill what is there
//   shots.ini = settings; shots.runMode = rm_master;
//   shots.consoleHost = "10.231.0.1"; shots.consolePort = 23;
//   shots.trackIntf = manager; shots.trackPort = "COM1";
//   shots.feedTrackedPort = [] { /* write to the port */ };
//   RenderDevTools(dir, "30-", shots);
// Files: <prefix>detector.png, <prefix>console.png, <prefix>tracker-hex.png,
// <prefix>tracker-text.png. Texts follow the loaded language. Each picture
// waits (event loop running) at most waitMs for its data. Main thread.

#include <QString>
#include <QStringList>

#include <functional>

namespace korv
{

class TIniFile;
class TBaseBuildIntfClass;

struct TDevToolsShots {
    TIniFile* ini = nullptr; // "ScanDevPort", "endevscan", "Customize_Page"
    int runMode = 1;
    // Detector: waits for this many rows.
    int devices = 1;
    // Console: skipped when the host is empty; logs in and runs "v".
    QString consoleHost;
    int consolePort = 23;
    QString consolePassword;
    int consoleCharSet = 0;
    // Tracker: attached to trackPort of trackIntf when given, else fed with
    // sample chunks; feedTrackedPort makes traffic on the attached port.
    TBaseBuildIntfClass* trackIntf = nullptr;
    QString trackPort;
    std::function<void()> feedTrackedPort;
    int waitMs = 3000;
};

QStringList RenderDevTools(const QString& dir, const QString& prefix, const TDevToolsShots& shots);

// Runs the event loop until pred() or ms passed; pred()'s last value.
bool WaitEventsFor(const std::function<bool()>& pred, int ms);

} // namespace korv
