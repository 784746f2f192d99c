// UDP run mode: the port set manager with its transports, a serial program on
// the virtual ports and plain UDP sockets as the devices.

#include "engine/portset/buildlv_udpc.h"

#include "engine/bridge/trans_udpc.h"
#include "engine/store/globalsettings.h"
#include "engine/store/inifile.h"
#include "tests/common/bridgefixture.h"
#include "tests/common/bridgetestutil.h"
#include "tests/common/udpnettestutil.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace korv;
using korvtest::Datagram;
using korvtest::PortApp;
using korvtest::UdpPeer;
using korvtest::waitUntil;

namespace
{

class UdpBridge : public korvtest::BridgeFixture
{
protected:
    void SetUp() override
    {
        BridgeFixture::SetUp();
        // Texts name their key and the formatted port.
        setMessageTextLookup([](const QString& key) { return key + QStringLiteral(" %s"); });
        m_manager = std::make_unique<TUDPBuildIntf_LV>();
        m_manager->setGConfig_ini(m_ini.get());
        m_manager->OnIntfSerialEvent = [this](QObject*, TIntfItem* row, TSerialEventType type,
                                              const TEventData& data, bool&) {
            m_events.push_back({row->Caption, int(type), data.Msg});
        };
        m_manager->OnIntfTCPIPEvent = [this](QObject*, TIntfItem* row, TTCPIPEventType type,
                                             const TEventData& data, bool&) {
            m_events.push_back({row->Caption, 100 + int(type), data.Msg});
        };
    }
    void TearDown() override
    {
        m_apps.clear();
        m_manager.reset();
        setMessageTextLookup({});
    }

    static TVSPInfo record(const QString& name, const QString& recvAddr, int recvPort,
                           const QString& sendAddr, int sendPort)
    {
        TVSPInfo info;
        info.PortName = name;
        info.IPAddr = recvAddr;
        info.IPPort = recvPort;
        info.IPAddr2 = sendAddr;
        info.IPPort2 = sendPort;
        info.MapMode = rm_udpb;
        info.Active = true;
        return info;
    }
    // Adds and starts a port as the window does; the component is active.
    bool add(TVSPInfo info) { return m_manager->AddOrReplacePort(info, false, true); }
    PortApp& open(const QString& name)
    {
        m_apps.push_back(std::make_unique<PortApp>(m_dir + "/ports/" + name));
        EXPECT_TRUE(m_apps.back()->isOpen()) << qPrintable(name);
        TBaseMainTransClass* transport = m_manager->FindRow(name)->Data;
        EXPECT_TRUE(waitUntil([&] { return transport->VSPisOpen(); }));
        return *m_apps.back();
    }
    TUDPTransClass* transport(const QString& name) const
    {
        const TIntfItem* row = m_manager->FindRow(name);
        return row ? qobject_cast<TUDPTransClass*>(row->Data) : nullptr;
    }
    int events(const QString& port, int type) const
    {
        int n = 0;
        for (const Event& e : m_events)
            n += e.port == port && e.type == type;
        return n;
    }

    struct Event {
        QString port;
        int type; // serial event type, or 100 + network event type
        QString text;
    };
    std::unique_ptr<TUDPBuildIntf_LV> m_manager;
    std::vector<std::unique_ptr<PortApp>> m_apps;
    std::vector<Event> m_events;
};

TEST_F(UdpBridge, DatagramsReachThePortWholeAndBlocksGoOutInAtMost1024Bytes)
{
    UdpPeer device;
    const int recvPort = korvtest::freeUdpPort();
    ASSERT_TRUE(add(record("COM1", "127.0.0.1", recvPort, "127.0.0.1", device.port())));
    PortApp& app = open("COM1");

    // Network to port: every datagram whole and in order, the largest one an
    // IPv4 datagram can carry among them, and the ones after it still arrive.
    QByteArray expected;
    for (const int size : {1, 1000, 5000, 65507, 3, 2}) {
        const QByteArray d = korvtest::randomBytes(size);
        ASSERT_TRUE(device.sendTo("127.0.0.1", recvPort, d)) << size;
        expected += d;
    }
    EXPECT_EQ(app.read(int(expected.size())), expected);
    EXPECT_TRUE(
        waitUntil([&] { return transport("COM1")->NetToSerialTotal() == expected.size(); }));

    // Port to network: blocks of at most 1024 bytes, from the port's own
    // receive address (so a device can answer to the sender).
    const QByteArray out = korvtest::randomBytes(5000);
    ASSERT_TRUE(app.write(out));
    const std::vector<Datagram> got = device.receive(out.size());
    EXPECT_EQ(korvtest::joined(got), out);
    for (const Datagram& d : got) {
        EXPECT_LE(d.data.size(), 1024);
        EXPECT_EQ(d.fromPort, recvPort);
    }
    EXPECT_TRUE(
        waitUntil([&] { return transport("COM1")->SerialToNetTotal() == quint32(out.size()); }));
    EXPECT_EQ(events("COM1", 100 + tet_errorSend), 0);
}

TEST_F(UdpBridge, ASlowApplicationGetsEveryDatagramInOrderAndItsOwnBytesStillGoOut)
{
    UdpPeer device;
    const int recvPort = korvtest::freeUdpPort();
    ASSERT_TRUE(add(record("COM1", "127.0.0.1", recvPort, "127.0.0.1", device.port())));
    PortApp& app = open("COM1");

    // Far more than the port holds while the application reads nothing.
    QByteArray expected;
    for (int i = 0; i < 60; ++i) {
        QByteArray d = korvtest::randomBytes(4000);
        d[0] = char(i);
        ASSERT_TRUE(device.sendTo("127.0.0.1", recvPort, d));
        expected += d;
    }
    ASSERT_TRUE(waitUntil([&] { return transport("COM1")->NetToSerialTotal() > 0; }));

    // The other direction is not held up by the full port.
    ASSERT_TRUE(app.write("meanwhile"));
    EXPECT_EQ(korvtest::joined(device.receive(9)), "meanwhile");

    EXPECT_EQ(app.read(int(expected.size())), expected);
}

TEST_F(UdpBridge, DatagramsForAnApplicationThatStopsReadingAreDroppedWithAnEvent)
{
    UdpPeer device;
    const int recvPort = korvtest::freeUdpPort();
    ASSERT_TRUE(add(record("COM1", "127.0.0.1", recvPort, "127.0.0.1", device.port())));
    PortApp& app = open("COM1");

    // Far more than the port and the bounded queue behind it hold.
    for (int i = 0; i < 40 && events("COM1", tset_serialnotopen) == 0; ++i) {
        ASSERT_TRUE(device.sendTo("127.0.0.1", recvPort, korvtest::randomBytes(60000)));
        waitUntil([] { return false; }, std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(waitUntil([&] { return events("COM1", tset_serialnotopen) > 0; }));
    EXPECT_EQ(m_events.back().text, "fmt_comoverflow COM1");

    // Once the application reads again, new datagrams arrive.
    while (!app.read(1 << 30, std::chrono::milliseconds(300)).isEmpty()) {
    }
    device.sendTo("127.0.0.1", recvPort, "fresh");
    EXPECT_EQ(app.read(5), "fresh");
}

TEST_F(UdpBridge, ADatagramGoesToThePortOfTheBindingThatReceivedIt)
{
    // COM1 and COM2 share a port number with different addresses (allowed:
    // only equal address and port collide); COM3 has a port of its own.
    UdpPeer device1, device2, device3;
    const int shared = korvtest::freeUdpPort();
    const int own = korvtest::freeUdpPort();
    ASSERT_TRUE(add(record("COM1", "0.0.0.0", shared, "127.0.0.1", device1.port())));
    ASSERT_TRUE(add(record("COM2", "127.0.0.1", shared, "127.0.0.1", device2.port())));
    ASSERT_TRUE(add(record("COM3", "127.0.0.1", own, "127.0.0.1", device3.port())));
    PortApp& app1 = open("COM1");
    PortApp& app2 = open("COM2");
    PortApp& app3 = open("COM3");

    // A binding without a port: what it receives is dropped.
    const int spare = korvtest::freeUdpPort();
    ASSERT_TRUE(m_manager->AddBinding({QStringLiteral("127.0.0.1:%1").arg(spare)}, false));
    device3.sendTo("127.0.0.1", spare, "nobody");

    device2.sendTo("127.0.0.1", shared, "to-two");
    // A local address without a port of its own: the port on all addresses.
    device1.sendTo("127.0.0.2", shared, "to-one");
    device3.sendTo("127.0.0.1", own, "to-three");
    EXPECT_EQ(app2.read(6), "to-two");
    EXPECT_EQ(app1.read(6), "to-one");
    EXPECT_EQ(app3.read(8), "to-three");

    // Answers go from each port's binding to its own device.
    ASSERT_TRUE(app1.write("a1"));
    ASSERT_TRUE(app2.write("b2"));
    EXPECT_EQ(korvtest::joined(device1.receive(2)), "a1");
    EXPECT_EQ(korvtest::joined(device2.receive(2)), "b2");
    EXPECT_EQ(app1.read(1, std::chrono::milliseconds(200)), "");
    EXPECT_EQ(app2.read(1, std::chrono::milliseconds(200)), "");
}

TEST_F(UdpBridge, AnOccupiedBindingIsRefusedAndChangesNothingElse)
{
    UdpPeer device;
    const int port = korvtest::freeUdpPort();
    ASSERT_TRUE(add(record("COM1", "127.0.0.1", port, "127.0.0.1", device.port())));
    UdpPeer otherProgram("127.0.0.1", 0);
    ASSERT_TRUE(otherProgram.isBound());

    struct Case {
        const char* what;
        QString address;
        int port;
    };
    const std::vector<Case> cases{
        {"same binding as another port", "127.0.0.1", port},
        {"held by another program", "127.0.0.1", otherProgram.port()},
        {"all addresses of a port another program holds", "0.0.0.0", otherProgram.port()},
        {"address that is not local", "10.231.0.99", port + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(add(record("COM2", c.address, c.port, "127.0.0.1", device.port())));
        EXPECT_FALSE(m_manager->Exists("COM2"));
        EXPECT_FALSE(QFile::exists(m_dir + "/ports/COM2"));
        EXPECT_EQ(m_manager->IdUDPServer()->bindings().size(), 1);
        EXPECT_TRUE(m_manager->ActiveServer());
    }

    // The running port still works both ways.
    PortApp& app = open("COM1");
    device.sendTo("127.0.0.1", port, "still");
    EXPECT_EQ(app.read(5), "still");
    ASSERT_TRUE(app.write("here"));
    EXPECT_EQ(korvtest::joined(device.receive(4)), "here");
}

TEST_F(UdpBridge, ClosedPortsAndSendFailuresRaiseTheirEvents)
{
    UdpPeer device;
    const int port = korvtest::freeUdpPort();
    const int badPort = korvtest::freeUdpPort();
    ASSERT_TRUE(add(record("COM1", "127.0.0.1", port, "127.0.0.1", device.port())));
    // Port 0 is no destination: every send fails.
    ASSERT_TRUE(add(record("COM2", "127.0.0.1", badPort, "127.0.0.1", 0)));

    // No application holds COM1: the datagram is dropped with its event.
    device.sendTo("127.0.0.1", port, "lost");
    ASSERT_TRUE(waitUntil([&] { return events("COM1", tset_serialnotopen) == 1; }));
    EXPECT_EQ(m_events.back().text, "fmt_comnotopen COM1");
    PortApp& app1 = open("COM1");
    device.sendTo("127.0.0.1", port, "kept");
    EXPECT_EQ(app1.read(4), "kept");

    PortApp& app2 = open("COM2");
    ASSERT_TRUE(app2.write("x"));
    EXPECT_TRUE(waitUntil([&] { return events("COM2", 100 + tet_errorSend) == 1; }));
    EXPECT_EQ(transport("COM2")->SerialToNetTotal(), 0u);

    // An inactive component sends nothing: one event per block.
    m_manager->setActiveServer(false);
    ASSERT_TRUE(app1.write("y"));
    EXPECT_TRUE(waitUntil([&] { return events("COM1", 100 + tet_errorSend) == 1; }));
    EXPECT_TRUE(device.receive(1, std::chrono::milliseconds(200)).empty());

    // What arrived meanwhile is delivered once it is active again.
    device.sendTo("127.0.0.1", port, "later");
    QCoreApplication::processEvents();
    m_manager->setActiveServer(true);
    EXPECT_EQ(app1.read(5), "later");
}

TEST_F(UdpBridge, BroadcastSendAddressReachesAListener)
{
    UdpPeer listener("0.0.0.0", 0);
    const int port = korvtest::freeUdpPort();
    ASSERT_TRUE(add(record("COM1", "127.0.0.1", port, kBroadcastAddress, listener.port())));
    PortApp& app = open("COM1");
    ASSERT_TRUE(app.write("to everyone"));
    EXPECT_EQ(korvtest::joined(listener.receive(11)), "to everyone");
    EXPECT_EQ(events("COM1", 100 + tet_errorSend), 0);
}

TEST_F(UdpBridge, ReplacingAndStoppingPortsReleasesTheirBindings)
{
    UdpPeer device;
    const int oldPort = korvtest::freeUdpPort();
    const int newPort = korvtest::freeUdpPort();
    ASSERT_TRUE(add(record("COM1", "127.0.0.1", oldPort, "127.0.0.1", device.port())));
    ASSERT_TRUE(add(record("COM2", "127.0.0.1", newPort + 1, "127.0.0.1", device.port())));

    // An update that moves the receive port frees the old one and keeps the row.
    TVSPInfo moved = record("COM1", "127.0.0.1", newPort, "127.0.0.1", device.port());
    ASSERT_TRUE(m_manager->UpdatePort("COM1", moved, false));
    EXPECT_EQ(m_manager->ListView()->indexOf(m_manager->FindRow("COM1")), 0);
    EXPECT_TRUE(UdpPeer("127.0.0.1", oldPort).isBound());
    PortApp& app = open("COM1");
    device.sendTo("127.0.0.1", newPort, "moved");
    EXPECT_EQ(app.read(5), "moved");
    app.close();

    // Deleting a port held open is refused and keeps its binding.
    PortApp& app2 = open("COM2");
    TVSPInfo second = transport("COM2")->VSPInfo();
    EXPECT_THROW(m_manager->DeleteByRecord(second), TKorvError);
    EXPECT_TRUE(m_manager->FindBinding("127.0.0.1", newPort + 1).has_value());
    app2.close();
    ASSERT_TRUE(waitUntil(
        [&] { return !transport("COM1")->VSPisOpen() && !transport("COM2")->VSPisOpen(); }));

    // Stopping everything closes every binding; starting again binds them anew.
    m_manager->StopAll();
    EXPECT_TRUE(m_manager->IdUDPServer()->bindings().isEmpty());
    EXPECT_TRUE(UdpPeer("127.0.0.1", newPort).isBound());
    m_manager->StartAll();
    EXPECT_TRUE(m_manager->ActiveServer());
    EXPECT_EQ(m_manager->IdUDPServer()->bindings().size(), 2);
    PortApp& again = open("COM1");
    device.sendTo("127.0.0.1", newPort, "again");
    EXPECT_EQ(again.read(5), "again");
}

TEST_F(UdpBridge, BroadcastsReachThePortsOfTheReceivingInterfaceAndUnicastOnlyItsAddress)
{
    REQUIRE_TEST_NETWORK();
    // One port number, three ports: one per local address and one on all.
    UdpPeer answers;
    const int port = korvtest::freeUdpPort();
    const QStringList names{"COMA", "COMB", "COMW"};
    ASSERT_TRUE(add(record("COMA", korvtest::kSandboxAddress, port, "127.0.0.1", answers.port())));
    ASSERT_TRUE(add(record("COMB", "127.0.0.1", port, "127.0.0.1", answers.port())));
    ASSERT_TRUE(add(record("COMW", "0.0.0.0", port, "127.0.0.1", answers.port())));
    std::map<QString, PortApp*> apps;
    for (const QString& name : names)
        apps[name] = &open(name);

    UdpPeer onSandbox(korvtest::kSandboxAddress), onLoopback("127.0.0.1");
    struct Case {
        const char* what;
        const UdpPeer& from;
        const char* to;
        QStringList ports; // those that get it
    };
    const std::vector<Case> cases{
        {"limited broadcast on the test interface", onSandbox, "255.255.255.255", {"COMA", "COMW"}},
        {"broadcast of the test subnet", onSandbox, "10.231.0.255", {"COMA", "COMW"}},
        {"broadcast of the loopback net", onLoopback, "127.255.255.255", {"COMB", "COMW"}},
        {"unicast to the test address", onLoopback, korvtest::kSandboxAddress, {"COMA"}},
        {"unicast to the loopback address", onSandbox, "127.0.0.1", {"COMB"}},
        {"unicast to a local address without a port", onLoopback, "127.0.0.2", {"COMW"}},
    };
    std::map<QString, QByteArray> expected;
    for (const Case& c : cases) {
        const QByteArray payload = QByteArray("<") + c.what + ">";
        ASSERT_TRUE(c.from.sendTo(c.to, port, payload)) << c.what;
        for (const QString& name : c.ports)
            expected[name] += payload;
    }
    // A last datagram to each port's own address closes its stream: whatever
    // reached a port that should not have got it stands before it.
    const std::map<QString, const char*> own{
        {"COMA", korvtest::kSandboxAddress}, {"COMB", "127.0.0.1"}, {"COMW", "127.0.0.2"}};
    for (const QString& name : names) {
        onLoopback.sendTo(own.at(name), port, "|end");
        expected[name] += "|end";
        EXPECT_EQ(apps[name]->read(int(expected[name].size())).toStdString(),
                  expected[name].toStdString())
            << qPrintable(name);
    }
}

TEST_F(UdpBridge, PortsSharingAPortNumberStopOneByOneAndTheRestKeepReceiving)
{
    REQUIRE_TEST_NETWORK();
    UdpPeer answers;
    const int port = korvtest::freeUdpPort();
    ASSERT_TRUE(add(record("COMA", korvtest::kSandboxAddress, port, "127.0.0.1", answers.port())));
    ASSERT_TRUE(add(record("COMB", "127.0.0.1", port, "127.0.0.1", answers.port())));
    PortApp& b = open("COMB");
    UdpPeer onSandbox(korvtest::kSandboxAddress);

    // COMA goes: its address is no longer served, COMB still is, through the
    // same socket, and broadcasts on the test interface reach nobody.
    ASSERT_TRUE(m_manager->DeleteByRecord(transport("COMA")->VSPInfo()));
    onSandbox.sendTo("255.255.255.255", port, "lost");
    onSandbox.sendTo(korvtest::kSandboxAddress, port, "lost");
    onSandbox.sendTo("127.0.0.1", port, "kept");
    EXPECT_EQ(b.read(4), "kept");
    ASSERT_TRUE(b.write("out"));
    EXPECT_EQ(korvtest::joined(answers.receive(3)), "out");

    // A port on all addresses joins later and gets the broadcasts again.
    ASSERT_TRUE(add(record("COMW", "0.0.0.0", port, "127.0.0.1", answers.port())));
    PortApp& w = open("COMW");
    onSandbox.sendTo("255.255.255.255", port, "all");
    EXPECT_EQ(w.read(3), "all");
    b.close();

    // With the last port of the number gone, the number is free again.
    ASSERT_TRUE(waitUntil([&] { return !transport("COMB")->VSPisOpen(); }));
    ASSERT_TRUE(m_manager->DeleteByRecord(transport("COMB")->VSPInfo()));
    EXPECT_FALSE(UdpPeer("127.0.0.1", port).isBound());
    w.close();
    ASSERT_TRUE(waitUntil([&] { return !transport("COMW")->VSPisOpen(); }));
    ASSERT_TRUE(m_manager->DeleteByRecord(transport("COMW")->VSPInfo()));
    EXPECT_TRUE(UdpPeer("127.0.0.1", port).isBound());
}

TEST_F(UdpBridge, PortsOnAMulticastGroupJoinItAndTheLastToStopLeavesIt)
{
    REQUIRE_TEST_NETWORK();
    const char* group = "239.255.42.17";
    ASSERT_FALSE(korvtest::igmpListsGroup(group));
    UdpPeer answers;
    const int port1 = korvtest::freeUdpPort();
    const int port2 = korvtest::freeUdpPort();
    ASSERT_TRUE(add(record("COM1", group, port1, "127.0.0.1", answers.port())));
    ASSERT_TRUE(add(record("COM2", group, port2, "127.0.0.1", answers.port())));
    EXPECT_TRUE(korvtest::igmpListsGroup(group));
    PortApp& app1 = open("COM1");
    PortApp& app2 = open("COM2");

    UdpPeer sender(korvtest::kSandboxAddress);
    ASSERT_TRUE(sender.multicastVia(korvtest::kSandboxAddress));
    sender.sendTo(group, port1, "one");
    sender.sendTo(group, port2, "two");
    EXPECT_EQ(app1.read(3), "one");
    EXPECT_EQ(app2.read(3), "two");

    // The group stays joined while one of its ports runs.
    app1.close();
    ASSERT_TRUE(waitUntil([&] { return !transport("COM1")->VSPisOpen(); }));
    ASSERT_TRUE(m_manager->DeleteByRecord(transport("COM1")->VSPInfo()));
    EXPECT_TRUE(korvtest::igmpListsGroup(group));
    sender.sendTo(group, port2, "still");
    EXPECT_EQ(app2.read(5), "still");

    app2.close();
    ASSERT_TRUE(waitUntil([&] { return !transport("COM2")->VSPisOpen(); }));
    ASSERT_TRUE(m_manager->DeleteByRecord(transport("COM2")->VSPInfo()));
    EXPECT_TRUE(waitUntil([&] { return !korvtest::igmpListsGroup(group); }));
}

} // namespace
