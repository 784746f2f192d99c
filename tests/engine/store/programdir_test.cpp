#include "engine/store/programdir.h"

#include "tests/common/testutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using korv::resolveProgramDirectory;
using korv::TProgramDirInputs;

namespace
{

QString makeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
    return path;
}

TEST(ProgramDirectory, Rules)
{
    const QString root = korvtest::makeTempDir();
    const QString exe = root + "/portable";
    QDir().mkpath(exe);
    const QString defaults = root + "/share";
    makeFile(defaults + "/KORV.INI", "[defvalue]\nNew_DefPort=6020\n");
    QFile::setPermissions(defaults + "/KORV.INI", QFileDevice::ReadOwner);

    TProgramDirInputs in;
    in.exeDir = exe;
    in.home = root + "/home";
    in.defaultDirs = {root + "/nothing-here", defaults};

    // $KORV_HOME wins and is created.
    in.korvHome = root + "/explicit";
    EXPECT_EQ(resolveProgramDirectory(in), root + "/explicit/");
    EXPECT_TRUE(QFileInfo(root + "/explicit").isDir());

    // A writable program folder is a portable install.
    in.korvHome.clear();
    EXPECT_EQ(resolveProgramDirectory(in), exe + "/");

    // An installed program never writes beside itself: the per-user folder
    // under $HOME/.config, seeded from the installed defaults.
    in.exeDir = "/usr/bin";
    const QString user = root + "/home/.config/korv/";
    EXPECT_EQ(resolveProgramDirectory(in), user);
    QFile seeded(user + "KORV.INI");
    ASSERT_TRUE(seeded.open(QIODevice::ReadOnly));
    EXPECT_EQ(seeded.readAll(), QByteArray("[defvalue]\nNew_DefPort=6020\n"));
    EXPECT_TRUE(QFileInfo(seeded).permissions() & QFileDevice::WriteOwner);

    // A seeded file the user changed is never replaced.
    makeFile(user + "KORV.INI", "[mine]\n");
    EXPECT_EQ(resolveProgramDirectory(in), user);
    QFile mine(user + "KORV.INI");
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
    EXPECT_EQ(mine.readAll(), QByteArray("[mine]\n"));

    // $XDG_CONFIG_HOME when set (a relative one is ignored, as XDG says).
    in.xdgConfigHome = root + "/xdg";
    EXPECT_EQ(resolveProgramDirectory(in), root + "/xdg/korv/");
    EXPECT_TRUE(QFileInfo(root + "/xdg/korv/KORV.INI").isFile());
    in.xdgConfigHome = "relative/xdg";
    EXPECT_EQ(resolveProgramDirectory(in), user);

    // Nothing to go by.
    in.xdgConfigHome.clear();
    in.home.clear();
    EXPECT_EQ(resolveProgramDirectory(in), QString());
}

TEST(ProgramDirectory, FollowsTheEnvironment)
{
    const QString home = korvtest::makeTempDir() + "/korvhome";
    qputenv("KORV_HOME", QFile::encodeName(home));
    EXPECT_EQ(korv::programDirectory(), home + "/");
    EXPECT_EQ(korv::settingsFilePath(), home + "/KORV.INI");
    qunsetenv("KORV_HOME");
    EXPECT_EQ(korv::executableDirectory(), QCoreApplication::applicationDirPath());
}

} // namespace
