#include "engine/bridge/trans_masterc.h"

#include "engine/common/showmsgc.h"
#include "engine/store/globalsettings.h"
#include "tests/common/bridgefixture.h"
#include "tests/common/bridgetestutil.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace korv;
using korvtest::PortApp;
using korvtest::waitUntil;

namespace
{

class ReconnectPace : public korvtest::BridgeFixture
{
protected:
    void SetUp() override
    {
        BridgeFixture::SetUp();
        setMessagesHeadless(true);
    }
};

// A device that refuses every connection while the application writes
// without pause: one attempt per "RetryCntinterval", not one per write; the
// bytes are dropped with their events.
TEST_F(ReconnectPace, OneAttemptPerIntervalWhileTheApplicationWrites)
{
    constexpr int kInterval = 300;
    GlobalSettings().RetryCntinterval = kInterval;
    std::atomic<int> attempts{0};
    std::atomic<int> dropped{0};
    TMasterTransClass bridge;
    bridge.setGConfig_ini(m_ini.get());
    bridge.OnTCPIPEvent = [&](QObject*, TTCPIPEventType type, const TEventData&, bool&) {
        if (type == tet_TryReConnect)
            ++attempts;
        if (type == tet_errorSend)
            ++dropped;
    };
    TVSPInfo info;
    info.PortName = "COM5";
    info.IPAddr = "127.0.0.1";
    info.IPPort = korvtest::freeTcpPort(); // nobody listens: refused at once
    info.MapMode = rm_master;
    info.Active = true;
    ASSERT_TRUE(bridge.Start(info, true));
    PortApp app(m_dir + "/ports/COM5");
    ASSERT_TRUE(app.isOpen());
    ASSERT_TRUE(waitUntil([&] { return attempts.load() > 0; }));

    // 1.5 s of a byte every 20 ms: five intervals.
    QElapsedTimer timer;
    timer.start();
    const int before = attempts.load();
    while (timer.elapsed() < 5 * kInterval) {
        app.write("x");
        waitUntil([] { return false; }, std::chrono::milliseconds(20));
    }
    const int made = attempts.load() - before;
    EXPECT_GE(made, 3);
    EXPECT_LE(made, 7) << "attempts follow the application's writes";
    EXPECT_GT(dropped.load(), 0);
    app.close();
    // Stop refuses while the port is seen open.
    ASSERT_TRUE(waitUntil([&] { return !bridge.VSPisOpen(); }));
    bridge.Stop();
}

} // namespace
