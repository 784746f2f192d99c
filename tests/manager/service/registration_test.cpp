// korvp -install / -uninstall / -silent against a temporary unit folder and a
// recording systemctl, and the desktop start's checks.

#include "tests/common/testutil.h"
#include "tests/manager/service/servicehost.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

using korvtest::RunResult;
using korvtest::ServiceHost;

namespace
{

// The resolved absolute path of the built korvp, in file system encoding, as ExecStart must name
// it.
QByteArray korvpPath()
{
    return QFile::encodeName(QFileInfo(korvtest::binPath("korvp")).canonicalFilePath());
}

TEST(ServiceRegistration, InstallWritesTheUnitReloadsAndEnablesInAnySpelling)
{
    // Each spelling gets a fresh host, so calls() holds only that run's systemctl calls, with the
    // reload before the enable.
    for (const char* spelling : {"-install", "/INSTALL", "-Install"}) {
        SCOPED_TRACE(spelling);
        ServiceHost host;
        const RunResult r = host.run({spelling});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        EXPECT_TRUE(r.err.contains("Service installed successfully")) << r.err.constData();
        EXPECT_EQ(host.calls(), "daemon-reload\nenable KORVService.service\n");
        const QByteArray unit = host.unit();
        EXPECT_TRUE(unit.contains("\nExecStart=\"" + korvpPath() + "\" --service\n"))
            << unit.constData();
        EXPECT_TRUE(unit.contains("\nType=notify\n"));
        EXPECT_TRUE(unit.contains("\nRestart=on-failure\n"));
        EXPECT_TRUE(unit.contains("\nWantedBy=multi-user.target\n"));
        // The service reads the KORV.INI of the user who installed it.
        EXPECT_TRUE(unit.contains("Environment=\"KORV_HOME=" + QFile::encodeName(host.home())))
            << unit.constData();
    }
}

// -silent keeps both streams empty on success; the same host accumulates calls, so the uninstall's
// disable and reload follow the install's two lines.
TEST(ServiceRegistration, SilentShowsNothingOnSuccessAndUninstallDisablesAndRemoves)
{
    ServiceHost host;
    RunResult r = host.run({"-install", "-silent"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    ASSERT_TRUE(QFile::exists(host.unitPath()));

    r = host.run({"/uninstall", "/SILENT"});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(QFile::exists(host.unitPath()));
    EXPECT_EQ(host.calls(), "daemon-reload\nenable KORVService.service\n"
                            "disable KORVService.service\ndaemon-reload\n");

    host.run({"-install", "-silent"});
    r = host.run({"-UNINSTALL"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains("Service uninstalled successfully")) << r.err.constData();
}

TEST(ServiceRegistration, FailuresAreReportedEvenWhenSilentAndLeaveNothingBehind)
{
    // error is a substring stderr must hold; installedAfter says whether the unit file must exist
    // once korvp has ended.
    struct Case {
        const char* name;
        QStringList args;
        const char* failVerb; // systemctl verb that fails, or nullptr
        bool installedBefore;
        QByteArray error;
        bool installedAfter;
    };
    // Every case must exit 1 even with -silent; a refused enable leaves no unit behind, and a
    // failed uninstall leaves the unit unchanged.
    const Case cases[] = {
        {"enable refused",
         {"-install", "-silent"},
         "enable",
         false,
         "Service \"KORVService\" failed to install with error: \"systemctl enable "
         "KORVService.service failed (exit code 1): Failed to enable unit: Access denied\"",
         false},
        {"reload refused",
         {"-install"},
         "daemon-reload",
         false,
         "Service \"KORVService\" failed to install with error: \"systemctl daemon-reload failed",
         false},
        {"second install",
         {"-install"},
         nullptr,
         true,
         "Service \"KORVService\" failed to install with error: \"the service is already "
         "installed",
         true},
        {"not installed",
         {"-uninstall", "-silent"},
         nullptr,
         false,
         "Service \"KORVService\" failed to uninstall with error: \"the service is not "
         "installed",
         false},
        {"disable refused",
         {"-uninstall"},
         "disable",
         true,
         "Service \"KORVService\" failed to uninstall with error: \"systemctl disable "
         "KORVService.service failed (exit code 1)",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceHost host;
        if (c.installedBefore) {
            ASSERT_EQ(host.run({"-install", "-silent"}).exitCode, 0);
        }
        // Snapshot taken before the failing run so a surviving unit can be compared byte for byte.
        const QByteArray unitBefore = host.unit();
        // Set after the preparatory install so that install itself succeeds.
        if (c.failVerb)
            host.env().insert("SYSTEMCTL_FAIL", c.failVerb);
        const RunResult r = host.run(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(c.error)) << r.err.constData();
        EXPECT_FALSE(r.err.contains("successfully"));
        EXPECT_EQ(QFile::exists(host.unitPath()), c.installedAfter);
        if (c.installedAfter) {
            EXPECT_EQ(host.unit(), unitBefore);
        }
    }
}

// An empty KORV.INI must come out of an install holding the defaults English.ini and Client.
TEST(ServiceRegistration, GlobalStepsRunFirstSoAnEmptyIniGetsItsDefaults)
{
    ServiceHost host;
    host.writeIni("");
    const RunResult r = host.run({"-install"});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    QSettings ini(QDir(host.home()).filePath("KORV.INI"), QSettings::IniFormat);
    EXPECT_EQ(ini.value("GlobalSet/Global_Language").toString(), "English.ini");
    EXPECT_EQ(ini.value("GlobalSet/RunMode").toString(), "Client");
}

// A backslash spelling is not taken as a registration switch: korvp goes the service start's way,
// fails outside the service manager, and writes no unit and calls no systemctl.
TEST(ServiceRegistration, BackslashTakesTheServicePathButDoesNotRegister)
{
    ServiceHost host;
    const RunResult r = host.run({"\\install"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("not started by the service manager")) << r.err.constData();
    EXPECT_FALSE(QFile::exists(host.unitPath()));
    EXPECT_EQ(host.calls(), "");
}

// Without the folder override and in user scope, the unit goes under
// $XDG_CONFIG_HOME/systemd/user, is wanted by default.target, and every systemctl call carries
// --user.
TEST(ServiceRegistration, UserScopeUsesTheUsersOwnInstance)
{
    ServiceHost host;
    const QString config = korvtest::makeTempDir();
    host.env().remove("KORV_SYSTEMD_DIR");
    host.env().insert("KORV_SYSTEMD_SCOPE", "user");
    host.env().insert("XDG_CONFIG_HOME", config);
    const RunResult r = host.run({"-install", "-silent"});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    const QByteArray unit = korvtest::readFile(config + "/systemd/user/KORVService.service");
    EXPECT_TRUE(unit.contains("\nWantedBy=default.target\n")) << unit.constData();
    EXPECT_EQ(host.calls(), "--user daemon-reload\n--user enable KORVService.service\n");
    EXPECT_EQ(host.run({"-uninstall", "-silent"}).exitCode, 0);
    EXPECT_FALSE(QFile::exists(config + "/systemd/user/KORVService.service"));
}

// Verification must exit 0 and print nothing, so warnings fail the test too.
TEST(ServiceRegistration, WrittenUnitPassesSystemdAnalyzeVerify)
{
    const QString analyze = QStandardPaths::findExecutable("systemd-analyze");
    if (analyze.isEmpty())
        GTEST_SKIP() << "systemd-analyze is not installed (package systemd); unit not verified";
    ServiceHost host;
    // A folder name that needs quoting and escaping in a unit.
    const QString home = korvtest::makeTempDir() + "/my korv 100%";
    ASSERT_TRUE(QDir().mkpath(home));
    host.env().insert("KORV_HOME", home);
    ASSERT_EQ(host.run({"-install", "-silent"}).exitCode, 0);
    QProcess verify;
    verify.start(analyze, {"verify", host.unitPath()});
    ASSERT_TRUE(verify.waitForFinished(30000));
    const QByteArray out = verify.readAllStandardOutput() + verify.readAllStandardError();
    EXPECT_EQ(verify.exitCode(), 0) << out.constData();
    EXPECT_EQ(out, "") << out.constData();
    // For example, a home ending ".../my korv 100%" must appear as ".../my korv 100%%/": the
    // percent doubled and a slash appended.
    EXPECT_TRUE(host.unit().contains("Environment=\"KORV_HOME=" + QFile::encodeName(home) + "%/"))
        << host.unit().constData();
}

// Both desktop starts, with no arguments and with --headless, end with exit 1 and point to korvp
// -uninstall; COM5's link never appears, so no port is built.
TEST(DesktopStart, EndsWithAReasonWhileTheServiceIsInstalled)
{
    ServiceHost host;
    host.writeIni("[GlobalSet]\nGlobal_Language=English.ini\nRunMode=Client\nendevscan=0\n"
                  "AutoStartWithWindows=0\n[VSP]\nCOM5=127.0.0.1:9;Active;Client\n");
    ASSERT_EQ(host.run({"-install", "-silent"}).exitCode, 0);
    for (const QStringList& args : {QStringList{}, QStringList{"--headless"}}) {
        const RunResult r = host.run(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains("the service \"KORVService\" is installed"))
            << r.err.constData();
        EXPECT_TRUE(r.err.contains("korvp -uninstall"));
        EXPECT_FALSE(QFile::exists(host.link("COM5")));
    }
}

// The enablement link points at a unit file that does not exist; a headless start must remove it
// and call daemon-reload exactly once.
TEST(DesktopStart, RemovesAnEnablementLeftByAUnitThatIsGone)
{
    ServiceHost host;
    const QString wants = host.unitDir() + "/multi-user.target.wants";
    ASSERT_TRUE(QDir().mkpath(wants));
    ASSERT_TRUE(QFile::link(host.unitPath(), wants + "/KORVService.service"));
    QProcess korvp;
    korvp.setProcessEnvironment(host.env());
    korvp.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    korvp.start(korvtest::binPath("korvp"), {"--headless"});
    // The wait ends when korvp reports it is running or when it exits.
    ASSERT_TRUE(korvtest::waitUntil([&] {
        return korvp.readAllStandardOutput().contains("running:") ||
               korvp.state() == QProcess::NotRunning;
    }));
    // SIGTERM is the normal stop here, so korvp must still exit with code 0.
    korvp.terminate();
    ASSERT_TRUE(korvp.waitForFinished(15000));
    EXPECT_EQ(korvp.exitCode(), 0);
    EXPECT_FALSE(QFileInfo(wants + "/KORVService.service").isSymLink());
    EXPECT_EQ(host.calls(), "daemon-reload\n");
}

} // namespace
