// The korvservicectrlp program: the shared global start-up runs before the
// window (RunMode written on a first start), and its screenshot tour saves
// the window before and after a start that systemctl refuses.

#include "tests/common/testutil.h"
#include "tests/servicectl/servicectlenv.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

namespace
{

TEST(KorvServiceCtrlP, RunsTheGlobalStepsThenTheWindowAndItsTour)
{
    korvtest::ServiceCtlEnv env;
    qputenv("SYSTEMCTL_FAIL", "start");
    const QString home = qEnvironmentVariable("KORV_HOME");
    korvtest::writeFile(home + "/KORV.INI", "[GlobalSet]\nGlobal_Language=English.ini\n");
    const QString shots = korvtest::makeTempDir();
    QProcess p;
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    penv.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(penv);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(korvtest::binPath("korvservicectrlp"), {"--screenshot", shots});
    ASSERT_TRUE(p.waitForFinished(40000));
    EXPECT_EQ(p.exitCode(), 0);
    QSettings ini(home + "/KORV.INI", QSettings::IniFormat);
    EXPECT_EQ(ini.value("GlobalSet/RunMode").toString(), "Client");
    for (const char* name :
         {"korvservicectrlp_English.png", "korvservicectrlp_English_start.png"}) {
        const QImage image(QDir(shots).filePath(name));
        EXPECT_FALSE(image.isNull()) << name;
        EXPECT_GT(image.width(), 300) << name;
    }
    EXPECT_EQ(env.calls(), "start KORVService\n");
}

} // namespace
