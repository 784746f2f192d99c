#include "redirector/directpath.h"

#include "platform/vsport/vsport.h"
#include "redirector/datalogger.h"
#include "tests/common/serialapp.h"
#include "tests/common/testutil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace korv;
using namespace korvtest;
using namespace std::chrono_literals;

namespace
{

// A port with an application on it and a socket pair: the path gets one end,
// the test plays the device on the other.
class DirectPathTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        const QString dir = makeTempDir();
        qputenv("KORV_PORT_DIR", (dir + "/ports").toLocal8Bit());
        dataLog = std::make_unique<TDataLogger>(dir + "/data.log", true);
        ASSERT_TRUE(port.CreatePort("COM7"));
        app = std::make_unique<SerialApp>(port.linkPath());
        ASSERT_TRUE(app->isOpen());
        ASSERT_TRUE(app->setLine(B9600, 0, 0));
        ASSERT_TRUE(waitUntil([&] { return port.IsOpen(); }));
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
        ended = 0;
        path = std::make_unique<TDirectPath>(port, *dataLog, [this] { ++ended; });
    }
    void TearDown() override
    {
        path.reset();
        app.reset();
        port.Delete();
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void start(bool nvt)
    {
        TDirectPath::Run run;
        run.socketFd = fds[0];
        run.portFd = port.writableFd();
        run.nvt = nvt;
        run.portName = "COM7";
        run.deviceName = "device";
        path->start(run);
    }
    int device() const { return fds[1]; }
    QByteArray deviceRead(int count)
    {
        QByteArray got;
        waitUntil([&] {
            char b[4096];
            const ssize_t n = ::read(device(), b, sizeof b);
            if (n > 0)
                got.append(b, int(n));
            return got.size() >= count;
        });
        return got;
    }
    void deviceWrite(const QByteArray& bytes)
    {
        ASSERT_EQ(::write(device(), bytes.constData(), size_t(bytes.size())), bytes.size());
    }

    TVSPort port;
    std::unique_ptr<TDataLogger> dataLog;
    std::unique_ptr<SerialApp> app;
    int fds[2] = {-1, -1};
    std::atomic<int> ended = 0;
    std::unique_ptr<TDirectPath> path;
};

TEST_F(DirectPathTest, CarriesBothWaysEscapingTowardsTheDeviceUntilStopped)
{
    start(true);
    ASSERT_TRUE(app->writeAll(QByteArray("a\xFF"
                                         "b",
                                         3)));
    EXPECT_EQ(deviceRead(4), QByteArray("a\xFF\xFF"
                                        "b",
                                        4));
    deviceWrite("reply");
    EXPECT_EQ(app->readSome(5, 5s), "reply");

    const auto& c = path->counters();
    // Counted just after the write the application saw.
    EXPECT_TRUE(waitUntil([&] { return c.serialTx.load() == 5; }));
    EXPECT_EQ(c.serialRx.load(), 4);
    EXPECT_EQ(c.lanTx.load(), 4);
    EXPECT_EQ(c.lanRx.load(), 5);
    EXPECT_TRUE(path->active());
    EXPECT_TRUE(path->stop().empty());
    EXPECT_EQ(ended, 0); // stopped, not ended by itself

    // Stopped means stopped: bytes now stay where they are.
    deviceWrite("later");
    EXPECT_FALSE(app->waitReadable(100ms));
}

// Each way a run ends by itself hands back everything it did not pass on,
// and leaves in the socket what the owner must read itself.
TEST_F(DirectPathTest, EndsByItselfAndHandsBackWhatItDidNotPassOn)
{
    struct Case {
        const char* name;
        std::function<void(DirectPathTest&)> cause;
        std::function<void(DirectPathTest&, const TDirectPath::Handback&)> check;
    };
    const Case cases[] = {
        {"a command byte from the device",
         [](DirectPathTest& t) { t.deviceWrite(QByteArray("q\xFF\xF1r", 4)); },
         [](DirectPathTest& t, const TDirectPath::Handback& back) {
             EXPECT_EQ(back.fromDevice, QByteArray("q\xFF\xF1r", 4));
             EXPECT_FALSE(t.app->waitReadable(50ms)); // nothing went past the filter
         }},
        {"the device closed", [](DirectPathTest& t) { ::shutdown(t.device(), SHUT_WR); },
         [](DirectPathTest& t, const TDirectPath::Handback& back) {
             EXPECT_TRUE(back.deviceEvent);
             char b;
             EXPECT_EQ(::recv(t.fds[0], &b, 1, 0), 0); // the end is still there to read
         }},
        {"the application closed the port", [](DirectPathTest& t) { t.app.reset(); },
         [](DirectPathTest&, const TDirectPath::Handback& back) { EXPECT_TRUE(back.portHungUp); }},
        {"the socket is full",
         [](DirectPathTest& t) {
             // Fill the path's socket, then the application writes on.
             const QByteArray chunk(4096, 'f');
             while (::write(t.fds[0], chunk.constData(), size_t(chunk.size())) > 0) {
             }
             ASSERT_TRUE(t.app->writeAll(QByteArray(3000, 'x')));
         },
         [](DirectPathTest& t, const TDirectPath::Handback& back) {
             // What got through and what came back make up what was written.
             QByteArray through;
             char b[65536];
             for (ssize_t n; (n = ::read(t.device(), b, sizeof b)) > 0;)
                 through.append(b, int(n));
             through.replace('f', "");
             QByteArray unread; // still in the port: the owner reads it
             for (int n; (n = t.port.Read(b, sizeof b)) > 0;)
                 unread.append(b, n);
             EXPECT_EQ(through + back.toDevice + unread, QByteArray(3000, 'x'));
             EXPECT_FALSE(back.toDevice.isEmpty());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        start(true);
        c.cause(*this);
        ASSERT_TRUE(waitUntil([&] { return ended == 1; }, 5s));
        EXPECT_TRUE(path->active()); // until the owner collects
        const TDirectPath::Handback back = path->stop();
        EXPECT_FALSE(path->active());
        c.check(*this, back);
    }
}

} // namespace
