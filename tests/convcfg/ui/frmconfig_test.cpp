#include "convcfg/ui/frmconfig.h"

#include "convcfg/telvar_2p.h"
#include "convcfg/ui/frmdevlist.h"
#include "ipbox/qx_iptextbox.h"
#include "tests/common/testutil.h"
#include "tests/convcfg/ui/converter_sim.h"
#include "tests/convcfg/ui/message_catcher.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using namespace korv;

namespace
{

// Two converters played by devsim; the second is the one configured (list row 2).
const char* const kOther = "mac=00-1A-2B-0C-4D-01,ip=127.0.0.9,din=1,mask=255.0.0.0,gw=127.0.0.1";
const char* const kReported = "mac=00-1A-2B-0C-4D-5E,ip=127.0.0.2,din=12345,baud=7,parity=2,if=1,"
                              "mode=1,mask=255.0.0.0,gw=127.0.0.254,alive=5,pack=10";

// A form for row 2 of a real search answered by devsim. "Broadcast" goes to 127.0.0.3, so
// the address a command was sent to tells broadcast and direct sending apart.
class FrmConfigTest : public ::testing::Test
{
protected:
    // Starts devsim with `simArgs` (two converters), searches by broadcast or by address
    // (127.0.0.1) as a user would, and selects row 2.
    void find(const QStringList& simArgs = {"--device", kOther, "--device", kReported},
              bool byAddress = false)
    {
        ASSERT_TRUE(sim.start(simArgs));
        session.setConverterPort(sim.port());
        session.setBroadcastAddress(QHostAddress(QStringLiteral("127.0.0.3")));
        if (byAddress) {
            devList.Get_IP();
            auto* box = devList.findChild<QX_IPTextbox*>("txtIPDevSearch");
            ASSERT_NE(box, nullptr);
            for (int i = 0; i < 4; ++i)
                box->setIp(i, QStringLiteral("127.0.0.1").split('.')[i]);
            devList.cmdOK_Click();
        } else {
            session.IP_Search_Mode = false;
            devList.QX_Broadcast_Search();
        }
        ASSERT_TRUE(korvtest::waitUntil([&] { return session.Dev_Count == 2; }));
        devList.cmdStop_Click();
        EXPECT_EQ(session.IP_Search_Mode, byAddress);
        devList.grid_Devlist_Click(2);
        ASSERT_EQ(session.Selected_Dev, 2);
        reported = session.Dev_List[1].encode();
    }

    void open(bool waitActive = true)
    {
        form = new frmConfig(session);
        form->show();
        if (waitActive)
            activate();
    }

    // A closed message box leaves no active window on the offscreen platform (there is no
    // window manager to hand the activation back): give it back as one would.
    void activate() const
    {
        if (form->isActiveWindow())
            return;
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    }

    template <typename T> T* child(const char* name) const
    {
        T* w = form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    QLineEdit* part(const char* box, int i) const
    {
        return child<QX_IPTextbox>(box)->findChild<QLineEdit*>(QStringLiteral("txtIP%1").arg(i));
    }

    // Puts the focus on `w`, selects its text and types `text`, as a user would.
    void typeInto(QWidget* w, const QString& text) const
    {
        activate();
        w->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(korvtest::waitUntil([&] { return w->hasFocus(); }));
        if (auto* list = qobject_cast<QComboBox*>(w))
            list->lineEdit()->selectAll();
        else if (auto* edit = qobject_cast<QLineEdit*>(w))
            edit->selectAll();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
        QTest::keyClicks(QApplication::focusWidget(), text);
    }

    // Chooses the entry with the arrow keys, as a user would; each step is a choice from
    // the list (the index moves away first when it is on the entry already).
    void choose(const char* name, const QString& entry) const
    {
        activate();
        auto* list = child<QComboBox>(name);
        const int target = list->findText(entry);
        ASSERT_GE(target, 0) << entry.toStdString();
        list->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(korvtest::waitUntil([&] { return list->lineEdit()->hasFocus(); }));
        if (list->currentIndex() == target)
            QTest::keyClick(list->lineEdit(), target > 0 ? Qt::Key_Up : Qt::Key_Down);
        for (int n = 0; n < list->count() && list->currentIndex() != target; ++n)
            QTest::keyClick(list->lineEdit(),
                            list->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
        EXPECT_EQ(list->currentText(), entry);
    }

    void pressTab() const
    {
        activate();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }

    void setBox(const char* box, const QStringList& parts) const
    {
        for (int i = 0; i < 4; ++i)
            child<QX_IPTextbox>(box)->setIp(i, parts[i]);
    }

    // The command that carries what was reported, unchanged ("#$" 01, bytes 3 to 32 of the
    // reply, 20 zeros, "<>").
    QByteArray reportedCommand() const
    {
        return hex("232401") + reported.mid(3, 30) + QByteArray(20, '\0') + hex("3C3E");
    }

    static QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

    configtest::TConverterSim sim;
    TTelvarSession session;
    frmDevList devList{session};
    QByteArray reported; // the stored reply of the configured device
    msgtest::MessageCatcher messages;
    QPointer<frmConfig> form;

    void TearDown() override { delete form.data(); }
};

TEST_F(FrmConfigTest, ShowsWhatTheDeviceReported)
{
    find();
    open();
    const QStringList host = TTelvarSession::Local_IP().split('.');
    auto boxTexts = [&](const char* name) {
        auto* b = child<QX_IPTextbox>(name);
        return QStringList{b->IP0(), b->IP1(), b->IP2(), b->IP3()};
    };
    EXPECT_EQ(boxTexts("txtipHost"), host);
    EXPECT_EQ(child<QLineEdit>("txtDin")->text(), "12345");
    EXPECT_EQ(boxTexts("txtipDevice"), (QStringList{"127", "0", "0", "2"}));
    EXPECT_EQ(boxTexts("txSubnetDevice"), (QStringList{"255", "0", "0", "0"}));
    EXPECT_EQ(boxTexts("txtGatewayDevice"), (QStringList{"127", "0", "0", "254"}));
    EXPECT_EQ(child<QComboBox>("cmbMode")->currentText(), "DLL");
    EXPECT_EQ(child<QComboBox>("cmbBaud0")->currentText(), "115200");
    EXPECT_EQ(child<QComboBox>("cmbParity0")->currentText(), "Even");
    EXPECT_EQ(child<QComboBox>("cmbIF0")->currentText(), "RS-422");
    EXPECT_EQ(child<QLineEdit>("txtSock_Alive_Time")->text(), "5");
    EXPECT_EQ(child<QLineEdit>("txtPacketization_timeout")->text(), "10");
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_FALSE(session.menusEnabled());

    const QStringList baud{"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"};
    QStringList entries;
    for (int i = 0; i < child<QComboBox>("cmbBaud0")->count(); ++i)
        entries << child<QComboBox>("cmbBaud0")->itemText(i);
    EXPECT_EQ(entries, baud);
}

TEST_F(FrmConfigTest, ReceivedIndexesOutOfRangeAreCorrectedWithAMessage)
{
    find({"--device", kOther, "--device", QString(kReported) + ",baud=9,parity=5,if=3"});
    const Device_Packet& e = session.Dev_List[1];
    open(false);
    ASSERT_TRUE(korvtest::waitUntil([&] { return messages.shown.size() == 3; }));
    const char* const texts[] = {
        "Invalid Baudrate read for COM PORT. Showing Default baudrate 9600",
        "Invalid Parity read for COM PORT. Showing Default *NONE* parity",
        "Invalid Interface read for COM PORT. Showing Default *RS232* Interface",
    };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(messages.shown[i].text, texts[i]);
        EXPECT_EQ(messages.shown[i].title, "Error:- Recieved Invalid Setting");
        EXPECT_EQ(messages.shown[i].icon, QMessageBox::Warning);
    }
    EXPECT_EQ(child<QComboBox>("cmbBaud0")->currentText(), "9600");
    EXPECT_EQ(child<QComboBox>("cmbParity0")->currentText(), "None");
    EXPECT_EQ(child<QComboBox>("cmbIF0")->currentText(), "RS-232");
    EXPECT_EQ(e.Baud_Index, 3);
    EXPECT_EQ(e.Parity_Index, 0);
    EXPECT_EQ(e.Interface_Index, 0);
}

// Apply sends one command with the form's values: by broadcast after a broadcast search,
// to the reported address after a search by address (even when the address changes).
TEST_F(FrmConfigTest, ApplySendsOneSettingCommandToTheRightAddress)
{
    for (const bool byAddress : {false, true}) {
        SCOPED_TRACE(byAddress ? "search by address" : "broadcast search");
        find({"--device", kOther, "--device", kReported}, byAddress);
        open();
        setBox("txtipDevice", {"10", "1", "2", "3"});
        setBox("txSubnetDevice", {"255", "255", "0", "0"});
        setBox("txtGatewayDevice", {"10", "1", "0", "1"});
        choose("cmbBaud0", "1200");
        choose("cmbParity0", "Odd");
        choose("cmbIF0", "RS-485");
        choose("cmbMode", "VIRTUAL");
        typeInto(child<QLineEdit>("txtDin"), "2147483647");
        typeInto(child<QLineEdit>("txtSock_Alive_Time"), "255");
        typeInto(child<QLineEdit>("txtPacketization_timeout"), "0");
        QTest::mouseClick(child<QPushButton>("cmdApply"), Qt::LeftButton);

        const auto commands = sim.settingCommands();
        ASSERT_EQ(commands.size(), 1u);
        const QByteArray expected = hex("2324") + hex("01") + hex("001A2B0C4D5E") +
                                    hex("0A010203") + hex("7FFFFFFF") + hex("0043") +
                                    hex("00010200") + hex("FFFF0000") + hex("0A010001") +
                                    hex("FF00") + QByteArray(20, '\0') + hex("3C3E");
        EXPECT_EQ(commands[0].data.toHex(' '), expected.toHex(' '));
        EXPECT_EQ(commands[0].to, QHostAddress(byAddress ? "127.0.0.2" : "127.0.0.3"));
        EXPECT_TRUE(messages.shown.empty());
        EXPECT_TRUE(korvtest::waitUntil([&] { return form.isNull(); })) << "form unloaded";
        EXPECT_TRUE(session.menusEnabled());
    }
}

// A changed DIN goes most significant byte first (DIN 1 as 00 00 00 01), a fractional
// one rounded; the fields left alone carry what was reported.
TEST_F(FrmConfigTest, ApplyEncodesTheDinMostSignificantByteFirst)
{
    find();
    const struct {
        const char* din;
        const char* bytes;
    } cases[] = {{"1", "00000001"}, {"2.6", "00000003"}, {"2147483647", "7FFFFFFF"}};
    for (const auto& c : cases) {
        open();
        child<QLineEdit>("txtDin")->setText(c.din);
        form->cmdApply_Click();
        const auto commands = sim.settingCommands();
        ASSERT_EQ(commands.size(), 1u) << c.din;
        QByteArray expected = reportedCommand();
        expected.replace(13, 4, QByteArray::fromHex(c.bytes));
        EXPECT_EQ(commands[0].data.toHex(' '), expected.toHex(' ')) << c.din;
        EXPECT_TRUE(messages.shown.empty());
        // The next round sees only its own command.
        ASSERT_TRUE(korvtest::waitUntil([&] { return form.isNull(); }));
        find();
    }
}

// "Apply" on the form as it opened sends back what the converter reported, also values
// the field checks would refuse had the user typed them; a value a check changes is one
// the user was told about. Tabbing through every field changes nothing either.
TEST_F(FrmConfigTest, UnchangedFieldsAreSentBackAsReported)
{
    const char* const allZero =
        "The combination of Device IP address and subnet mask is invalid. All of the bits in "
        "host address portion of the IP address are set to 0. Please enter a valid combination "
        "of Device IP address and Subnet Mask";
    const struct {
        const char* name;
        QStringList simArgs;
        int offset; // a field of the command, checked against literal bytes
        const char* bytes;
        const char* message; // the one message shown, or null
        bool atOpen;         // shown when the form opens, else on "Apply"
    } cases[] = {
        {"gateway 0.0.0.0",
         {"--device", kOther, "--device", QString(kReported) + ",gw=0.0.0.0"},
         27,
         "00000000",
         nullptr,
         false},
        {"DIN 0",
         {"--device", kOther, "--device", QString(kReported) + ",din=0"},
         13,
         "00000000",
         nullptr,
         false},
        {"negative DIN, mode byte 5",
         {"--device", kOther, "--device", QString(kReported) + ",din=-7,mode=5"},
         13,
         "FFFFFFF90043070201"
         "05",
         nullptr,
         false},
        {"devsim defaults", {"--count", "2"}, 9, "C0A80133000003E9", nullptr, false},
        // A received index out of range is shown as its default, with a message, and sent so.
        {"baud index 9",
         {"--device", kOther, "--device", QString(kReported) + ",baud=9"},
         19,
         "03",
         "Invalid Baudrate read for COM PORT. Showing Default baudrate 9600",
         true},
        // The address and mask pair is checked on "Apply" whoever set it: a /32 mask leaves
        // no host part. Nothing is sent and nothing rewritten.
        {"mask 255.255.255.255",
         {"--device", kOther, "--device", QString(kReported) + ",mask=255.255.255.255"},
         0,
         "",
         allZero,
         false},
    };
    for (const auto& c : cases) {
        for (const bool tabThrough : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (tabThrough ? ", tabbed through" : ""));
            find(c.simArgs);
            messages.shown.clear();
            open(false);
            if (c.atOpen) {
                ASSERT_TRUE(korvtest::waitUntil([&] { return !messages.shown.empty(); }));
            }
            activate();
            if (tabThrough) {
                part("txtipHost", 0)->setFocus(Qt::OtherFocusReason);
                for (int n = 0; n < 40 && form->focusWidget() != child<QWidget>("cmdApply"); ++n)
                    pressTab();
                ASSERT_EQ(form->focusWidget(), child<QWidget>("cmdApply"));
                QTest::keyClick(child<QWidget>("cmdApply"), Qt::Key_Space);
            } else {
                QTest::mouseClick(child<QPushButton>("cmdApply"), Qt::LeftButton);
            }

            const auto commands = sim.settingCommands();
            if (c.message) {
                ASSERT_EQ(messages.shown.size(), 1u);
                EXPECT_EQ(messages.shown[0].text, c.message);
            } else {
                EXPECT_TRUE(messages.shown.empty());
            }
            if (c.offset != 0) {
                ASSERT_EQ(commands.size(), 1u);
                QByteArray expected = reportedCommand();
                if (c.atOpen)
                    expected[19] = 3; // the corrected index the form showed
                EXPECT_EQ(commands[0].data.toHex(' '), expected.toHex(' '));
                EXPECT_EQ(
                    commands[0].data.mid(c.offset, int(strlen(c.bytes)) / 2).toHex().toUpper(),
                    c.bytes);
                EXPECT_TRUE(korvtest::waitUntil([&] { return form.isNull(); }));
            } else {
                EXPECT_TRUE(commands.empty()) << "nothing was sent";
                ASSERT_FALSE(form.isNull()) << "form stays open";
                EXPECT_EQ(child<QX_IPTextbox>("txSubnetDevice")->IP3(), "255") << "mask as shown";
                delete form.data();
            }
        }
    }
}

TEST_F(FrmConfigTest, LeavingAFieldChecksIt)
{
    const struct {
        const char* field;
        const char* typed;
        const char* title;
        const char* text;
        const char* after; // field text after the check
    } cases[] = {
        {"txtDin", "0", "Error:- Invalid DIN", "Device DIN should be between 1 to 2147483647", "1"},
        {"txtDin", "2147483648", "Error:- Invalid DIN",
         "Device DIN should be between 1 to 2147483647", "1"},
        {"txtDin", "", "Error:- Empty Field",
         "You can not keep this field empty. Please enter valid DIN", ""},
        {"txtDin", "12a", "Error:- Non numeric value", "Please enter valid DIN number", "12a"},
        {"txtSock_Alive_Time", "300", "Error:- Invalid Socket Alive Time Value",
         "Socket alive time value should be between 0 to 255", "255"},
        {"txtSock_Alive_Time", "", "Error:- Empty Field",
         "You can not keep this field empty. Please enter valid value between 0 to 255", ""},
        {"txtSock_Alive_Time", "x", "Error:- Non numeric value",
         "Please enter valid value between 0 to 255", "x"},
        {"txtPacketization_timeout", "999", "Error:- Invalid Packetization Time Value",
         "Packetization time value should be between 0 to 255", "255"},
        {"txtPacketization_timeout", "", "Error:- Empty Field",
         "You can not keep this field empty. Please enter valid value between 0 to 255", ""},
        {"cmbBaud0", "9601", "Error:- Invalid Baudrate for COM PORT 1",
         "Please select proper baudrate from drop down list", "9601"},
        // Typed text names no entry, even one spelt like an entry.
        {"cmbBaud0", "9600", "Error:- Invalid Baudrate for COM PORT 1",
         "Please select proper baudrate from drop down list", "9600"},
        {"cmbParity0", "Mark", "Error:- Invalid Parity for COM PORT 1",
         "Please select valid PARITY setting from drop down list", "Mark"},
        {"cmbIF0", "RS232", "Error:- Invalid Interface for COM PORT 1",
         "Please select proper INTERFACE from dropdown list", "RS232"},
        {"cmbMode", "", "Error:- Invalid MODE Selection",
         "Please select valid MODE setting from drop down list", ""},
    };
    find();
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " <- '" + c.typed + "'");
        messages.shown.clear();
        QWidget* field = child<QWidget>(c.field);
        typeInto(field, c.typed);
        pressTab();
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].title, c.title);
        EXPECT_EQ(messages.shown[0].text, c.text);
        EXPECT_EQ(messages.shown[0].icon, QMessageBox::Critical);
        const QString text = qobject_cast<QComboBox*>(field)
                                 ? qobject_cast<QComboBox*>(field)->currentText()
                                 : qobject_cast<QLineEdit*>(field)->text();
        EXPECT_EQ(text, c.after);
        EXPECT_EQ(form->focusWidget(), field) << "focus back";
        // A valid value again (an entry chosen from the list), so moving on to the next
        // case leaves this field quietly.
        if (auto* list = qobject_cast<QComboBox*>(field))
            choose(c.field, list->itemText(0));
        else
            qobject_cast<QLineEdit*>(field)->setText("1");
    }

    // Valid values pass without a message.
    messages.shown.clear();
    for (const auto& [name, value] : {std::pair{"txtDin", "7"}, {"txtSock_Alive_Time", "0"}}) {
        typeInto(child<QWidget>(name), value);
        pressTab();
    }
    choose("cmbBaud0", "9600");
    pressTab();
    choose("cmbMode", "DLL");
    pressTab();
    EXPECT_TRUE(messages.shown.empty());
    form->cmdApply_Click();
    const auto commands = sim.settingCommands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].data.mid(13, 10).toHex().toUpper(), "00000007004303000001")
        << "DIN 7, baud 9600, parity and interface as chosen in the loop, mode DLL";
}

TEST_F(FrmConfigTest, LeavingAnAddressPartChecksIt)
{
    const struct {
        const char* box;
        int part;
        const char* typed;
        const char* title;
        const char* fixedText;
        const char* after;
    } cases[] = {
        {"txtipDevice", 0, "0", "Error:- Invalid Device IP Byte 1",
         " is not a valid entry. Please specify a value between 1 to 223 for FIRST byte of "
         "Device IP address.",
         "223"},
        {"txtipDevice", 0, "", "Error:- Invalid Device IP Byte 1",
         " is not a valid entry. Please specify a value between 1 to 223 for FIRST byte of "
         "Device IP address.",
         "223"},
        {"txtipHost", 0, "224", "Error:- Invalid HOST IP Byte 1",
         " is not a valid entry. Please specify a value between 1 to 223 for FIRST byte of Host "
         "IP address.",
         "223"},
        {"txtipHost", 2, "256", "Error:- Invalid HOST IP Byte 3",
         " is not a valid entry. Please specify a value between 0 to 255 for THIRD byte of Host "
         "IP address.",
         "255"},
        {"txSubnetDevice", 1, "300", "Error:- Invalid Subnet Mask Byte 2",
         " is not a valid entry. Please specify a value between 0 to 255 for SECOND byte of "
         "Subnet mask.",
         "255"},
        {"txSubnetDevice", 3, "300", "Error:- Invalid Subnet Mask Byte 4",
         " is not a valid entry. Please specify a value between 0 to 255 for FOURTH byte of "
         "Subnet mask.",
         "0"},
        {"txtGatewayDevice", 0, "0", "Error:- Invalid Gateway Byte 1",
         " is not a valid entry. Please specify a value between 1 to 255 for FIRST byte of "
         "Device Gateway address.",
         "255"},
        {"txtGatewayDevice", 3, "999", "Error:- Invalid Gateway Byte 4",
         " is not a valid entry. Please specify a value between 0 to 255 for FOURTH byte of "
         "Device Gateway address.",
         "255"},
    };
    find();
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.box) + "[" + std::to_string(c.part) + "] <- '" + c.typed + "'");
        messages.shown.clear();
        QLineEdit* field = part(c.box, c.part);
        typeInto(field, c.typed);
        if (field->hasFocus()) // three digits already moved on
            pressTab();
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].title, c.title);
        EXPECT_EQ(messages.shown[0].text, QString(c.typed) + c.fixedText);
        EXPECT_EQ(field->text(), c.after);
    }

    // Empty later parts count as 0 and pass.
    messages.shown.clear();
    for (int i = 1; i < 4; ++i) {
        typeInto(part("txtipDevice", i), "");
        pressTab();
    }
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(FrmConfigTest, ApplyRefusesABadMaskOrAddressAndSendsNothing)
{
    const char* const allZero =
        "The combination of Device IP address and subnet mask is invalid. All of the bits in "
        "host address portion of the IP address are set to 0. Please enter a valid combination "
        "of Device IP address and Subnet Mask";
    const char* const allOne =
        "The combination of Device IP address and subnet mask is invalid. All of the bits in "
        "host address portion of the IP address are set to 1. Please enter a valid combination "
        "of Device IP address and Subnet Mask";
    const struct {
        QStringList address;
        QStringList mask;
        const char* title;
        const char* text;
        const char* focused;
    } cases[] = {
        {{"192", "168", "1", "7"},
         {"255", "0", "255", "0"},
         "Error:- Invalid Subnet Mask",
         "You have entered an invalid subnet mask. The subnet mask ha to be contiguous. Please "
         "enter a valid mask.",
         "txSubnetDevice"},
        {{"192", "168", "1", "0"},
         {"255", "255", "255", "0"},
         "Error:- Invalid Device IP/Subnet Mask Combination",
         allZero,
         "txtipDevice"},
        {{"192", "168", "1", "255"},
         {"255", "255", "255", "0"},
         "Error:- Invalid Device IP/Subnet Mask Combination",
         allOne,
         "txtipDevice"},
        {{"192", "168", "1", "7"},
         {"255", "255", "255", "255"},
         "Error:- Invalid Device IP/Subnet Mask Combination",
         allZero,
         "txtipDevice"},
    };
    find();
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.join('.').toStdString() + "/" + c.mask.join('.').toStdString());
        messages.shown.clear();
        setBox("txtipDevice", c.address);
        setBox("txSubnetDevice", c.mask);
        activate();
        QTest::mouseClick(child<QPushButton>("cmdApply"), Qt::LeftButton);
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].title, c.title);
        EXPECT_EQ(messages.shown[0].text, c.text);
        QWidget* focused = form->focusWidget();
        EXPECT_TRUE(focused && child<QWidget>(c.focused)->isAncestorOf(focused));
        ASSERT_FALSE(form.isNull()) << "form stays open";
    }
    EXPECT_TRUE(sim.settingCommands().empty()) << "nothing was sent";
    EXPECT_FALSE(session.menusEnabled());
}

// Apply reached without leaving a field (e.g. by the keyboard) still refuses values that
// cannot be encoded, with the field's own message.
TEST_F(FrmConfigTest, ApplyChecksFieldsThatWereNeverLeft)
{
    const struct {
        const char* field;
        const char* text;
        const char* title;
    } cases[] = {
        {"cmbParity0", "Space", "Error:- Invalid Parity for COM PORT 1"},
        {"txtPacketization_timeout", "999", "Error:- Invalid Packetization Time Value"},
        {"txtDin", "-5", "Error:- Invalid DIN"},
    };
    find();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        open();
        messages.shown.clear();
        typeInto(child<QWidget>(c.field), c.text);
        form->cmdApply_Click();
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].title, c.title);
        EXPECT_FALSE(form.isNull());
        delete form.data();
    }
    // Device address part above 255 set from outside the key filter.
    open();
    messages.shown.clear();
    child<QX_IPTextbox>("txtipDevice")->setIP2("300");
    form->cmdApply_Click();
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].title, "Error:- Invalid Device IP Byte 3");
    EXPECT_EQ(child<QX_IPTextbox>("txtipDevice")->IP2(), "255");
    EXPECT_TRUE(sim.settingCommands().empty()) << "nothing was sent";
}

TEST_F(FrmConfigTest, CancelSendsNothingAndSkipsTheCheckOfTheFieldLeft)
{
    find();
    open();
    EXPECT_FALSE(session.menusEnabled());
    typeInto(child<QLineEdit>("txtDin"), "0");
    QTest::mouseClick(child<QPushButton>("cmdCancel"), Qt::LeftButton);
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_TRUE(korvtest::waitUntil([&] { return form.isNull(); }));
    EXPECT_TRUE(session.menusEnabled());
    EXPECT_TRUE(sim.settingCommands().empty()) << "nothing was sent";
}

// A failed check puts the focus back; the field the focus was going to is not checked
// meanwhile, so one wrong value gives one message.
TEST_F(FrmConfigTest, OneWrongFieldGivesOneMessage)
{
    find();
    open();
    child<QLineEdit>("txtSock_Alive_Time")->setText("");
    typeInto(child<QLineEdit>("txtDin"), "0");
    child<QLineEdit>("txtSock_Alive_Time")->setFocus(Qt::MouseFocusReason);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].title, "Error:- Invalid DIN");
    EXPECT_EQ(form->focusWidget(), child<QLineEdit>("txtDin"));
    EXPECT_EQ(messages.shown.size(), 1u);
}

// Clicking "Apply" while a changed field holds a value its check refuses: the check of the
// field left answers, once; the click sends nothing.
TEST_F(FrmConfigTest, ApplyClickedFromAWrongFieldGivesOneMessageAndSendsNothing)
{
    find();
    const struct {
        const char* field;
        const char* text;
        const char* title;
    } cases[] = {
        {"txtDin", "12a", "Error:- Non numeric value"},
        {"cmbBaud0", "9600", "Error:- Invalid Baudrate for COM PORT 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        open();
        messages.shown.clear();
        typeInto(child<QWidget>(c.field), c.text);
        QTest::mouseClick(child<QPushButton>("cmdApply"), Qt::LeftButton);
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].title, c.title);
        EXPECT_FALSE(form.isNull()) << "form stays open";
        EXPECT_TRUE(sim.settingCommands().empty()) << "nothing was sent";
        delete form.data();
    }
}

} // namespace
