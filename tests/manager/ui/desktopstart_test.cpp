// The desktop start-up: a first start on a KORV.INI without language and
// run mode (the choosers answered as a user would), and korvp as a child
// program ended by SIGTERM while a serial program holds a port.

#include "engine/lang/langmsgc.h"
#include "engine/store/inifile.h"
#include "manager/startup/startupsteps.h"
#include "manager/ui/desktoprun.h"
#include "manager/ui/korvc.h"
#include "manager/ui/lang/langwidgets.h"
#include "manager/ui/selbuildvspmodec.h"
#include "manager/ui/selrummodc.h"
#include "manager/ui/slanguagec.h"
#include "tests/common/bridgetestutil.h"
#include "tests/common/korvhome.h"
#include "tests/common/testpresenter.h"
#include "tests/common/testutil.h"

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QProcess>

#include <gtest/gtest.h>

using korvtest::waitUntil;

namespace
{

class DesktopStartTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(korvtest::makeKorvHome(m_korv, {"English.ini", "Chinese.ini"}));
    }
    void TearDown() override { korv::UnloadLanguage(); }

    QString iniPath() const { return m_korv.iniPath(); }

    korvtest::TTestPresenter m_boxes;
    korvtest::TKorvHome m_korv;
};

TEST_F(DesktopStartTest, FirstStartAsksLanguageAndModesAndBuildsTheDefaultPorts)
{
    // The shipped defaults: no language, no run mode, the default port sets.
    ASSERT_TRUE(QFile::copy(korvtest::binDir() + "/KORV.INI", iniPath()));
    QFile::setPermissions(iniPath(), QFile::ReadOwner | QFile::WriteOwner);
    ASSERT_FALSE(korvtest::readFile(iniPath()).contains("Global_Language="));
    // COM5 exists on the system already: its default line gets a free name.
    korvtest::writeFile(QDir(m_korv.ports).filePath("COM5"), "");

    QStringList shown;
    const korv::TDialogExec answer = [&](QDialog& dialog) {
        shown << dialog.metaObject()->className();
        if (auto* language = qobject_cast<korv::TSLanguageW*>(&dialog)) {
            const auto found = language->TntListBox1()->findItems("English", Qt::MatchExactly);
            if (found.isEmpty())
                return int(QDialog::Rejected);
            language->TntListBox1()->setCurrentItem(found.first());
            dialog.accept();
        } else if (auto* runMode = qobject_cast<korv::Tselrunmodew*>(&dialog)) {
            runMode->setSelDevtype(korv::dt_rts);
        } else if (auto* build = qobject_cast<korv::Tselbuildvspmodew*>(&dialog)) {
            build->UI_SelBuildvspmode()->setItemIndex(1); // the default ports
        }
        // The choosers are read however they are closed.
        return int(QDialog::Accepted);
    };
    korv::TStartupSteps steps;
    ASSERT_TRUE(korv::runDesktopSteps(steps, answer));
    EXPECT_EQ(shown,
              QStringList({"korv::TSLanguageW", "korv::Tselrunmodew", "korv::Tselbuildvspmodew"}));
    EXPECT_EQ(steps.runMode(), korv::rm_master);

    korv::TIniFile written(iniPath());
    EXPECT_EQ(written.readString("GlobalSet", "Global_Language"), "English.ini");
    EXPECT_EQ(written.readString("GlobalSet", "RunMode"), "Client");
    const QStringList keys = written.keys("VSP");
    EXPECT_EQ(keys, QStringList({"COM1", "COM6", "COM7", "COM8"}));
    EXPECT_EQ(written.readString("VSP", "COM1"), "192.168.192.100:4001;Active;Client");

    // The window builds them.
    korv::Tkorvw window({steps.ini(), steps.runMode(), steps.extDllName()});
    window.InitMainWindow();
    EXPECT_EQ(window.portList()->count(), 4);
    EXPECT_TRUE(window.CurrBuildIntf()->Exists("COM1"));
    EXPECT_TRUE(QFileInfo::exists(QDir(m_korv.ports).filePath("COM1")));
    // English texts from the language file.
    EXPECT_EQ(window.actNewVSP->text(), "New virtual port...");
}

TEST_F(DesktopStartTest, SigtermSavesTheListDeletesThePortsAndExitsZeroWithoutAsking)
{
    const int port = korvtest::freeTcpPort();
    korvtest::writeFile(iniPath(),
                        QStringLiteral("[GlobalSet]\nGlobal_Language=English.ini\nRunMode=Client\n"
                                       "[VSP]\nCOM5=127.0.0.1:%1;Active;Client\n")
                            .arg(port)
                            .toLatin1());
    QProcess korvp;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    korvp.setProcessEnvironment(env);
    korvp.setProcessChannelMode(QProcess::ForwardedChannels);
    korvp.start(korvtest::binPath("korvp"), {});
    ASSERT_TRUE(korvp.waitForStarted(5000));
    const QString link = QDir(m_korv.ports).filePath("COM5");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(link); }, std::chrono::seconds(20)));

    // A serial program holds the port: the desktop's exit question and its
    // refusal are for the user's own exit, not for a signal.
    korvtest::PortApp app(link);
    ASSERT_TRUE(app.isOpen());
    korvp.terminate();
    ASSERT_TRUE(korvp.waitForFinished(15000));
    EXPECT_EQ(korvp.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(korvp.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(link));
    EXPECT_TRUE(korvtest::readFile(iniPath()).contains(
        QStringLiteral("COM5=127.0.0.1:%1;Active;Client").arg(port).toLatin1()));
}

} // namespace
