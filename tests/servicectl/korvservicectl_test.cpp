// The service manager's core: korvp started from its folder registers and
// removes the service; start and stop through systemctl report their result.

#include "servicectl/korvservicectl.h"
#include "tests/common/testutil.h"
#include "tests/servicectl/servicectlenv.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using korvtest::ServiceCtlEnv;
using korvtest::waitUntil;

namespace
{

// Installs and then uninstalls the service through korvp found in the folder set on ctl. Success
// is judged by polling installed() and the unit file, not only by startKorvp's return value.
TEST(ServiceCtl, InstallAndRemoveRunKorvpFromItsFolder)
{
    ServiceCtlEnv env;
    korv::TKORVServiceCtl ctl;
    ctl.setProgramFolder(QFileInfo(korvtest::binPath("korvp")).absolutePath());
    EXPECT_FALSE(ctl.installed());
    ASSERT_TRUE(ctl.startKorvp("-install"));
    ASSERT_TRUE(waitUntil([&] { return ctl.installed(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(QFile::exists(env.unitPath()));
    // korvp may still be running systemctl: wait for its last call.
    ASSERT_TRUE(waitUntil([&] { return env.calls().contains("enable"); }));

    ASSERT_TRUE(ctl.startKorvp("-uninstall"));
    ASSERT_TRUE(waitUntil([&] { return !ctl.installed(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(QFile::exists(env.unitPath()));
}

// A fresh temp folder holds no korvp, so startKorvp reports false for both verbs.
TEST(ServiceCtl, NothingStartsWithoutKorvpBesideIt)
{
    ServiceCtlEnv env;
    korv::TKORVServiceCtl ctl;
    ctl.setProgramFolder(korvtest::makeTempDir());
    EXPECT_FALSE(ctl.startKorvp("-install"));
    EXPECT_FALSE(ctl.startKorvp("-uninstall"));
}

TEST(ServiceCtl, StartAndStopReportWhatSystemctlSaid)
{
    // Each case gives a verb, optional environment overrides, and the expected outcome. For a
    // failure, error is the expected start of the message.
    struct Case {
        const char* verb;
        const char* fail;      // SYSTEMCTL_FAIL, or nullptr
        const char* systemctl; // replaces KORV_SYSTEMCTL, or nullptr
        bool ok;
        const char* error;
    };
    const Case cases[] = {
        {"start", nullptr, nullptr, true, ""},
        {"stop", nullptr, nullptr, true, ""},
        {"start", "start", nullptr, false,
         "systemctl start KORVService failed (exit code 1): Failed to start "
         "KORVService.service: Access denied"},
        {"stop", "stop", nullptr, false, "systemctl stop KORVService failed (exit code 1)"},
        {"start", nullptr, "/nonexistent/systemctl", false,
         "systemctl start KORVService: /nonexistent/systemctl could not be started"},
    };
    // Every case builds its own ServiceCtlEnv and controller, so calls() only shows what this
    // case's command ran.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.verb) + " " + (c.fail ? c.fail : "") +
                     (c.systemctl ? c.systemctl : ""));
        ServiceCtlEnv env;
        if (c.fail)
            qputenv("SYSTEMCTL_FAIL", c.fail);
        if (c.systemctl)
            qputenv("KORV_SYSTEMCTL", c.systemctl);
        korv::TKORVServiceCtl ctl;
        bool done = false;
        bool ok = false;
        QString verb;
        QString error;
        // The lambda captures the locals by reference. done turns true when commandFinished fires,
        // and the wait below depends on that.
        QObject::connect(&ctl, &korv::TKORVServiceCtl::commandFinished,
                         [&](const QString& v, bool o, const QString& e) {
                             done = true;
                             verb = v;
                             ok = o;
                             error = e;
                         });
        if (QByteArray(c.verb) == "start")
            ctl.startService();
        else
            ctl.stopService();
        ASSERT_TRUE(waitUntil([&] { return done; }));
        EXPECT_EQ(verb, c.verb);
        EXPECT_EQ(ok, c.ok);
        // A failure only checks the expected prefix, so extra text after it still passes. Success
        // needs an empty error.
        EXPECT_TRUE(c.ok ? error.isEmpty() : error.startsWith(c.error)) << error.toStdString();
        // When systemctl points at /nonexistent/systemctl, nothing runs, so calls() is only
        // checked for the default path. There, a start records exactly one line, "start
        // KORVService\n".
        if (!c.systemctl) {
            EXPECT_EQ(env.calls(), QByteArray(c.verb) + " KORVService\n");
        }
        // Once commandFinished has fired, the controller must no longer report itself busy.
        EXPECT_FALSE(ctl.busy());
    }
}

} // namespace
