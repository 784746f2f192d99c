/*
 * Runs the exit tool against a temporary runtime folder and checks the close-request listener.
 * With no listener the tool prints its two-line banner and exits with 0. With a listener it posts
 * one request with both values zero and prints nothing. Other messages or titles leave the count
 * unchanged, and a stale file under the listener's name is replaced while a live listener keeps
 * its name.
 */
#include "terminator/terminator.h"

#include "redirector/closerequest.h"
#include "tests/common/testutil.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace korv;
using namespace korvtest;

namespace
{

// The exit tool finds the listener through XDG_RUNTIME_DIR, so each test points that variable at
// the folder its listener uses.
QProcessEnvironment runtimeEnv(const QString& dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", dir);
    return env;
}

TEST(TerminatorTest, PrintsItsTwoLinesWhenNoRedirectorRuns)
{
    QProcess exitTool;
    exitTool.setProcessEnvironment(runtimeEnv(makeTempDir()));
    exitTool.start(binPath("Brantel_VSP_exit"), {"ignored", "-x"});
    ASSERT_TRUE(exitTool.waitForFinished(10000));
    EXPECT_EQ(exitTool.exitCode(), 0);
    const QByteArray out = exitTool.readAllStandardOutput();
    EXPECT_TRUE(
        out.startsWith("This is command line tool version 1.1 for terminate Brantel_VSP, "));
    EXPECT_TRUE(out.endsWith("\r\nUsage: Brantel_VSP_exit.exe\r\n"));
    // Exactly two CRLF line ends: the banner line and the usage line.
    EXPECT_EQ(out.count("\r\n"), 2);
}

TEST(TerminatorTest, ClosesARunningListenerWithoutWaiting)
{
    const QString dir = makeTempDir();
    TCloseRequestListener listener(QString::fromLatin1(kRedirectorWindowTitle), dir);
    ASSERT_TRUE(listener.isListening());
    int requests = 0;
    QObject::connect(&listener, &TCloseRequestListener::closeRequested,
                     [&](quint32 w, quint32 l) { requests += w == 0 && l == 0; });

    QProcess exitTool;
    exitTool.setProcessEnvironment(runtimeEnv(dir));
    exitTool.start(binPath("Brantel_VSP_exit"));
    // The tool ends by itself while this side has not read anything yet.
    ASSERT_TRUE(exitTool.waitForFinished(10000));
    EXPECT_EQ(exitTool.exitCode(), 0);
    EXPECT_TRUE(exitTool.readAllStandardOutput().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return requests == 1; }));

    // Other messages and other titles do not close it.
    EXPECT_TRUE(PostCloseRequest(dir, kRedirectorWindowTitle, 1625));
    // False: nothing listens under that title in dir.
    EXPECT_FALSE(PostCloseRequest(dir, "Brantel Virtual Serial Port 2.5.7"));
    // A predicate that never holds makes this a plain 100 ms wait, giving any wrongly counted
    // request time to arrive.
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(requests, 1);
}

TEST(TerminatorTest, AStaleSocketIsReplacedAndALiveOneKept)
{
    const QString dir = makeTempDir();
    const QString title = QString::fromLatin1(kRedirectorWindowTitle);
    // A plain file sits where the listener's socket would go.
    writeFile(dir + "/" + title, "stale"); // left by a crashed run
    auto first = std::make_unique<TCloseRequestListener>(title, dir);
    EXPECT_TRUE(first->isListening());
    // A second listener with the same title and folder fails while the first one is alive.
    TCloseRequestListener second(title, dir);
    EXPECT_FALSE(second.isListening()); // the first instance keeps it
    bool closed = false;
    QObject::connect(first.get(), &TCloseRequestListener::closeRequested, [&] { closed = true; });
    EXPECT_TRUE(PostCloseRequest(dir));
    EXPECT_TRUE(waitUntil([&] { return closed; }));
}

} // namespace
