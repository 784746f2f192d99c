// The port editor: layout per run mode, the record it reads, and adding or
// changing a port with every refusal, answered through the test presenter.

#include "manager/ui/vspinfoc.h"

#include "engine/store/inifile.h"
#include "tests/common/testpresenter.h"
#include "tests/manager/ui/langtestutil.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <deque>

using namespace korv;
using korvtest::TShownMessage;
using korvtest::TTestPresenter;

namespace
{

// Uses a copy of the shipped settings and a port folder redirected through KORV_PORT_DIR. m_turns
// counts how many times the editor was shown.
class PortEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString dir = korvtest::makeTempDir();
        korvtest::writeFile(dir + "/KORV.INI", korvtest::readFile(korvtest::shippedSettings()));
        m_ini = std::make_unique<TIniFile>(dir + "/KORV.INI");
        // The system already has COM3.
        m_portDir = korvtest::makeTempDir();
        // An empty file named COM3 makes the editor see COM3 as a port the system already has.
        korvtest::writeFile(m_portDir + "/COM3", "");
        qputenv("KORV_PORT_DIR", QFile::encodeName(m_portDir));
        setMessageTextLookup(nullptr); // message keys stand for their texts
    }
    void TearDown() override { qunsetenv("KORV_PORT_DIR"); }

    // Answers the editor's modal turns in order: each fills the window and
    // returns its result; a turn beyond the list cancels.
    TDialogExec turns(std::deque<std::function<int(TVSPInfow&)>> list)
    {
        // The queue is moved into a shared_ptr, so every copy of the returned callback pops from
        // the same answers.
        auto shared = std::make_shared<decltype(list)>(std::move(list));
        return [shared, this](QDialog& dialog) {
            // Counted before the empty check, so a zero count proves the editor was never shown.
            ++m_turns;
            auto& editor = static_cast<TVSPInfow&>(dialog);
            // Once the answers run out, the editor is rejected, so a refusal loop ends instead of
            // repeating.
            if (shared->empty()) {
                dialog.reject();
                return int(QDialog::Rejected);
            }
            auto next = std::move(shared->front());
            shared->pop_front();
            const int result = next(editor);
            // done closes the dialog with the same code the runner returns, just as a real exec
            // would end.
            dialog.done(result);
            return result;
        };
    }

    // Fills the TCP page. The address box is editable in client mode but a fixed list in server
    // mode, hence the two branches.
    static std::function<int(TVSPInfow&)> enterTcp(const QString& name, const QString& address,
                                                   int port)
    {
        return [=](TVSPInfow& w) {
            w.UISerialName_TCP()->setCurrentIndex(w.UISerialName_TCP()->findText(name));
            if (w.UIMapIP_TCP()->isEditable())
                w.UIMapIP_TCP()->setEditText(address);
            else
                w.UIMapIP_TCP()->setCurrentIndex(w.UIMapIP_TCP()->findText(address));
            w.UIPort_TCP()->setValue(port);
            return int(QDialog::Accepted);
        };
    }

    std::unique_ptr<TIniFile> m_ini;
    QString m_portDir;
    TTestPresenter m_boxes;
    int m_turns = 0;
};

// Other ports: COM5 on device 10.0.0.1:4001, a listener / receiver on 0.0.0.0:4001.
TPortChecks others()
{
    // These callbacks describe ports already set up elsewhere; the editor checks names, device
    // addresses and bindings against them.
    TPortChecks checks;
    checks.nameUsed = [](const QString& n) { return n == "COM5"; };
    checks.tcpipNameUsed = [](const QString& t) { return t == "10.0.0.1:4001"; };
    checks.bindingUsed = [](const QString& a, int p) {
        return (a == "0.0.0.0" || a == "127.0.0.1") && p == 4001;
    };
    return checks;
}

TEST_F(PortEditor, NewClientPortIsShownUntilItIsValidAndFree)
{
    const auto result = NewVSPDialog(nullptr, m_ini.get(), rm_master, others(),
                                     turns({
                                         enterTcp("COM6", "10.0.0.0", 4001), // invalid address
                                         enterTcp("COM5", "10.0.0.2", 4001), // name used
                                         enterTcp("COM6", "10.0.0.1", 4001), // device used
                                         enterTcp("COM6", "10.0.0.1", 4002), // fine
                                     }));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->PortName, "COM6");
    EXPECT_EQ(result->IPAddr, "10.0.0.1");
    EXPECT_EQ(result->IPPort, 4002);
    EXPECT_EQ(result->MapMode, rm_master);
    EXPECT_TRUE(result->Active);
    EXPECT_EQ(m_boxes.texts(),
              QStringList({"vspinfoinval_error", "msg_serialused", "msg_tcpipnameused"}));
    for (const TShownMessage& m : m_boxes.messages())
        EXPECT_EQ(m.kind, TShownMessage::Info);
    // The last entry is the next default.
    EXPECT_EQ(m_ini->readString("defvalue", "New_DefIP"), "10.0.0.1");
    // The accepted address and port become the defaults for the next new port.
    EXPECT_EQ(m_ini->readString("defvalue", "New_DefPort"), "4002");
}

TEST_F(PortEditor, NewServerAndUdpPortsRefuseABindingInUse)
{
    auto server =
        NewVSPDialog(nullptr, m_ini.get(), rm_slave, others(),
                     turns({enterTcp("COM6", "0.0.0.0", 4001), enterTcp("COM6", "0.0.0.0", 4003)}));
    ASSERT_TRUE(server.has_value());
    EXPECT_EQ(server->IPAddr, "0.0.0.0");
    EXPECT_EQ(server->IPPort, 4003);
    EXPECT_EQ(server->MapMode, rm_slave);
    EXPECT_EQ(m_boxes.texts(), QStringList({"msg_listportused"}));

    m_boxes.clear();
    auto enterUdp = [](int recPort) {
        return [recPort](TVSPInfow& w) {
            w.UISerialName_UDP()->setCurrentIndex(w.UISerialName_UDP()->findText("COM7"));
            w.UIRecAddr_UDP()->setEditText("127.0.0.1");
            w.UIRecPort_UDP()->setValue(recPort);
            return int(QDialog::Accepted);
        };
    };
    auto udp = NewVSPDialog(nullptr, m_ini.get(), rm_udpb, others(),
                            turns({enterUdp(4001), enterUdp(4005)}));
    ASSERT_TRUE(udp.has_value());
    EXPECT_EQ(udp->PortName, "COM7");
    EXPECT_EQ(udp->IPAddr, "127.0.0.1");
    EXPECT_EQ(udp->IPPort, 4005);
    EXPECT_EQ(udp->IPAddr2, "255.255.255.255");
    EXPECT_EQ(udp->IPPort2, 7101);
    EXPECT_EQ(udp->MapMode, rm_udpb);
    EXPECT_EQ(m_boxes.texts(), QStringList({"msg_listportused"}));
}

TEST_F(PortEditor, CancelAddsNothingAndKeepsTheTypedDefaults)
{
    // Cancelling returns no record, yet the typed address and port are still saved as defaults.
    const auto result =
        NewVSPDialog(nullptr, m_ini.get(), rm_master, others(), turns({[](TVSPInfow& w) {
                         w.UIMapIP_TCP()->setEditText("10.1.2.3");
                         w.UIPort_TCP()->setValue(4555);
                         return int(QDialog::Rejected);
                     }}));
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(m_boxes.texts().isEmpty());
    // Reopened by file name, which proves the defaults reached the disk.
    const TIniFile disk(m_ini->fileName());
    EXPECT_EQ(disk.readString("defvalue", "New_DefIP"), "10.1.2.3");
    EXPECT_EQ(disk.readString("defvalue", "New_DefPort"), "4555");
}

TEST_F(PortEditor, EditingKeepsItsOwnNameAndAddressAndRefusesOthers)
{
    TVSPInfo old;
    old.PortName = "COM5";
    old.IPAddr = "10.0.0.1";
    old.IPPort = 4001;
    old.MapMode = rm_master;
    old.Active = true;
    // Unchanged: COM5 and 10.0.0.1:4001 are its own, no refusal.
    auto same =
        EditVSPDialog(nullptr, m_ini.get(), rm_master, old, others(), turns({[](TVSPInfow& w) {
                          // When editing a TCP port, its name is locked.
                          EXPECT_FALSE(w.UISerialName_TCP()->isEnabled());
                          EXPECT_EQ(w.UIMapIP_TCP()->currentText(), "10.0.0.1");
                          EXPECT_EQ(w.UIPort_TCP()->value(), 4001);
                          EXPECT_FALSE(w.SerialNameChanged());
                          EXPECT_FALSE(w.IPorPortChanged());
                          return int(QDialog::Accepted);
                      }}));
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->PortName, "COM5");
    EXPECT_TRUE(m_boxes.texts().isEmpty());

    // Server: moving to a listen port in use is refused.
    old.IPAddr = "0.0.0.0";
    old.IPPort = 4002;
    old.MapMode = rm_slave;
    // The first turn is refused and the editor comes back. The second turn cancels, so no record
    // is returned.
    auto moved = EditVSPDialog(nullptr, m_ini.get(), rm_slave, old, others(),
                               turns({[](TVSPInfow& w) {
                                          w.UIPort_TCP()->setValue(4001);
                                          EXPECT_TRUE(w.IPorPortChanged());
                                          return int(QDialog::Accepted);
                                      },
                                      [](TVSPInfow&) { return int(QDialog::Rejected); }}));
    EXPECT_FALSE(moved.has_value());
    EXPECT_EQ(m_boxes.texts(), QStringList({"msg_listportused"}));
}

TEST_F(PortEditor, ARecordThatCannotBeShownEndsTheEdit)
{
    TVSPInfo old;
    old.PortName = "ttyS0"; // no line of "SerialList"
    old.IPAddr = "10.0.0.1";
    old.IPPort = 4001;
    old.MapMode = rm_master;
    // ttyS0 is not in the name list, so loading fails before any turn, and one error message is
    // shown.
    const auto result = EditVSPDialog(nullptr, m_ini.get(), rm_master, old, others(), turns({}));
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(m_turns, 0);
    ASSERT_EQ(m_boxes.messages().size(), 1u);
    EXPECT_EQ(m_boxes.messages()[0].kind, TShownMessage::Error);
    EXPECT_EQ(m_boxes.messages()[0].text, "analyvspinfofalse_error");

    TVSPInfow w;
    w.setGConfig(m_ini.get());
    w.InitLists();
    w.setRunMode(rm_master);
    // A blank record is refused, and so is a listed name with an empty address.
    EXPECT_FALSE(w.LoadVSPInfo(TVSPInfo{}));
    old.PortName = "COM4";
    old.IPAddr.clear();
    EXPECT_FALSE(w.LoadVSPInfo(old));
}

TEST_F(PortEditor, LayoutFollowsTheRunModeAndFormMode)
{
    TVSPInfow w;
    w.setGConfig(m_ini.get());
    w.InitLists();
    // Before any run mode is set, the defaults come from the shipped file, and the system's COM3
    // is offered.
    EXPECT_EQ(w.UIMapIP_TCP()->currentText(), "192.168.192.100");
    EXPECT_EQ(w.UIPort_TCP()->value(), 6020);
    EXPECT_GE(w.UISerialName_TCP()->findText("COM3"), 0);

    w.setRunMode(rm_slave);
    w.setfrmMode(fm_new);
    // The system's COM3 is not offered for a new port.
    EXPECT_LT(w.UISerialName_TCP()->findText("COM3"), 0);
    EXPECT_LT(w.UISerialName_UDP()->findText("COM3"), 0);
    EXPECT_GE(w.UISerialName_TCP()->findText("COM4"), 0);
    EXPECT_FALSE(w.UIMapIP_TCP()->isEditable());
    EXPECT_EQ(w.UIMapIP_TCP()->itemText(0), "0.0.0.0");
    EXPECT_EQ(w.UIMapMode_TCP()->currentText(), "Server");
    // lb_msg is visible in server and UDP broadcast modes.
    EXPECT_FALSE(w.lb_msg()->isHidden());

    TVSPInfow u;
    u.setGConfig(m_ini.get());
    u.InitLists();
    u.setRunMode(rm_udpb);
    EXPECT_EQ(u.UIMapMode_UDP()->currentText(), "UDP_BC");
    EXPECT_EQ(u.UISendAddr_UDP()->currentText(), "255.255.255.255");
    EXPECT_EQ(u.UIRecPort_UDP()->value(), 7102);
    EXPECT_EQ(u.UISendPort_UDP()->value(), 7101);
    EXPECT_FALSE(u.lb_msg()->isHidden());
    // In UDP mode the name can be changed while editing.
    u.setfrmMode(fm_edit);
    // In UDP edit mode the name stays changeable, and COM3 is offered again.
    EXPECT_TRUE(u.UISerialName_UDP()->isEnabled());
    EXPECT_GE(u.UISerialName_UDP()->findText("COM3"), 0);
}

} // namespace
