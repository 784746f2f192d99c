/*
 * Checks how priority settings map to process classes, thread priorities and nice values, then
 * applies priorities for real and reads them back with getpriority. The mapping tests run each
 * table in both directions and pin the fallbacks for out-of-range input. The runtime tests depend
 * on Linux nice values being per thread, so getpriority with 0 reads the calling thread's value.
 * Tests that lower the whole process or drop privileges run in a forked child, so the test process
 * keeps its own priority and user, and the child reports back only through its exit status and a
 * stderr pipe.
 */
#include "engine/threads/priority.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace korv;

TEST(Priority, ProcessClassMapBothWays)
{
    // Each pair is a setting index and the class value it maps to; the loop also requires the
    // reverse lookup to return the same index.
    const std::pair<int, int> table[] = {{0, 32},  {1, 16384}, {2, 32768},
                                         {3, 128}, {4, 64},    {5, 256}};
    for (const auto& [setting, cls] : table) {
        EXPECT_EQ(processPriorityClass(setting), cls) << setting;
        EXPECT_EQ(processPrioritySetting(cls), setting) << cls;
    }
    // Settings outside 0..5 fall back to pc_normal, while an unknown class maps back to setting 0.
    EXPECT_EQ(processPriorityClass(6), pc_normal);
    EXPECT_EQ(processPriorityClass(-1), pc_normal);
    EXPECT_EQ(processPrioritySetting(12345), 0);
    // The nice value each class runs at.
    const std::pair<int, int> nice[] = {{pc_idle, 19},  {pc_belownormal, 5},
                                        {pc_normal, 0}, {pc_abovenormal, -5},
                                        {pc_high, -10}, {pc_realtime, -20}};
    for (const auto& [cls, value] : nice)
        EXPECT_EQ(niceForPriorityClass(cls), value) << cls;
}

TEST(Priority, ThreadPriorityMapBothWays)
{
    const std::pair<int, TThreadPriority> table[] = {
        {0, tpNormal}, {1, tpHigher}, {2, tpHighest}, {3, tpTimeCritical}, {4, tpLower}};
    for (const auto& [setting, tp] : table) {
        EXPECT_EQ(threadPriorityFromSetting(setting), tp) << setting;
        EXPECT_EQ(threadPrioritySetting(tp), setting) << setting;
    }
    // Settings outside 0..4 give tpNormal; tpIdle and tpLowest have no setting of their own and
    // also report 0.
    EXPECT_EQ(threadPriorityFromSetting(5), tpNormal);
    EXPECT_EQ(threadPriorityFromSetting(-3), tpNormal);
    EXPECT_EQ(threadPrioritySetting(tpIdle), 0);
    EXPECT_EQ(threadPrioritySetting(tpLowest), 0);
}

TEST(Priority, LowerThreadPriorityChangesOnlyThatThread)
{
    const int mainNice = getpriority(PRIO_PROCESS, 0);
    // Starts outside the nice range, so a worker that never writes it fails the comparison.
    int threadNice = 1000;
    bool applied = false;
    std::thread worker([&] {
        applied = applyThreadPriority(tpLower);
        threadNice = getpriority(PRIO_PROCESS, 0);
    });
    worker.join();
    ASSERT_TRUE(applied);
    // "Lower" runs five steps nicer than the process.
    EXPECT_EQ(threadNice, std::min(mainNice + 5, 19));
    // The main thread's own value must be untouched.
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), mainNice);
}

TEST(Priority, BelowNormalProcessPriorityReachesRunningThreads)
{
    ASSERT_TRUE(applyProcessPriority(0)); // normal: nothing to do
    // Runs in a child so the test process keeps its priority.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int threadNice = -100;
        std::atomic<bool> go{false};
        // The thread already exists and spins until go, so it reads its value after
        // applyProcessPriority(1) has run; this proves the change reaches a running thread, not
        // only new ones.
        std::thread other([&] {
            while (!go)
                std::this_thread::yield();
            threadNice = getpriority(PRIO_PROCESS, 0);
        });
        const bool ok = applyProcessPriority(1);
        go = true;
        other.join();
        // Setting 1 is pc_belownormal, which runs at nice 5 per the first test.
        const int want = 5; // below normal
        // _exit skips gtest's handlers and static destructors in the child; the exit code carries
        // the result.
        _exit(ok && getpriority(PRIO_PROCESS, 0) == want && threadNice == want ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Priority, RefusedRaiseIsReportedWithoutPrivileges)
{
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child's stderr goes into the pipe, so the parent can check what the apply calls
        // wrote.
        dup2(out[1], 2);
        close(out[0]);
        // Raising the priority needs CAP_SYS_NICE, which an ordinary user lacks.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        // Setting 3 is pc_abovenormal, nice -5, so it needs a raise.
        const bool processRaised = applyProcessPriority(3);
        const bool threadRaised = applyThreadPriority(tpHighest);
        _exit(!processRaised && !threadRaised ? 0 : 1);
    }
    // The parent closes its write end so the read loop sees end of file once the child exits.
    close(out[1]);
    std::string err;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        err.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << err;
    // The refusal must be reported on stderr, not only through the false results.
    EXPECT_NE(err.find("msg_setppfalse"), std::string::npos) << err;
}
