/*
 * Tests the message helpers. Without message boxes, errors, infos and yes/no questions go to
 * standard error as "caption: text", with captions passed through a replaceable lookup. Raising
 * calls throw a TKorvError that carries the text, and they write to standard error only when
 * running as a service. Worker threads take the same path. With an installed presenter, boxes from
 * a worker are queued and then shown on the main thread when it processes events.
 */
#include "engine/common/showmsgc.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

#include <thread>

using namespace korv;

class ShowMsgTest : public ::testing::Test
{
protected:
    // Resetting the lookup stops captions installed by one test from changing the expected
    // standard error text of the next test.
    void TearDown() override { setMessageTextLookup({}); }
};

TEST_F(ShowMsgTest, HeadlessMessagesGoToStandardErrorWithLookedUpCaptions)
{
    ASSERT_FALSE(messageBoxesAvailable()); // offscreen test platform
    EXPECT_EQ(messageText("fmt_error_title"), "fmt_error_title");

    testing::internal::CaptureStderr();
    ShowError("port COM5 failed", "TMasterTransClass");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fmt_error_title: port COM5 failed\n");

    // The error title becomes "Error" and every other key becomes "Note", so "Note: done" shows
    // that the info caption uses a different key.
    setMessageTextLookup([](const QString& key) {
        return key == "fmt_error_title" ? QString("Error") : QString("Note");
    });
    testing::internal::CaptureStderr();
    ShowError("bad");
    ShowInfo("done");
    // Headless, a question returns its default: with no default it answers No, with true it
    // answers Yes, and each answer is printed after "->".
    EXPECT_FALSE(AskYesNo("Delete COM5?"));
    EXPECT_TRUE(AskYesNo("Keep COM5?", {}, true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: bad\nNote: done\nDelete COM5? -> No\nKeep COM5? -> Yes\n");
}

TEST_F(ShowMsgTest, RaiseThrowsTheTextAndLogsOnlyAsService)
{
    // Both runs must throw, but only the service run may write to standard error, which the check
    // compares with !service.
    for (bool service : {false, true}) {
        setRunningAsService(service);
        testing::internal::CaptureStderr();
        try {
            ShowError("vspisusedcantdel", "TBaseBuildIntf_LV", true);
            ADD_FAILURE() << "no exception";
        } catch (const TKorvError& e) {
            EXPECT_EQ(e.text(), "vspisusedcantdel");
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.empty(), !service) << err;
    }
    // Service mode is global, so it is switched off again for the tests that follow.
    setRunningAsService(false);
}

TEST_F(ShowMsgTest, WorkerThreadsUseTheSamePath)
{
    testing::internal::CaptureStderr();
    std::thread worker([] { ShowError("from worker"); });
    worker.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fmt_error_title: from worker\n");
}

// A worker asking for a box while the main thread joins it must not hang:
// the box comes later, on the main thread.
TEST_F(ShowMsgTest, WorkerBoxesNeverBlockAndAreShownOnTheMainThread)
{
    struct TRecorder : TMsgPresenter {
        void showError(const QString&, const QString& text) override { record("error " + text); }
        void showInfo(const QString&, const QString& text) override { record("info " + text); }
        bool askYesNo(const QString&, const QString&) override { return false; }
        void record(const QString& text)
        {
            shown << text;
            onMainThread = onMainThread && QThread::currentThread() == qApp->thread();
        }
        QStringList shown;
        bool onMainThread = true;
    } recorder;
    setMessagesHeadless(false);
    installMessagePresenter(&recorder);
    testing::internal::CaptureStderr();
    std::thread worker([] {
        ShowInfo("SetKeepAlive error");
        ShowError("from worker");
    });
    worker.join(); // would hang if the worker waited for the boxes
    EXPECT_TRUE(recorder.shown.isEmpty());
    QCoreApplication::processEvents();
    // Ending the capture discards whatever the calls printed; only the presenter's record is
    // checked.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(recorder.shown, QStringList({"info SetKeepAlive error", "error from worker"}));
    EXPECT_TRUE(recorder.onMainThread);
    // Removing the presenter keeps later messages from reaching this local object after it goes
    // out of scope.
    installMessagePresenter(nullptr);
}
