#include "engine/portset/buildlv_masterc.h"

#include "engine/common/showmsgc.h"
#include "engine/store/globalsettings.h"
#include "engine/store/inifile.h"
#include "engine/store/inifilefuncv2.h"
#include "tests/common/bridgefixture.h"
#include "tests/common/bridgetestutil.h"
#include "tests/common/sandbox.h"

#include <QCoreApplication>
#include <QFile>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

using namespace korv;
using korvtest::DeviceProcess;
using korvtest::PortApp;
using korvtest::waitUntil;

namespace
{

class MasterManager : public korvtest::BridgeFixture
{
protected:
    void SetUp() override
    {
        BridgeFixture::SetUp();
        // While headless, questions get No as their answer; UpdatePortKeepsTheRowAndRenames relies
        // on that.
        setMessagesHeadless(true);
        ASSERT_TRUE(m_device.start());
        m_manager = std::make_unique<TMasterBuildIntf_LV>();
        m_manager->setGConfig_ini(m_ini.get());
        // Each added row reaches the list view through AfterAdd together with its TCP/IP name,
        // which is what captions() reads back.
        m_manager->OnAfterAddVSP = [this](QObject*, TIntfItem* row) {
            m_manager->ListView()->AfterAdd(row, row->Data->TCPIPName());
        };
    }
    QString line(const QString& name, int port = 0) const
    {
        return QString("%1=127.0.0.1:%2;Active;Client")
            .arg(name)
            .arg(port ? port : m_device.port());
    }
    // ReadVSPLine returns an optional that is dereferenced here, so only names that make a valid
    // line may be passed.
    TVSPInfo record(const QString& name) const { return *ReadVSPLine(line(name), rm_master); }
    QStringList captions() const
    {
        QStringList list;
        for (int i = 0; i < m_manager->ListView()->count(); ++i)
            list << m_manager->ListView()->item(i)->Caption;
        return list;
    }
    QString link(const QString& name) const { return m_dir + "/ports/" + name; }

    DeviceProcess m_device;
    std::unique_ptr<TMasterBuildIntf_LV> m_manager;
};

TEST_F(MasterManager, StartAllLoadsValidClientLinesAndSaveAllWritesThemBack)
{
    // section('=', 1) keeps the value after the name, as writeString takes it.
    m_ini->writeString("VSP", "COM1", line("COM1").section('=', 1));
    // COM2 does not parse and COM3 is a Server line, so the Client-mode manager loads only COM1
    // and COM4.
    m_ini->writeString("VSP", "COM2", "nonsense");
    m_ini->writeString("VSP", "COM3", "127.0.0.1:4001;Active;Server");
    m_ini->writeString("VSP", "COM4", line("COM4").section('=', 1));
    EXPECT_TRUE(m_manager->CurrVSPStateStr().isEmpty());
    m_manager->StartAll();
    EXPECT_EQ(captions(), QStringList({"COM1", "COM4"}));
    EXPECT_TRUE(QFile::exists(link("COM1")));
    // The lower-case "com4" is found, so Exists compares names without regard to case.
    EXPECT_TRUE(m_manager->Exists("com4"));
    EXPECT_TRUE(m_manager->CurrVSPStateStr().startsWith("COM1-"));
    // The state string starts with COM1's entry and holds two carriage returns for the two loaded
    // ports.
    EXPECT_EQ(m_manager->CurrVSPStateStr().count('\r'), 2);

    ASSERT_TRUE(m_manager->SaveAll());
    TIniFile saved(m_dir + "/KORV.INI");
    // Lines not loaded stay as written.
    EXPECT_EQ(ReadSectionLines(&saved, "VSP"),
              QStringList({line("COM1"), "COM2=nonsense", "COM3=127.0.0.1:4001;Active;Server",
                           line("COM4")}));
}

// The creation window follows StartAll: one call per port of the run mode,
// in file order, then done; on the thread that runs StartAll.
TEST_F(MasterManager, StartAllReportsCreationProgress)
{
    m_ini->writeString("VSP", "COM1", line("COM1").section('=', 1));
    m_ini->writeString("VSP", "COM3", "127.0.0.1:4001;Active;Server");
    m_ini->writeString("VSP", "COM4", line("COM4").section('=', 1));
    QStringList calls;
    m_manager->OnCreateProgress = [&](int count, int index, const QString& name, bool done) {
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        calls << QString("%1 %2 %3 %4").arg(count).arg(index).arg(name).arg(done);
    };
    m_manager->StartAll();
    // Each call reads "count index name done". There are two Client ports, indexes 0 and 1 in file
    // order, with the Server line skipped. They are followed by one done call with index 2 and an
    // empty name.
    EXPECT_EQ(calls, QStringList({"2 0 COM1 0", "2 1 COM4 0", "2 2  1"}));
    m_manager->StopAll();

    // No port at all: the window still hears that creation is done.
    m_ini->eraseSection("VSP");
    calls.clear();
    m_manager->StartAll();
    // With the section erased, there is a single done call with count 0.
    EXPECT_EQ(calls, QStringList({"0 0  1"}));
}

// Devices that never answer hold up only their own ports: StartAll returns
// while every first attempt is still under way, and all of them end within
// about one connect time-out (one after another they would need eight).
TEST_F(MasterManager, StartAllDoesNotWaitForUnreachableDevices)
{
    REQUIRE_TEST_NETWORK();
    m_ini->writeString("GlobalSet", "Networktimeout", "4000");
    const int ports = 8;
    for (int i = 0; i < ports; ++i)
        m_ini->writeString(
            "VSP", QString("COM%1").arg(10 + i),
            QString("%1:%2;Active;Client").arg(QString(korvtest::kSilentAddress)).arg(4001 + i));
    QSet<QString> attempted;
    // Every event expected is a connect error with a message. The set records which rows have made
    // their first attempt.
    m_manager->OnIntfTCPIPEvent = [&](QObject*, TIntfItem* row, TTCPIPEventType type,
                                      const TEventData& data, bool&) {
        EXPECT_EQ(type, tet_errorConnect);
        EXPECT_FALSE(data.Msg.isEmpty());
        attempted.insert(row->Caption);
    };
    m_manager->StartAll();
    ASSERT_EQ(m_manager->ListView()->count(), ports);
    // No event has arrived yet when StartAll returns, so it did not wait on any connect.
    EXPECT_TRUE(attempted.isEmpty()) << "StartAll waited for a connection attempt";
    EXPECT_TRUE(waitUntil([&] { return attempted.size() == ports; }, std::chrono::seconds(20)))
        << attempted.size() << " of " << ports << " ports made their first attempt";
    for (int i = 0; i < ports; ++i)
        EXPECT_FALSE(m_manager->ListView()->item(i)->Data->VSPInfo().Connected);
}

TEST_F(MasterManager, FindByTCPIPNameMatchesTheDeviceAddress)
{
    TVSPInfo info = record("COM1");
    ASSERT_TRUE(m_manager->AddOrReplacePort(info, false, true));
    const QString name = QString("127.0.0.1:%1").arg(m_device.port());
    // The full "address:port" text must match. Another loopback address with the same port, or
    // text that is not an address, gives false.
    EXPECT_TRUE(m_manager->ExistsTCPIPName(name));
    EXPECT_FALSE(m_manager->ExistsTCPIPName("127.0.0.2:" + QString::number(m_device.port())));
    EXPECT_FALSE(m_manager->ExistsTCPIPName("garbage"));
}

TEST_F(MasterManager, UpdatePortKeepsTheRowAndRenames)
{
    for (const char* name : {"COM1", "COM2", "COM3"}) {
        TVSPInfo info = record(name);
        ASSERT_TRUE(m_manager->AddOrReplacePort(info, false, true));
    }
    // Asked headless, the answer is No: nothing changes.
    TVSPInfo renamed = record("COM9");
    // Passing true asks before renaming; headless answers No, so the call returns false and no row
    // changes.
    EXPECT_FALSE(m_manager->UpdatePort("COM2", renamed, true));
    EXPECT_EQ(captions(), QStringList({"COM1", "COM2", "COM3"}));

    // Without the question the rename goes through. The row keeps its place between COM1 and COM3,
    // and its link moves from COM2 to COM9.
    EXPECT_TRUE(m_manager->UpdatePort("COM2", renamed, false));
    EXPECT_EQ(captions(), QStringList({"COM1", "COM9", "COM3"}));
    EXPECT_FALSE(QFile::exists(link("COM2")));
    EXPECT_TRUE(QFile::exists(link("COM9")));
}

TEST_F(MasterManager, PortsHeldOpenAreNotDeletedOrStopped)
{
    TVSPInfo info = record("COM1");
    ASSERT_TRUE(m_manager->AddOrReplacePort(info, false, true));
    auto app = std::make_unique<PortApp>(link("COM1"));
    TIntfItem* row = m_manager->FindRow("COM1");
    // Waits until the manager sees the application's open of the link.
    ASSERT_TRUE(waitUntil([&] { return row->Data->VSPisOpen(); }));
    // While the port is held open, both removing the row and stopping everything throw TKorvError
    // and leave the row listed.
    EXPECT_THROW(m_manager->DeleteRow(row, true), TKorvError);
    EXPECT_THROW(m_manager->StopAll(), TKorvError);
    EXPECT_EQ(captions(), QStringList({"COM1"}));
    // The five bytes still come back through the device, so the throws did not break the port.
    EXPECT_EQ(app->exchange("still", 5), "still");

    app.reset();
    ASSERT_TRUE(waitUntil([&] { return !row->Data->VSPisOpen(); }));
    // Once the application has closed the port, StopAll goes through. The row stays with no data,
    // the link is gone, and the saved section still holds the line.
    m_manager->StopAll();
    // Rows outlive their transports; the list was saved first.
    EXPECT_EQ(captions(), QStringList({"COM1"}));
    EXPECT_EQ(row->Data, nullptr);
    EXPECT_FALSE(QFile::exists(link("COM1")));
    TIniFile saved(m_dir + "/KORV.INI");
    EXPECT_EQ(ReadSectionLines(&saved, "VSP"), QStringList({line("COM1")}));
}

TEST_F(MasterManager, FailedStartIsReportedAndTheRowCanBeReplaced)
{
    // A name that cannot be a link makes the start fail.
    TVSPInfo bad = record("COM1");
    // A slash in the port name makes the link impossible to create.
    bad.PortName = "bad/name";
    std::vector<TSerialEventType> events;
    m_manager->OnIntfSerialEvent = [&](QObject*, TIntfItem*, TSerialEventType type,
                                       const TEventData&, bool& terminate) {
        events.push_back(type);
        // The handler asks to terminate; the only event expected is the failed creation.
        terminate = true;
    };
    EXPECT_FALSE(m_manager->AddOrReplacePort(bad, false, true));
    EXPECT_EQ(events, std::vector<TSerialEventType>{tst_createvspfalse});
    ASSERT_EQ(captions(), QStringList({"bad/name"}));
    // The failed row stays listed under its bad name without data, so UpdatePort can still find it
    // by that name.
    EXPECT_EQ(m_manager->FindRow("bad/name")->Data, nullptr);

    TVSPInfo good = record("COM1");
    // Updating the failed row with a good record replaces it under the new name.
    EXPECT_TRUE(m_manager->UpdatePort("bad/name", good, false));
    EXPECT_EQ(captions(), QStringList({"COM1"}));
}

} // namespace
