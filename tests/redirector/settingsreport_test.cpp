/*
 * Runs TSettingsReport end to end and checks the text it produces. Each report is started with a
 * TReportInput and a set of three ports. Its lineAdded and textAdded output is gathered into one
 * list of lines until finished fires, and the joined text is then searched for the expected
 * sections. One run talks to a simulated console that answers both device dialogues, and one
 * points at ports where nothing listens, so both dialogues fail. A third check reads the
 * operating-system lines from a given os-release file, without starting a report.
 */
#include "redirector/settingsreport.h"

#include "redirector/processinglogger.h"
#include "tests/common/childprocess.h"
#include "tests/common/testutil.h"

#include <gtest/gtest.h>

using namespace korv;
using namespace korvtest;

namespace
{

// Holds everything the report emitted, kept one line per entry, plus whether finished has fired;
// the tests poll the flag through waitUntil.
struct Collected {
    QStringList lines;
    bool finished = false;
};

void collect(TSettingsReport& report, Collected& into)
{
    QObject::connect(&report, &TSettingsReport::lineAdded,
                     [&into](const QString& l) { into.lines << l; });
    QObject::connect(&report, &TSettingsReport::textAdded,
                     [&into](const QString& t) { into.lines << t.split('\n'); });
    QObject::connect(&report, &TSettingsReport::finished, [&into] { into.finished = true; });
}

TEST(SettingsReportTest, FullReportWithBothDeviceDialogues)
{
    ChildProcess console;
    console.start(binPath("devsim"), {"brantel-console"});
    const QString ready = console.waitLine("ready ");
    // The simulator's ready line must split into exactly two ports, and these become the first two
    // report ports.
    const QStringList ports = ready.split(' ');
    ASSERT_EQ(ports.size(), 2);

    const QString dir = makeTempDir();
    TProcessingLogger log(dir + "/Brantel_VSP.log", true);
    log.Log("a line for the tail", 0);
    TReportInput input;
    input.settings.ip = "127.0.0.1";
    input.settings.comName = "COM7";
    input.status = "Opened";
    input.lanRx = "42";
    input.log = &log;
    input.dataLogFile = dir + "/Brantel_VSP_data.log";

    TSettingsReport report;
    Collected got;
    collect(report, got);
    report.Start(input, {quint16(ports[0].toUInt()), quint16(ports[1].toUInt()), 5000});
    ASSERT_TRUE(waitUntil([&] { return got.finished; }, std::chrono::seconds(20)));
    const QString text = got.lines.join('\n');
    // The report opens with a banner line of 68 asterisks.
    EXPECT_EQ(got.lines.value(0), QString(68, '*'));
    EXPECT_TRUE(text.contains("Brantel VSP - version : 2.5.8"));
    EXPECT_TRUE(text.contains("Ethernet interface (command line: ip address show)"));
    EXPECT_TRUE(text.contains("127.0.0.1/8")); // the loopback of `ip address show`
    EXPECT_TRUE(
        text.contains("*                       Brantel VSP Settings                       *"));
    EXPECT_TRUE(text.contains("Serial name   : COM7"));
    EXPECT_TRUE(text.contains("Lan Rx        : 42"));
    EXPECT_TRUE(text.contains("Are You There  : [Yes]"));
    EXPECT_TRUE(text.contains("Status         : Successfully connected to TCP setup"));
    EXPECT_TRUE(text.contains("Press <Enter> to continue"));
    EXPECT_TRUE(text.contains("Reboot"));
    EXPECT_TRUE(text.contains("Devices        : 0"));
    EXPECT_TRUE(text.contains("Log file       : " + dir + "/Brantel_VSP.log"));
    EXPECT_TRUE(text.contains("a line for the tail"));
    // Exactly two of the console's output lines must contain "enter", one for each of the two
    // dialogues the report text shows.
    EXPECT_EQ(console.lines().filter("enter").size(), 2);
}

TEST(SettingsReportTest, UnreachableDevicePortsStillEndTheReport)
{
    TReportInput input;
    input.settings.ip = "127.0.0.1";
    TSettingsReport report;
    Collected got;
    collect(report, got);
    // freeTcpPort gives ports that nothing listens on, so both connections fail. The report must
    // still reach finished and record each failure in a Status line, instead of waiting forever.
    report.Start(input, {quint16(freeTcpPort()), quint16(freeTcpPort()), 5000});
    ASSERT_TRUE(waitUntil([&] { return got.finished; }, std::chrono::seconds(20)));
    const QString text = got.lines.join('\n');
    EXPECT_TRUE(
        text.contains("Status         : Error opening connection, Are You There can't send"));
    EXPECT_TRUE(text.contains("Status         : Error opening TCP setup"));
}

TEST(SettingsReportTest, OperatingSystemLinesComeFromOsReleaseAndUname)
{
    const QString file = makeTempDir() + "/os-release";
    writeFile(file, "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    // The first line is PRETTY_NAME without its quotes, and the second starts with "Linux ". A
    // missing file does not fail; it yields a fixed first line instead.
    const QStringList lines = OperatingSystemLines(file);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "Debian GNU/Linux 12 (bookworm)");
    EXPECT_TRUE(lines[1].startsWith("Linux "));
    EXPECT_EQ(OperatingSystemLines("/nonexistent")[0],
              "Undetected Linux distribution (no os-release)");
}

} // namespace
