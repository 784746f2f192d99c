/*
 * Tests the settings layer: command-line switches applied onto form defaults, loading and saving
 * through a QSettings INI store, where the log files go, the single-instance marker and the
 * network check. Command-line cases compare the parsed result with form defaults changed by each
 * case's expect function, and a loader callback records whether "-R" pulled in stored values. The
 * store tests write a file, read it back and compare whole settings objects with operator==, so
 * every field takes part.
 */
#include "redirector/redirectorsettings.h"

#include "redirector/closerequest.h"
#include "redirector/programfiles.h"
#include "tests/common/sandbox.h"
#include "tests/common/testutil.h"

#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace korv;
using namespace korvtest;

namespace
{

// Built from the plain constructor (table defaults), not formDefaults, with three fields changed,
// so a case that loads stored settings differs visibly from one that does not.
TRedirectorSettings stored()
{
    TRedirectorSettings s; // table defaults
    s.ip = QStringLiteral("10.231.0.7");
    s.comName = QStringLiteral("COM9");
    s.loopback = true;
    return s;
}

// result is 0 on success, otherwise the 1-based position of the first bad argument; expect edits a
// copy of form defaults into the wanted outcome.
struct CommandLineCase {
    QStringList args;
    int result;
    std::function<void(TRedirectorSettings&)> expect; // applied to form defaults
};

TEST(ParseCommandLineTest, EverySwitchAndEveryErrorPosition)
{
    using S = TRedirectorSettings;
    // Error cases also check partial application: for {"-c3", "-H1", "-W", "-P1"} the result is 3
    // because "-W" has no value, "-c3" and "-H1" are already applied and "-P1" never is.
    const CommandLineCase cases[] = {
        {{"-i10.0.0.5:4001", "-c7", "-S1"},
         0,
         [](S& s) {
             s.ip = "10.0.0.5";
             s.port = "4001";
             s.comName = "COM7";
             s.serverMode = true;
         }},
        {{"-i127.0.0.1"}, 0, [](S& s) { s.ip = "127.0.0.1"; }},
        {{"-s4002"}, 0, [](S& s) { s.serverPort = "4002"; }},
        {{"-F1", "-H1", "-L1", "-P1", "-W1", "-X1"},
         0,
         [](S& s) {
             s.pingFail = s.startupHide = s.logEnabled = true;
             s.startupCreate = s.pingToKeep = s.standardRfc2217 = true;
         }},
        {{"-F1", "-F0", "-L10"}, 0, [](S& s) { s.logEnabled = true; }}, // first char counts
        {{"-N1"}, 0, [](S& s) { s.setNvtEnabled(true); }},
        {{"-N1", "-N0"}, 0, [](S&) {}},
        {{"-N1", "-Nf", "-Nk", "-Np"}, 0, [](S& s) { s.setNvtEnabled(true); }},
        {{"-R", "-L0"},
         0,
         [](S& s) {
             // "-R" replaces the whole settings object with the loaded values, and later switches
             // such as "-L0" still apply on top.
             s = stored();
             s.logEnabled = false;
         }},
        // errors: position of the first bad parameter, earlier ones applied
        {{"-L0", "-R"}, 2, [](S&) {}},
        {{"-Nf"}, 1, [](S&) {}},
        {{"-N1", "-Nx"}, 2, [](S& s) { s.setNvtEnabled(true); }},
        {{"-S1", "x"}, 2, [](S& s) { s.serverMode = true; }},
        {{"-Q1"}, 1, [](S&) {}},
        {{"-f1"}, 1, [](S&) {}}, // case-sensitive
        {{"-L"}, 1, [](S&) {}},
        {{"-L2"}, 1, [](S&) {}},
        {{"-c"}, 1, [](S&) {}},
        {{"-i"}, 1, [](S&) {}},
        {{"-s"}, 1, [](S&) {}},
        {{"-"}, 1, [](S&) {}},
        {{""}, 1, [](S&) {}},
        {{"-Rx"}, 1, [](S&) {}},
        {{"-c3", "-H1", "-W", "-P1"},
         3,
         [](S& s) {
             s.comName = "COM3";
             s.startupHide = true;
         }},
    };
    for (const CommandLineCase& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // Both sides start from form defaults, so the comparison below sees only what the switches
        // changed.
        TRedirectorSettings got = TRedirectorSettings::formDefaults();
        TRedirectorSettings want = TRedirectorSettings::formDefaults();
        c.expect(want);
        bool loaded = false;
        EXPECT_EQ(ParseCommandLine(c.args, got,
                                   [&](TRedirectorSettings& s) {
                                       loaded = true;
                                       s = stored();
                                   }),
                  c.result);
        EXPECT_TRUE(got == want);
        // The loader must run exactly when "-R" is the first argument; in {"-L0", "-R"} it comes
        // second and is reported as an error without loading.
        EXPECT_EQ(loaded, c.args.value(0) == "-R");
    }
    EXPECT_EQ(CommandLineErrorText(2), "Error in command line parameter (2)");
}

TEST(RedirectorSettingsTest, EmptyStoreGivesTableDefaultsAndValuesRoundTrip)
{
    const QString file = makeTempDir() + "/VSP.conf";
    {
        QSettings store(file, QSettings::IniFormat);
        TRedirectorSettings s;
        LoadSettings(store, s);
        // A store with no keys must give the same values as a default-constructed object, field by
        // field.
        EXPECT_TRUE(s == TRedirectorSettings{});
        EXPECT_EQ(s.ip, "192.168.1.1");
        EXPECT_EQ(s.port, "23");
        EXPECT_EQ(s.comName, "COM5");
        EXPECT_TRUE(s.showLicense);
    }
    TRedirectorSettings changed;
    changed.ip = "10.231.0.2";
    changed.comName = "COM12";
    changed.setNvtEnabled(false);
    changed.nvtFilter = true; // stored after "NVT Enabled": it wins
    changed.autoRenew = true;
    changed.standardRfc2217 = true;
    changed.tea[2] = "0000ABCD";
    changed.showLicense = false;
    {
        QSettings store(file, QSettings::IniFormat);
        ASSERT_TRUE(SaveSettings(store, changed));
    }
    QSettings store(file, QSettings::IniFormat);
    EXPECT_EQ(store.value("Version").toString(), "2.5.8");
    EXPECT_EQ(store.value("COM name").toString(), "COM12");
    TRedirectorSettings back;
    LoadSettings(store, back);
    EXPECT_TRUE(back == changed);
}

TEST(RedirectorSettingsTest, RegistryStyleNumbersReadAsBooleans)
{
    const QString file = makeTempDir() + "/VSP.conf";
    // The INI format writes spaces in key names as %20, so these keys match "Server mode" and "NVT
    // Enabled"; the values 1 and 0 must read as true and false.
    writeFile(file, "[General]\nLoopback=1\nServer%20mode=0\nNVT%20Enabled=0\n");
    QSettings store(file, QSettings::IniFormat);
    TRedirectorSettings s;
    LoadSettings(store, s);
    EXPECT_TRUE(s.loopback);
    EXPECT_FALSE(s.serverMode);
    EXPECT_FALSE(s.nvtFilter); // switched off by "NVT Enabled"
}

TEST(ProgramFilesTest, LogsGoBesideAWritableProgramElseToTheStateFolder)
{
    const QString dir = makeTempDir();
    EXPECT_EQ(ProcessingLogPath(dir + "/Brantel_VSP"), dir + "/Brantel_VSP.log");
    EXPECT_EQ(DataLogPath(dir + "/Brantel_VSP"), dir + "/Brantel_VSP_data.log");
    // Root can write into a 0555 directory, so the fallback below could not be reached.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write anywhere";
    const QString state = makeTempDir();
    qputenv("XDG_STATE_HOME", state.toLocal8Bit());
    const QString locked = makeTempDir();
    ::chmod(locked.toLocal8Bit().constData(), 0555);
    EXPECT_EQ(ProcessingLogPath(locked + "/Brantel_VSP"), state + "/Brantel_VSP/Brantel_VSP.log");
    EXPECT_TRUE(QFile::exists(state + "/Brantel_VSP"));
}

TEST(SingleInstanceTest, SecondMarkerSeesTheFirstUntilItEnds)
{
    const QString dir = makeTempDir();
    // Held in a unique_ptr so it can be ended before third is made.
    auto first = std::make_unique<TSingleInstance>(dir);
    EXPECT_FALSE(first->alreadyExisted());
    {
        TSingleInstance second(dir);
        EXPECT_TRUE(second.alreadyExisted());
    }
    // Once first is gone no marker remains, so third reports no earlier instance.
    first.reset();
    TSingleInstance third(dir);
    EXPECT_FALSE(third.alreadyExisted());
}

} // namespace

namespace
{

TEST(ProgramFilesTest, NetworkMeansAnIpv4InterfaceBesideLoopback)
{
    REQUIRE_TEST_NETWORK(); // the sandbox has 10.231.0.1 beside lo
    EXPECT_TRUE(HasIpv4Network());
}

} // namespace
