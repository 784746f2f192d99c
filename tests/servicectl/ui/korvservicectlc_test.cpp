// The service manager window: the status line follows the unit file within a
// second, a failed start stays readable in it, and install without korvp
// beside the program says so.

#include "engine/lang/langmsgc.h"
#include "servicectl/ui/korvservicectlc.h"
#include "tests/common/testutil.h"
#include "tests/servicectl/servicectlenv.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

using korvtest::ServiceCtlEnv;
using korvtest::waitUntil;

namespace
{

// Loads the English language table before each test and unloads it after, so the window texts
// compared below come from that table.
class ServiceManWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A copy: the loader writes missing keys back into the file.
        const QString lang = korvtest::makeTempDir() + "/English.ini";
        korvtest::writeFile(
            lang, korvtest::readFile(QStringLiteral(KORV_SOURCE_DIR) + "/lang/English.ini"));
        // A fatal failure in SetUp keeps the test body from running when the language file cannot
        // be loaded.
        ASSERT_TRUE(korv::LoadLanguageFile(lang));
    }
    void TearDown() override { korv::UnloadLanguage(); }
};

TEST_F(ServiceManWindow, StatusLineFollowsTheUnitFileWithinASecond)
{
    // Built before the window, so the environment variables it sets are already in place when the
    // window starts.
    ServiceCtlEnv env;
    korv::TKORVServiceManW window;
    window.show();
    EXPECT_EQ(window.windowTitle(), "KORV Service Manager");
    EXPECT_EQ(window.Button1->text(), "Install KORV service");
    ASSERT_TRUE(
        waitUntil([&] { return window.statusText() == "The KORV service is not installed."; },
                  std::chrono::milliseconds(2500)));

    // Creating the unit file makes the window report the service as installed; the test writes
    // only a header line into it.
    korvtest::writeFile(env.unitPath(), "[Unit]\n");
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(waitUntil([&] { return window.statusText() == "The KORV service is installed."; },
                          std::chrono::milliseconds(2500)));
    // One poll period, with room for a loaded machine.
    EXPECT_LE(clock.elapsed(), 1500);

    ASSERT_TRUE(QFile::remove(env.unitPath()));
    EXPECT_TRUE(
        waitUntil([&] { return window.statusText() == "The KORV service is not installed."; },
                  std::chrono::milliseconds(2500)));
}

TEST_F(ServiceManWindow, AFailedStartStaysInTheStatusLineUntilTheNextPress)
{
    ServiceCtlEnv env;
    // The fake systemctl reads this on every run, so the window's start command is refused with
    // exit code 1.
    qputenv("SYSTEMCTL_FAIL", "start");
    korv::TKORVServiceManW window;
    window.show();
    bool done = false;
    QObject::connect(&window, &korv::TKORVServiceManW::serviceCommandDone, [&] { done = true; });
    // Button5 issues the start, as the recorded calls show.
    window.Button5->click();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    const QString failed = "Starting the service failed: systemctl start KORVService failed";
    EXPECT_TRUE(window.statusText().contains(failed)) << window.statusText().toStdString();
    // Several polls later it is still there.
    QElapsedTimer clock;
    clock.start();
    // The clock is the only condition here, so this just lets about 2.2 s pass.
    waitUntil([&] { return clock.elapsed() > 2200; }, std::chrono::seconds(3));
    EXPECT_TRUE(window.statusText().contains(failed));

    // Unset in this process, so the next systemctl run started by the window no longer refuses.
    qunsetenv("SYSTEMCTL_FAIL");
    done = false;
    // Button2 issues the stop; the new press replaces the failure message with the plain status
    // line.
    window.Button2->click();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(window.statusText(), "The KORV service is not installed.");
    EXPECT_EQ(env.calls(), "start KORVService\nstop KORVService\n");
}

TEST_F(ServiceManWindow, InstallWithoutKorvpBesideItSaysSo)
{
    ServiceCtlEnv env;
    korv::TKORVServiceManW window;
    // An empty folder, so the port manager program is not found beside this program.
    window.control().setProgramFolder(korvtest::makeTempDir());
    window.show();
    QString shown;
    // Queued before the click. The test relies on the click returning only after the box is
    // closed, so this callback runs inside the box's event loop, records its text and accepts it.
    QTimer::singleShot(0, [&] {
        waitUntil([&] { return QApplication::activeModalWidget() != nullptr; });
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    window.Button1->click();
    EXPECT_EQ(shown, "The port manager korvp was not found in the folder of this program.");
    // The refused install leaves no unit file behind.
    EXPECT_FALSE(QFile::exists(env.unitPath()));
}

} // namespace
