/*
 * Renders the device tools to PNG files for a screenshot tour, feeding each window real or sample
 * data while the event loop runs. Each window is a stack object that is built, fed, waited on with
 * WaitEventsFor and grabbed, and it is destroyed before the next one. The detector is always shot,
 * the console only when a host is given, and the tracker twice. The returned list holds only the
 * paths that GrabToPng reported as written.
 */
#include "devtools/ui/devtoolstour.h"

#include "devtools/ui/musterc.h"
#include "devtools/ui/telnetc.h"
#include "devtools/ui/trackserialc.h"
#include "manager/ui/dialogtour.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QListWidget>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>

namespace korv
{

bool WaitEventsFor(const std::function<bool()>& pred, int ms)
{
    QDeadlineTimer deadline(ms);
    // Each pass runs the event loop for at most 50 ms or the time left, then checks pred again.
    while (!pred()) {
        // Once the deadline has passed, pred is asked one last time. With ms 0 no events are
        // processed and that second answer is returned.
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                        int(std::min<qint64>(deadline.remainingTime(), 50)));
    }
    return true;
}

QStringList RenderDevTools(const QString& dir, const QString& prefix, const TDevToolsShots& shots)
{
    QDir().mkpath(dir);
    QStringList written;
    auto save = [&](QWidget* w, const char* name) {
        const QString path =
            QDir(dir).filePath(prefix + QString::fromLatin1(name) + QStringLiteral(".png"));
        if (GrabToPng(w, path))
            written << path;
    };

    {
        Tmusterw muster;
        muster.InitMuster(shots.ini, shots.runMode);
        // The wait's result is ignored: the picture shows however many rows arrived in time.
        WaitEventsFor(
            [&] { return muster.UI_ShowMusterDev()->topLevelItemCount() >= shots.devices; },
            shots.waitMs);
        if (QTreeWidgetItem* first = muster.UI_ShowMusterDev()->topLevelItem(0))
            first->setSelected(true);
        save(&muster, "detector");
    }

    if (!shots.consoleHost.isEmpty()) {
        Ttelnetw console;
        console.setSettings(shots.ini);
        console.resize(640, 420);
        console.SelTelnetCharSet()->setCurrentIndex(shots.consoleCharSet);
        // When the connection fails, the picture shows the error line that OpenTelnet added.
        // Otherwise it waits for a first reply, sends the password line, then "v", waiting for at
        // least 3 and then 5 console lines.
        if (console.OpenTelnet(shots.consoleHost, shots.consolePort, true)) {
            WaitEventsFor([&] { return !console.rawBuffer().bytes().isEmpty(); }, shots.waitMs);
            console.SendText(shots.consolePassword.toUtf8() + "\n");
            WaitEventsFor([&] { return console.lines().lines().size() >= 3; }, shots.waitMs);
            console.SendText("v\n");
            WaitEventsFor([&] { return console.lines().lines().size() >= 5; }, shots.waitMs);
        }
        save(&console, "console");
    }

    // The loop runs hex first, then text, which matches the file names chosen below.
    for (const bool raw : {false, true}) {
        Ttrackserialw tracker;
        tracker.resize(900, 460);
        tracker.UI_ShowBuffsize()->setValue(32);
        tracker.UI_Showrawdata()->setChecked(raw);
        // Without trackIntf, Attach is not called. Attach gets a null transport.
        const bool attached =
            shots.trackIntf && tracker.Attach(shots.trackIntf, shots.trackPort, nullptr);
        // If the tracker is attached but no feeder is given, nothing writes to the port and the
        // wait below runs for the full waitMs.
        if (attached && shots.feedTrackedPort) {
            shots.feedTrackedPort();
        } else if (!attached) {
            tracker.AddSendData("AT+VER?");
            tracker.AddRecvData("+VER: 2.1.0 OK");
            // The explicit length of 8 keeps the embedded zero bytes that the C-string constructor
            // would stop at.
            tracker.AddSendData(QByteArray("\x01\x03\x00\x00\x00\x0A\xC5\xCD", 8));
        }
        WaitEventsFor(
            [&] {
                return tracker.UI_ShowSendData()->count() > 0 &&
                       tracker.UI_ShowRecData()->count() > 0;
            },
            shots.waitMs);
        save(&tracker, raw ? "tracker-text" : "tracker-hex");
        // Detaches before the tracker is destroyed at the end of the iteration.
        tracker.Detach();
    }
    return written;
}

} // namespace korv
