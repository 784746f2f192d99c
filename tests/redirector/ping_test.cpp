/*
 * Exercises TPing2k, which resolves a host and pings it within a timeout, and TPingThread, which
 * runs a ping on its own thread and reports through the pingResult signal. Tests that send real
 * traffic start with REQUIRE_TEST_NETWORK. Timing checks tell a host that was pinged and stayed
 * silent from one that never resolved, for which nothing should be waited on.
 */
#include "redirector/ping2k.h"
#include "redirector/pingthread.h"

#include "tests/common/sandbox.h"
#include "tests/common/testutil.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace korv;

namespace
{
// Short enough to keep the silent-host cases fast.
constexpr int kShortTimeoutMs = 400;
}

TEST(Ping2k, AnswersByHost)
{
    REQUIRE_TEST_NETWORK();
    struct Case {
        const char* host;
        bool resolves;
        int result;
        bool waitsFullTimeout;
    };
    const Case cases[] = {
        {"127.0.0.1", true, TPing2k::Answered, false},
        {"localhost", true, TPing2k::Answered, false},
        {" 127.0.0.1 ", true, TPing2k::Answered, false},
        {"10.231.0.99", true, TPing2k::NoAnswer, true},
        {"bad host name", false, TPing2k::NoAnswer, false},
        {"", false, TPing2k::NoAnswer, false},
        {"300.1.2.3", false, TPing2k::NoAnswer, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        TPing2k pinger(kShortTimeoutMs);
        ASSERT_TRUE(pinger.isUsable()) << "no ICMP socket could be opened";
        EXPECT_EQ(pinger.Resolve(c.host), c.resolves);
        EXPECT_EQ(pinger.target().has_value(), c.resolves);
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(pinger.Ping(), c.result);
        if (c.waitsFullTimeout) {
            // The 10 ms slack allows the elapsed timer to read slightly short of the timeout.
            EXPECT_GE(timer.elapsed(), kShortTimeoutMs - 10);
        } else if (c.result == TPing2k::NoAnswer) {
            EXPECT_LT(timer.elapsed(), kShortTimeoutMs); // no target: nothing sent
        }
    }
}

// A failed Resolve must clear the previous target, so Ping no longer reaches the old address;
// resolving again restores it.
TEST(Ping2k, FailedResolveDropsEarlierTarget)
{
    TPing2k pinger(kShortTimeoutMs);
    ASSERT_TRUE(pinger.Resolve("127.0.0.1"));
    ASSERT_EQ(pinger.Ping(), TPing2k::Answered);
    EXPECT_FALSE(pinger.Resolve("bad host name"));
    EXPECT_EQ(pinger.Ping(), TPing2k::NoAnswer);
    ASSERT_TRUE(pinger.Resolve("127.0.0.1"));
    EXPECT_EQ(pinger.Ping(), TPing2k::Answered);
}

// Pingers in several threads see each other's traffic on raw sockets: each must
// take only the reply to its own request. (Few pings: the kernel rate-limits
// echo replies.)
TEST(Ping2k, ConcurrentPingersMatchOnlyTheirOwnReplies)
{
    REQUIRE_TEST_NETWORK();
    std::atomic<int> loopbackFailures{0};
    std::atomic<bool> silentPinging{false};
    int silentResult = -1;
    // The silent thread's ping overlaps the loopback bursts, so it sees their replies while
    // waiting and must ignore them.
    std::thread silent([&] {
        TPing2k pinger(kShortTimeoutMs);
        pinger.Resolve(QString(korvtest::kSilentAddress));
        silentPinging = true;
        silentResult = pinger.Ping();
    });
    std::vector<std::thread> busy;
    for (int t = 0; t < 2; ++t)
        busy.emplace_back([&] {
            TPing2k pinger(kShortTimeoutMs);
            pinger.Resolve("127.0.0.1");
            // The busy threads start only after the flag is set, which happens just before the
            // silent ping begins.
            while (!silentPinging)
                std::this_thread::yield();
            for (int i = 0; i < 15; ++i)
                if (pinger.Ping() != TPing2k::Answered)
                    ++loopbackFailures;
        });
    silent.join();
    for (auto& t : busy)
        t.join();
    EXPECT_EQ(silentResult, TPing2k::NoAnswer);
    EXPECT_EQ(loopbackFailures, 0);
}

TEST(PingThread, PostsResult)
{
    REQUIRE_TEST_NETWORK();
    const std::pair<QString, int> cases[] = {
        {"127.0.0.1", TPingThread::Answered},
        {QString(korvtest::kSilentAddress), TPingThread::NoAnswer},
        {"bad host name", TPingThread::NoAnswer},
    };
    for (const auto& [host, expected] : cases) {
        SCOPED_TRACE(host.toStdString());
        // The result is queued to this thread, so result changes only while waitUntil lets queued
        // events run.
        QObject receiver; // the result arrives queued, on this thread
        TPingThread thread(host, kShortTimeoutMs);
        int result = -1;
        QObject::connect(&thread, &TPingThread::pingResult, &receiver, [&](int r) { result = r; });
        thread.start();
        ASSERT_TRUE(korvtest::waitUntil([&] { return result != -1; }));
        EXPECT_TRUE(thread.wait(5000));
        EXPECT_EQ(result, expected);
    }
}

// Closing the program must not wait for a ping to a silent device.
TEST(PingThread, CancelEndsAPingAtOnce)
{
    REQUIRE_TEST_NETWORK();
    QObject receiver;
    // A 30-second timeout means that finishing within 5 s can only come from Cancel.
    TPingThread thread(QString(korvtest::kSilentAddress), 30000);
    int result = -1;
    QObject::connect(&thread, &TPingThread::pingResult, &receiver, [&](int r) { result = r; });
    QElapsedTimer timer;
    timer.start();
    thread.start();
    // The predicate never holds, so this just waits 200 ms while the ping is running.
    korvtest::waitUntil([] { return false; }, std::chrono::milliseconds(200)); // ping under way
    thread.Cancel();
    ASSERT_TRUE(thread.wait(5000));
    EXPECT_LT(timer.elapsed(), 5000);
    ASSERT_TRUE(korvtest::waitUntil([&] { return result != -1; }));
    // A cancelled ping reports NoAnswer.
    EXPECT_EQ(result, TPingThread::NoAnswer);

    // A pinger that was woken with nothing to cancel keeps pinging.
    TPing2k pinger(kShortTimeoutMs * 5);
    ASSERT_TRUE(pinger.Resolve("127.0.0.1"));
    // Wake is called with no ping running; the later Ping, given a predicate that returns false,
    // must still get its answer.
    pinger.Wake();
    if (pinger.isUsable()) {
        EXPECT_EQ(pinger.Ping([] { return false; }), TPing2k::Answered);
    }
}
