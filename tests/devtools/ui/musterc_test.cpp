// The device detector window: rows from real datagrams, what is dropped,
// mapping in each run mode, the console action, a taken port, and devsim's
// devices found from start-up.

#include "devtools/ui/musterc.h"

#include "devtools/musterreply.h"
#include "engine/common/typedefcv2.h"
#include "engine/store/inifile.h"
#include "tests/common/childprocess.h"
#include "tests/common/testpresenter.h"
#include "tests/common/testutil.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QTreeWidget>
#include <QUdpSocket>

#include <gtest/gtest.h>

using namespace korv;
using korvtest::waitUntil;

namespace
{

// Builds a reply the detector accepts: four ports on the device's own address, 4001 to 4004. In
// these tests mode 1 shows as Server and maps under rm_master, mode 2 is refused there, and mode 3
// is used with rm_udpb.
TMusterReply example(std::uint32_t mode = 1)
{
    TMusterReply r;
    r.name = "123456789ABC";
    r.ip = {192, 168, 192, 100};
    r.mask = {255, 255, 255, 0};
    r.gateway = {192, 168, 192, 1};
    r.mac = {0x00, 0x01, 0x02, 0x03, 0x04, 0x0B};
    r.workMode = mode;
    r.portCount = 4;
    for (std::uint32_t i = 0; i < 4; ++i)
        r.ports.push_back({{192, 168, 192, 100}, 4001 + i});
    return r;
}

// The encoded bytes are what a device would send. As a QByteArray they serve both as a datagram
// and as input to AddReplyBlock.
QByteArray block(const TMusterReply& r)
{
    const auto b = EncodeMusterReply(r);
    return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
}

// Collects one text per column, from 0 to col_count - 1, so a whole row compares as one list.
QStringList rowTexts(const QTreeWidgetItem* item)
{
    QStringList out;
    for (int c = 0; c < Tmusterw::col_count; ++c)
        out << item->text(c);
    return out;
}

class Muster : public testing::Test
{
protected:
    void SetUp() override
    {
        // Without a lookup, messages and labels carry their keys, which is why the tests compare
        // keys such as msg_musterdevnum.
        setMessageTextLookup(nullptr); // message keys stand for their texts
        // Each test gets a fresh INI whose ScanDevPort is a free port. The detector then listens
        // exactly where sendToDetector sends.
        m_ini = std::make_unique<TIniFile>(korvtest::makeTempDir() + "/KORV.INI");
        m_port = korvtest::freeTcpPort();
        m_ini->writeString("GlobalSet", "ScanDevPort", QString::number(m_port));
    }
    // Sends a datagram to the detector's port from another socket.
    void sendToDetector(const QByteArray& data)
    {
        // writeDatagram returns the number of bytes sent, so anything short of the full size fails
        // the test.
        ASSERT_EQ(m_sender.writeDatagram(data, QHostAddress::LocalHost, quint16(m_port)),
                  data.size());
    }

    korvtest::TTestPresenter m_presenter;
    std::unique_ptr<TIniFile> m_ini;
    int m_port = 0;
    QUdpSocket m_sender;
};

TEST_F(Muster, ExampleReplyShowsAsItsRowAndOtherSizesAddNothing)
{
    Tmusterw w;
    w.InitMuster(m_ini.get(), rm_master);
    ASSERT_TRUE(w.MusterSerialServer->isEnabled());
    const QByteArray good = block(example());
    // Three wrong datagrams go first: a truncated block, a block with one extra byte, and a block
    // of the right size with byte 4 set to zero. Only the untouched block may add a row.
    sendToDetector(good.left(343));
    sendToDetector(good + '\0');
    QByteArray request = good;
    request[4] = 0;
    sendToDetector(request);
    sendToDetector(good); // after the others, so they had their chance first
    ASSERT_TRUE(waitUntil([&] { return w.UI_ShowMusterDev()->topLevelItemCount() > 0; }));
    // This gives any datagram still queued one more pass before the count is checked, so a late
    // bad row would show.
    QCoreApplication::processEvents();
    ASSERT_EQ(w.UI_ShowMusterDev()->topLevelItemCount(), 1);
    const QTreeWidgetItem* row = w.UI_ShowMusterDev()->topLevelItem(0);
    // Mode 1 shows as Server and the port count as 4. The sixth column stays empty for this reply,
    // and the MAC is shown in dash form.
    EXPECT_EQ(rowTexts(row), QStringList({"123456789ABC", "192.168.192.100", "255.255.255.0",
                                          "Server", "4", "", "00-01-02-03-04-0B"}));
    // The row keeps the exact bytes received under kBlockRole.
    EXPECT_EQ(row->data(0, Tmusterw::kBlockRole).toByteArray(), good);
    EXPECT_EQ(w.UI_Showmuststate()->text(), "msg_musterdevnum");
    // A window that was never shown reports am_none. The next test shows that a window shown and
    // not mapped reports am_exit.
    EXPECT_EQ(w.ActMuster(), am_none);
}

TEST_F(Muster, ModeMismatchIsRefusedAndTheWindowStaysOpen)
{
    Tmusterw w;
    w.InitMuster(m_ini.get(), rm_master);
    w.show();
    EXPECT_EQ(w.ActMuster(), am_exit);
    // With nothing selected, mapping only shows msg_pleaseselectdev.
    w.act_mapdev->trigger();
    ASSERT_EQ(m_presenter.messages().size(), 1u);
    EXPECT_EQ(m_presenter.messages()[0].text, "msg_pleaseselectdev");

    // AddReplyBlock feeds a block directly, with no socket involved. Here a mode-2 device meets an
    // rm_master window.
    w.AddReplyBlock(block(example(2)));
    w.UI_ShowMusterDev()->topLevelItem(0)->setSelected(true);
    w.act_mapdev->trigger();
    ASSERT_EQ(m_presenter.messages().size(), 2u);
    EXPECT_EQ(m_presenter.messages()[1].text, "error_devmodenotmatchvspmode");
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.ActMuster(), am_exit);
    // A refused mapping returns false and also empties the list it was given, as the cleared
    // "stale" entry shows.
    QStringList configs{"stale"};
    EXPECT_FALSE(w.BuildSelDevConfigs(configs));
    EXPECT_TRUE(configs.isEmpty());
}

TEST_F(Muster, MappingAFourPortDeviceGivesOneStringPerPort)
{
    Tmusterw w;
    w.InitMuster(m_ini.get(), rm_master);
    w.show();
    w.AddReplyBlock(block(example(1)));
    w.UI_ShowMusterDev()->topLevelItem(0)->setSelected(true);
    w.act_mapdev->trigger();
    // A successful mapping records am_mapseldev and hides the window.
    EXPECT_EQ(w.ActMuster(), am_mapseldev);
    EXPECT_FALSE(w.isVisible());
    QStringList configs;
    ASSERT_TRUE(w.BuildSelDevConfigs(configs));
    ASSERT_EQ(configs.size(), 4);
    // Each string is the value part of a VSP line. Putting "COMn=" in front lets ReadVSPLine parse
    // it the way an INI entry is read.
    for (int i = 0; i < 4; ++i) {
        const auto info = ReadVSPLine(QString("COM%1=").arg(i + 1) + configs[i], rm_master);
        ASSERT_TRUE(info) << configs[i].toStdString();
        EXPECT_EQ(info->IPAddr, "192.168.192.100");
        EXPECT_EQ(info->IPPort, 4001 + i);
    }
    EXPECT_TRUE(m_presenter.messages().empty());
}

TEST_F(Muster, UdpDeviceMapsToOneBroadcastPortOnTheLocalAddress)
{
    Tmusterw w;
    // localAddress is replaced so that the result does not depend on the host's network
    // interfaces.
    w.localAddress = [] { return QString("10.231.0.1"); };
    w.InitMuster(m_ini.get(), rm_udpb);
    w.AddReplyBlock(block(example(3)));
    w.UI_ShowMusterDev()->topLevelItem(0)->setSelected(true);
    QStringList configs;
    ASSERT_TRUE(w.BuildSelDevConfigs(configs));
    // Under rm_udpb the device yields one string: the local address with 4001, the broadcast
    // address with 4002, then Active;UDP_BC.
    EXPECT_EQ(configs, QStringList({"10.231.0.1:4001;255.255.255.255:4002;Active;UDP_BC"}));
}

TEST_F(Muster, TelnetActionOpensTheSelectedDevice)
{
    Tmusterw w;
    QString host;
    int port = 0;
    // openConsole is replaced to record the host and port it is given.
    w.openConsole = [&](QWidget*, const QString& h, int p) {
        host = h;
        port = p;
    };
    w.InitMuster(m_ini.get(), rm_master);
    // Without a selection, only a message appears and nothing is opened.
    w.act_telnettodev->trigger();
    EXPECT_TRUE(host.isEmpty());
    ASSERT_EQ(m_presenter.messages().size(), 1u);
    w.AddReplyBlock(block(example(1)));
    w.UI_ShowMusterDev()->topLevelItem(0)->setSelected(true);
    w.act_telnettodev->trigger();
    EXPECT_EQ(host, "192.168.192.100");
    // The console opens the device's address on port 23.
    EXPECT_EQ(port, 23);
}

TEST_F(Muster, TakenPortOrDisabledSearchLeavesTheSearchOff)
{
    QUdpSocket holder;
    // DontShareAddress keeps the detector from binding the same port, so its search action ends up
    // disabled.
    ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, quint16(m_port), QUdpSocket::DontShareAddress));
    Tmusterw w;
    w.InitMuster(m_ini.get(), rm_master);
    EXPECT_FALSE(w.MusterSerialServer->isEnabled());
    w.AddReplyBlock(block(example())); // the rest still works
    EXPECT_EQ(w.UI_ShowMusterDev()->topLevelItemCount(), 1);
    holder.close();

    // With endevscan set to 0, the search stays off by setting and no listener becomes active.
    m_ini->writeString("GlobalSet", "endevscan", "0");
    Tmusterw off;
    off.InitMuster(m_ini.get(), rm_master);
    EXPECT_FALSE(off.MusterSerialServer->isEnabled());
    EXPECT_FALSE(off.listener().isActive());
}

TEST_F(Muster, FindsThreeDevsimDevicesFromStartUp)
{
    korvtest::ChildProcess devices;
    devices.start(korvtest::binPath("devsim"),
                  {"muster-device", "--port", QString::number(m_port), "--count", "3", "--name",
                   "SIM", "--ip", "10.231.0.70", "--firmware", "V3.2"});
    ASSERT_TRUE(devices.waitFor("ready"));
    Tmusterw w;
    w.InitMuster(m_ini.get(), rm_master);
    ASSERT_TRUE(waitUntil([&] { return w.UI_ShowMusterDev()->topLevelItemCount() == 3; }));
    QStringList names;
    for (int i = 0; i < 3; ++i)
        names << rowTexts(w.UI_ShowMusterDev()->topLevelItem(i)).mid(0, 2).join('@');
    EXPECT_EQ(names, QStringList({"SIM-1@10.231.0.70", "SIM-2@10.231.0.71", "SIM-3@10.231.0.72"}));
    EXPECT_EQ(w.UI_ShowMusterDev()->topLevelItem(0)->text(Tmusterw::col_firmware), "V3.2");

    // The three devices answer the new search again, so the list refills to three.
    w.MusterSerialServer->trigger(); // a new search starts from an empty list
    EXPECT_EQ(w.UI_ShowMusterDev()->topLevelItemCount(), 0);
    ASSERT_TRUE(waitUntil([&] { return w.UI_ShowMusterDev()->topLevelItemCount() == 3; }));
}

} // namespace
