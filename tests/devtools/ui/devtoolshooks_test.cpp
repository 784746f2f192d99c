// The device tools in the main window: the detector created at start-up
// finds devsim's device, mapping it adds its four ports under free names,
// the first carries data to devsim, and the tracker shows those bytes.

#include "devtools/ui/devtoolshooks.h"
#include "devtools/ui/musterc.h"
#include "devtools/ui/trackserialc.h"

#include "engine/lang/langmsgc.h"
#include "manager/startup/startupsteps.h"
#include "manager/ui/korvc.h"
#include "tests/common/bridgetestutil.h"
#include "tests/common/childprocess.h"
#include "tests/common/korvhome.h"
#include "tests/common/testpresenter.h"
#include "tests/common/testutil.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

using korvtest::waitUntil;

namespace
{

// The test drives the whole path through the window's own actions. An INI points the scan at a
// devsim responder and already holds COM1. The mapped device's ports reach an echo device. The
// test then checks the port list, the message boxes and the tracker.
TEST(DeviceTools, DetectorMapsADeviceWhosePortsCarryDataAndAreTracked)
{
    korvtest::TTestPresenter boxes;
    korvtest::TKorvHome korv;
    ASSERT_TRUE(korvtest::makeKorvHome(korv));
    korvtest::DeviceProcess device; // echo, the device's first serial port
    ASSERT_TRUE(device.start());
    // The responder listens on a free TCP port. The same number goes into the INI as ScanDevPort,
    // so the detector asks where devsim answers. --data-port hands devsim the echo device's port,
    // which is where COM2's bytes end up below.
    const int scanPort = korvtest::freeTcpPort();
    korvtest::ChildProcess search;
    search.start(korvtest::binPath("devsim"),
                 {"muster-device", "--port", QString::number(scanPort), "--name", "KV-4", "--ip",
                  "127.0.0.1", "--mode", "1", "--ports", "4", "--data-port",
                  QString::number(device.port())});
    ASSERT_TRUE(search.waitFor("ready"));
    korvtest::writeFile(korv.iniPath(),
                        "[GlobalSet]\nRunMode=Client\nScanDevPort=" + QByteArray::number(scanPort) +
                            "\nGlobal_Language=English.ini\nStart_FormMode=0\n[VSP]\nCOM1=127.0.0."
                            "1:1;Active;Client\n");

    korv::TStartupSteps steps;
    ASSERT_TRUE(steps.runGlobalSteps());
    // The window is built from what runGlobalSteps read from that INI. InstallDeviceTools runs
    // before InitMainWindow, and the detector child is expected to exist right after it.
    korv::Tkorvw window(korv::TKorvwSetup{steps.ini(), steps.runMode(), steps.extDllName()});
    korv::InstallDeviceTools(window);
    window.InitMainWindow();
    auto* muster = window.findChild<korv::Tmusterw*>();
    ASSERT_NE(muster, nullptr) << "created at start-up";
    EXPECT_FALSE(muster->isVisible());
    // One row means the one device has answered. Waiting for it before the action runs keeps the
    // selection below from meeting an empty list.
    ASSERT_TRUE(waitUntil([&] { return muster->UI_ShowMusterDev()->topLevelItemCount() == 1; }));

    // dialogExec takes the place of the modal run. The callback checks that the detector is the
    // dialog shown, selects the row, maps it and returns Accepted, as a user would.
    window.dialogExec = [&](QDialog& dialog) {
        EXPECT_EQ(&dialog, muster);
        muster->UI_ShowMusterDev()->topLevelItem(0)->setSelected(true);
        muster->act_mapdev->trigger();
        return int(QDialog::Accepted);
    };
    window.act_appenddev->trigger();
    for (const char* name : {"COM2", "COM3", "COM4", "COM5"})
        EXPECT_TRUE(window.CurrBuildIntf()->Exists(name)) << name;
    EXPECT_TRUE(window.CurrBuildIntf()->Exists("COM1"));
    // Any message box shown while mapping, such as one about a name clash, fails the test and
    // reports its text.
    for (const korvtest::TShownMessage& m : boxes.messages())
        ADD_FAILURE() << "box: " << m.text.toStdString();

    // COM2 is the first mapped port, and tracking starts on whichever port is selected.
    ASSERT_TRUE(window.selectPort("COM2"));
    window.act_starttrackvspdata->trigger();
    auto* tracker = window.findChild<korv::Ttrackserialw*>();
    ASSERT_NE(tracker, nullptr);
    EXPECT_EQ(tracker->trackedPort(), "COM2");
    // The port file lies under the home's ports directory. The wait for a device connection
    // follows the open and comes before any write.
    korvtest::PortApp app(QDir(korv.ports).filePath("COM2"));
    ASSERT_TRUE(app.isOpen());
    ASSERT_TRUE(waitUntil([&] { return device.connections() >= 1; }));
    // The echo device sends the two bytes back. Each tracker line ends in "):" followed by the
    // data in hex, hence "):410D".
    ASSERT_TRUE(app.write(QByteArray("\x41\x0D", 2)));
    EXPECT_EQ(app.read(2), QByteArray("\x41\x0D", 2));
    ASSERT_TRUE(waitUntil([&] {
        return tracker->UI_ShowSendData()->count() > 0 && tracker->UI_ShowRecData()->count() > 0;
    }));
    EXPECT_TRUE(tracker->UI_ShowSendData()->item(0)->text().endsWith("):410D"));
    // Stopping detaches the tracker, which shows as CurrBuildIntf becoming null.
    window.act_stopTrackData->trigger();
    EXPECT_EQ(tracker->CurrBuildIntf(), nullptr);
    app.close();
    korv::UnloadLanguage();
}

} // namespace
