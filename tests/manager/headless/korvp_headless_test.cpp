// korvp --headless started from a KORV.INI written by the test, with devsim
// playing the device and a serial program on the port's link.

#include "tests/common/bridgetestutil.h"
#include "tests/common/korvpprocess.h"
#include "tests/common/testutil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using korvtest::DeviceProcess;
using Korvp = korvtest::KorvpProcess;
using korvtest::PortApp;
using korvtest::waitUntil;

namespace
{

QByteArray clientIni(int devicePort, const QByteArray& extra = {})
{
    return "[GlobalSet]\nGlobal_Language=English.ini\nRunMode=Client\nAutoStartWithWindows=0\n"
           "endevscan=0\nRetryCntinterval=100\n" +
           extra + "\n[VSP]\nCOM5=127.0.0.1:" + QByteArray::number(devicePort) + ";Active;Client\n";
}

TEST(KorvpHeadless, BridgesAPortAndSurvivesADeviceRestart)
{
    DeviceProcess device;
    ASSERT_TRUE(device.start());
    // The returned text ends inside [VSP], so the appended COM6 line joins that section and must
    // be rejected on its own while COM5 still loads.
    Korvp korvp;
    // A line that does not parse is skipped; the rest load.
    korvp.writeIni(clientIni(device.port()) + "COM6=not an address;Active;Client\n");
    ASSERT_TRUE(korvp.start()) << korvp.output().constData();
    ASSERT_TRUE(QFile::exists(korvp.link("COM5")));
    EXPECT_FALSE(QFile::exists(korvp.link("COM6")));

    PortApp app(korvp.link("COM5"));
    ASSERT_TRUE(app.isOpen());
    EXPECT_EQ(app.exchange("before restart", 14), "before restart");
    EXPECT_TRUE(korvp.waitFor("COM5 Serial port opened by an application"));

    // Kept so the new device listens on the same port the settings name; korvp is never told of a
    // change.
    const int port = device.port();
    device.stop();
    // Restarting only after korvp reports the loss ensures the new device is found by a reconnect,
    // not by the old connection.
    ASSERT_TRUE(korvp.waitFor("COM5 Reconnecting...")) << korvp.output().constData();
    ASSERT_TRUE(device.start(port));
    // A connect that raced the old device's exit may succeed and be reset at
    // once: wait for a connection the new device holds and korvp still keeps.
    ASSERT_TRUE(waitUntil([&] {
        // Comparing last positions: the newest "COM5 Connected" must follow the newest "COM5
        // Reconnecting...", so a connection that was reset and retried again does not count.
        const QByteArray out = korvp.output();
        return device.connections() > 0 &&
               out.lastIndexOf("COM5 Connected") > out.lastIndexOf("COM5 Reconnecting...");
    })) << korvp.output().constData();
    EXPECT_EQ(app.exchange("after restart", 13), "after restart") << korvp.output().constData();

    app.close();
    EXPECT_EQ(korvp.stop(), 0);
    // StopAll saved the port list and removed the port.
    EXPECT_TRUE(
        korvp.ini().contains("COM5=127.0.0.1:" + QByteArray::number(port) + ";Active;Client"));
    EXPECT_FALSE(QFile::exists(korvp.link("COM5")));
    EXPECT_TRUE(korvp.output().contains("stopped"));
}

// The settings omit language and run mode; korvp must fill in English and Client and write them,
// together with an STNWait of 10, when it saves.
TEST(KorvpHeadless, FirstStartTakesEnglishAndClientAndWritesThem)
{
    Korvp korvp;
    korvp.writeIni("[GlobalSet]\nAutoStartWithWindows=0\nendevscan=0\n");
    ASSERT_TRUE(korvp.start()) << korvp.output().constData();
    EXPECT_EQ(korvp.stop(), 0);
    // Read after stop, since the values checked here are the ones korvp wrote when it saved on
    // stopping.
    QSettings ini(QDir(korvp.home()).filePath("KORV.INI"), QSettings::IniFormat);
    EXPECT_EQ(ini.value("GlobalSet/Global_Language").toString(), "English.ini");
    EXPECT_EQ(ini.value("GlobalSet/RunMode").toString(), "Client");
    EXPECT_EQ(ini.value("GlobalSet/STNWait").toString(), "10");
}

// The application still holds COM5 while korvp stops; the stop must still exit with 0 and save the
// port.
TEST(KorvpHeadless, StopsWithExitZeroWhileAPortIsHeld)
{
    DeviceProcess device;
    ASSERT_TRUE(device.start());
    Korvp korvp;
    korvp.writeIni(clientIni(device.port()));
    ASSERT_TRUE(korvp.start()) << korvp.output().constData();
    PortApp app(korvp.link("COM5"));
    ASSERT_TRUE(korvp.waitFor("COM5 Serial port opened"));
    EXPECT_EQ(korvp.stop(), 0);
    EXPECT_TRUE(korvp.ini().contains("COM5=127.0.0.1:"));
}

// The device records every byte it receives, which shows the library's greeting went out on
// connect; the exchange then expects the library to turn "shout" into "SHOUT".
TEST(KorvpHeadless, LoadsTheExtensionLibraryNamedInTheSettings)
{
    const QString recordPath = korvtest::makeTempDir() + "/device.bin";
    DeviceProcess device({"--record", recordPath});
    ASSERT_TRUE(device.start());
    Korvp korvp;
    ASSERT_TRUE(
        QFile::copy(korvtest::binPath("extsample.so"), QDir(korvp.home()).filePath("ext.so")));
    korvp.writeIni(clientIni(device.port(), "ExtDll=ext.so"));
    ASSERT_TRUE(korvp.start()) << korvp.output().constData();
    EXPECT_TRUE(korvp.output().contains("ext.so"));
    ASSERT_TRUE(waitUntil([&] { return korvtest::readFile(recordPath) == "hello from COM5\r\n"; }));
    // The device echoes the greeting: let korvp drop it before the port opens.
    ASSERT_TRUE(korvp.waitFor("COM5 is not open"));
    PortApp app(korvp.link("COM5"));
    EXPECT_EQ(app.exchange("shout", 5), "SHOUT");
}

// Runs the binary directly, with no settings, and needs exit code 0 and each listed word in
// standard output.
TEST(KorvpHeadless, HelpExplainsOptionsAndEnvironment)
{
    QProcess process;
    process.start(korvtest::binPath("korvp"), {"--help"});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
    const QByteArray text = process.readAllStandardOutput();
    for (const char* word : {"--headless", "KORV_HOME", "KORV_PORT_DIR", "SIGTERM"})
        EXPECT_TRUE(text.contains(word)) << word;
}

TEST(KorvpHeadless, PortSlavesTakeGroupAndModeFromTheSettings)
{
    // Changing a pty's group needs root, so the test skips for any other user.
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing a pty's group needs root";
    const struct group* group = ::getgrnam("dialout");
    if (!group)
        GTEST_SKIP() << "no group dialout on this machine";
    DeviceProcess device;
    ASSERT_TRUE(device.start());
    Korvp korvp;
    korvp.writeIni(clientIni(device.port(), "vsp_group=dialout\nvsp_mode=0640\n"));
    ASSERT_TRUE(korvp.start()) << korvp.output().constData();
    struct stat st {
    };
    // stat follows a symbolic link, so if the link is one, the group and mode checked are those of
    // what it points to.
    ASSERT_EQ(::stat(QFile::encodeName(korvp.link("COM5")).constData(), &st), 0);
    EXPECT_EQ(st.st_gid, group->gr_gid);
    // Masking with 0777 drops the file-type bits of st_mode, leaving only the permission bits to
    // compare with 0640.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(korvp.stop(), 0);
}

} // namespace
