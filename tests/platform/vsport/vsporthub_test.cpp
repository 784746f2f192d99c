// The watcher of the virtual ports when it falls behind an application that
// closes and opens its port again. The watcher thread is held inside another
// port's open report, so the order of events is fixed, not left to chance.

#include "platform/vsport/vsportchannel.h"
#include "platform/vsport/vsporthub.h"

#include "tests/common/serialapp.h"
#include "tests/common/testutil.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

using namespace korv;
using namespace std::chrono_literals;
using korvtest::fdReadable;
using korvtest::SerialApp;

namespace
{

// Records the open reports of one channel; can hold the watcher thread inside
// the next open report until released.
class TRecorder : public TVSPortListener
{
public:
    void openChanged(bool opened) override
    {
        std::unique_lock lock(m_mutex);
        m_opens.push_back(opened);
        m_cv.notify_all();
        if (opened && m_holdNext) {
            m_holdNext = false;
            m_holding = true;
            m_cv.notify_all();
            m_cv.wait(lock, [&] { return !m_holding; });
        }
    }
    void lineChanged(const TVSPortLine&, bool) override {}
    void rxChar(int) override {}

    void holdNextOpen()
    {
        std::lock_guard lock(m_mutex);
        m_holdNext = true;
    }
    bool waitHolding()
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, 10s, [&] { return m_holding; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_holding = false;
        m_cv.notify_all();
    }
    bool waitOpens(const std::vector<bool>& expected)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, 10s, [&] { return m_opens == expected; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<bool> m_opens;
    bool m_holdNext = false;
    bool m_holding = false;
};

// A channel watched by the hub for the life of the object.
struct TWatched {
    explicit TWatched(TVSPortListener* listener) : channel(TVSPortChannel::create(listener))
    {
        added = channel && TVSPortHub::instance().add(channel);
    }
    ~TWatched()
    {
        if (added)
            TVSPortHub::instance().remove(channel.get());
    }
    QString path() const { return QString::fromLocal8Bit(channel->slavePath()); }

    std::shared_ptr<TVSPortChannel> channel;
    bool added = false;
};

// The worker's side: everything the application wrote, waiting on the
// readiness set and marking it drained after each empty read.
QByteArray readAsWorker(TVSPortChannel& channel, int count)
{
    QByteArray got;
    char buffer[256];
    while (got.size() < count && fdReadable(channel.readyFd(), 5s)) {
        for (int n; (n = channel.read(buffer, sizeof buffer)) > 0;)
            got.append(buffer, n);
        channel.drainReady();
    }
    return got;
}

TEST(VSPortHub, PortOpenedAgainBeforeTheWatcherSawTheCloseStillWakesItsWorker)
{
    TRecorder heldRecorder;
    TRecorder recorder;
    TWatched held(&heldRecorder);
    TWatched port(&recorder);
    ASSERT_TRUE(held.added && port.added);
    // Whatever fails below, the watcher runs on before the ports go.
    struct TRelease {
        TRecorder& recorder;
        ~TRelease() { recorder.release(); }
    } releaseAtEnd{heldRecorder};
    TVSPortChannel& ch = *port.channel;

    auto app = std::make_unique<SerialApp>(port.path());
    ASSERT_TRUE(app->isOpen());
    ASSERT_TRUE(recorder.waitOpens({true}));
    ASSERT_TRUE(app->writeAll("one"));
    ASSERT_EQ(readAsWorker(ch, 3), "one");

    // The watcher stops inside the other port's open report.
    heldRecorder.holdNextOpen();
    SerialApp other(held.path());
    ASSERT_TRUE(heldRecorder.waitHolding());

    // The application closes; its worker wakes for the hang-up and finds
    // the port empty and closed, before the watcher could look.
    app.reset();
    EXPECT_TRUE(fdReadable(ch.readyFd(), 5s));
    char buffer[16];
    EXPECT_EQ(ch.read(buffer, sizeof buffer), 0);
    ch.drainReady();
    // Quiet while closed: a closed port must not keep its worker busy.
    EXPECT_FALSE(fdReadable(ch.readyFd(), 50ms));

    // It opens the port again, still before the watcher looked, and writes.
    app = std::make_unique<SerialApp>(port.path());
    ASSERT_TRUE(app->isOpen());
    heldRecorder.release();
    ASSERT_TRUE(app->writeAll("two"));
    EXPECT_EQ(readAsWorker(ch, 3), "two");
    // The owner hears of the close it missed and of the new open.
    EXPECT_TRUE(recorder.waitOpens({true, false, true}));
    EXPECT_TRUE(ch.isOpen());
}

} // namespace
