// korvp --headless in UDP mode, configured by a test-written KORV.INI, with
// serial programs on its virtual ports and devsim korv-udp as the devices.

#include "tests/common/bridgetestutil.h"
#include "tests/common/childprocess.h"
#include "tests/common/testutil.h"
#include "tests/common/udpnettestutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <memory>

using korvtest::PortApp;
using korvtest::waitUntil;
using Program = korvtest::ChildProcess;

namespace
{

TEST(UdpHeadless, BridgesSerialProgramsToUdpDevicesAndBroadcasts)
{
    if (!QFileInfo::exists(korvtest::binPath("korvp")))
        GTEST_SKIP() << "korvp is not built";

    // The devices: one that echoes, one listening for broadcasts.
    const QString dir = korvtest::makeTempDir();
    Program echo, listener;
    echo.start(korvtest::binPath("devsim"), {"korv-udp", "--mode", "echo"});
    listener.start(korvtest::binPath("devsim"), {"korv-udp", "--address", "0.0.0.0", "--mode",
                                                 "sink", "--record", dir + "/broadcast.bin"});
    const int echoPort = echo.waitNumber("ready ");
    const int listenPort = listener.waitNumber("ready ");
    ASSERT_GT(echoPort, 0);
    ASSERT_GT(listenPort, 0);
    // Another program holding COM3's receive binding.
    korvtest::UdpPeer occupier;
    ASSERT_TRUE(occupier.isBound());

    const int com1 = korvtest::freeUdpPort();
    const int com2 = korvtest::freeUdpPort();
    const QString home = dir + "/home/";
    const QString ports = dir + "/ports";
    ASSERT_TRUE(QDir().mkpath(home + "Language"));
    ASSERT_TRUE(
        QFile::copy(korvtest::binDir() + "/Language/English.ini", home + "Language/English.ini"))
        << "the language files are built by korv_lang";
    QFile ini(home + "KORV.INI");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[GlobalSet]\n"
                             "Global_Language=English.ini\n"
                             "RunMode=UDP_BC\n"
                             "AutoStartWithWindows=0\n"
                             "endevscan=0\n"
                             "[VSP]\n"
                             "COM1=127.0.0.1:%1;127.0.0.1:%2;Active;UDP_BC\n"
                             "COM2=127.0.0.1:%3;255.255.255.255:%4;Active;UDP_BC\n"
                             "COM3=127.0.0.1:%5;127.0.0.1:%2;Active;UDP_BC\n")
                  .arg(com1)
                  .arg(echoPort)
                  .arg(com2)
                  .arg(listenPort)
                  .arg(occupier.port())
                  .toUtf8());
    ini.close();

    Program korvp;
    korvp.start(korvtest::binPath("korvp"), {"--headless"},
                korvtest::korvpEnvironment(home, ports, dir + "/autostart"),
                QProcess::SeparateChannels);
    ASSERT_TRUE(waitUntil([&] { return korvp.out().contains("running:") || !korvp.running(); }))
        << korvp.err().constData();
    ASSERT_TRUE(korvp.running()) << korvp.err().constData();
    EXPECT_TRUE(korvp.out().contains("running: 2 port(s), run mode UDP_BC"));

    // The occupied binding is reported and its port is not made.
    EXPECT_TRUE(korvp.err().contains(QStringLiteral("127.0.0.1:%1").arg(occupier.port()).toUtf8()))
        << korvp.err().constData();
    EXPECT_FALSE(QFileInfo::exists(ports + "/COM3"));

    // A serial program on COM1 talks to the echoing device: blocks towards the
    // network of at most 1024 bytes, answers written to the port whole.
    PortApp app1(ports + "/COM1");
    ASSERT_TRUE(app1.isOpen());
    const QByteArray data = korvtest::randomBytes(3000);
    EXPECT_EQ(app1.exchange(data, int(data.size())), data);
    ASSERT_TRUE(waitUntil([&] { return echo.out().count("sent ") >= 3; }));
    for (const QByteArray& line : echo.out().split('\n')) {
        if (line.startsWith("datagram ")) {
            EXPECT_LE(line.split(' ').value(1).toInt(), 1024) << line.constData();
        }
    }

    // A datagram as large as IPv4 allows reaches the port whole, and the
    // next one still arrives.
    echo.write("send 65507\nsend 10\n");
    QByteArray pattern;
    for (int i = 0; i < 65507; ++i)
        pattern += char(i * 31 + 7);
    EXPECT_EQ(app1.read(65507 + 10), pattern + pattern.left(10));

    // COM2 sends to 255.255.255.255: the listener hears it.
    PortApp app2(ports + "/COM2");
    ASSERT_TRUE(app2.isOpen());
    ASSERT_TRUE(app2.write("hello, everyone"));
    EXPECT_TRUE(waitUntil([&] { return listener.out().contains("datagram 15 "); }));
    EXPECT_EQ(korvtest::readFile(dir + "/broadcast.bin"), "hello, everyone");

    // Stopping saves the port list; both ports remain in it.
    app1.close();
    app2.close();
    EXPECT_TRUE(korvp.stop()) << korvp.err().constData();
    const QByteArray saved = korvtest::readFile(home + "KORV.INI");
    EXPECT_TRUE(saved.contains(QStringLiteral("COM1=127.0.0.1:%1;127.0.0.1:%2;Active;UDP_BC")
                                   .arg(com1)
                                   .arg(echoPort)
                                   .toUtf8()))
        << saved.constData();
    EXPECT_TRUE(saved.contains("255.255.255.255"));
}

} // namespace
