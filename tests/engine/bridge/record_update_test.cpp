/*
 * Checks that a baud rate the main thread records while the worker's reconnect check is held is
 * not overwritten when the worker's copy of the record comes back. A hook installed with
 * SetParamCheck blocks only sr_reconnect checks. Restarting the device makes the worker reconnect
 * and enter that hook. The serial program then sets the line to 4800, the hook is released, and
 * the record must still say 4800.
 */
#include "engine/bridge/paramcheck.h"
#include "engine/bridge/trans_masterc.h"

#include "engine/common/showmsgc.h"
#include "engine/store/globalsettings.h"
#include "tests/common/bridgefixture.h"
#include "tests/common/bridgetestutil.h"
#include "tests/common/serialapp.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace korv;
using korvtest::DeviceProcess;
using korvtest::SerialApp;
using korvtest::waitUntil;

namespace
{

class RecordUpdate : public korvtest::BridgeFixture
{
protected:
    void SetUp() override
    {
        BridgeFixture::SetUp();
        setMessagesHeadless(true);
        // Shortens the wait between reconnect attempts, so the reconnect after the device restart
        // below comes quickly.
        GlobalSettings().RetryCntinterval = 50;
    }
    // Clears the hook so a blocking check set by the test cannot hold reconnects after it.
    void TearDown() override { SetParamCheck({}); }
};

// The reconnect's synchronisation runs on the worker with a copy of the
// record; a baud change the main thread records meanwhile must survive it.
TEST_F(RecordUpdate, LineChangeDuringTheReconnectCheckIsKept)
{
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool release = false;
    // Only reconnect checks block here. The 10-second cap lets the worker go on if the test fails
    // before release, and setting vs_normal reports the check as passed.
    SetParamCheck([&](TVSPInfo& info, TSyncReason reason) {
        if (reason != sr_reconnect)
            return;
        std::unique_lock lock(mutex);
        entered = true;
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
        info.State = vs_normal;
    });

    DeviceProcess device;
    ASSERT_TRUE(device.start());
    TMasterTransClass bridge;
    bridge.setGConfig_ini(m_ini.get());
    std::atomic<int> connected{0};
    bridge.OnTCPIPEvent = [&](QObject*, TTCPIPEventType type, const TEventData&, bool&) {
        if (type == tet_Connected)
            ++connected;
    };
    TVSPInfo info;
    info.PortName = "COM5";
    info.IPAddr = "127.0.0.1";
    info.IPPort = device.port();
    info.MapMode = rm_master;
    info.Active = true;
    ASSERT_TRUE(bridge.Start(info, true));
    SerialApp app(m_dir + "/ports/COM5");
    ASSERT_TRUE(app.isOpen());
    ASSERT_TRUE(app.setLine(B9600, 0, 0));
    ASSERT_TRUE(waitUntil([&] { return bridge.VSPInfo().BaudRate == 9600; }));

    const int port = device.port();
    // Restarting on the same port number drops the connection, so the worker reconnects and calls
    // the hook with sr_reconnect.
    device.stop();
    ASSERT_TRUE(device.start(port));
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return entered;
    }));
    // The worker holds its copy; the application changes the line now.
    ASSERT_TRUE(app.setLine(B4800, 0, 0));
    // The main thread's record now says 4800 while the worker still holds its copy taken at 9600.
    ASSERT_TRUE(waitUntil([&] { return bridge.VSPInfo().BaudRate == 4800; }));
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(waitUntil([&] { return connected.load() > 0; }));
    // The worker's copy said 9600, so 4800 here shows the later line change was kept.
    EXPECT_EQ(bridge.VSPInfo().BaudRate, 4800u);
    app.close();
    // Stop refuses while the port is seen open.
    ASSERT_TRUE(waitUntil([&] { return !bridge.VSPisOpen(); }));
    bridge.Stop();
}

} // namespace
