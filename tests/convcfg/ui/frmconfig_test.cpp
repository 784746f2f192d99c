#include "convcfg/ui/frmconfig.h"

#include "convcfg/telvar_2p.h"
#include "ipbox/qx_iptextbox.h"
#include "tests/common/testutil.h"
#include "tests/convcfg/ui/message_catcher.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <memory>

using namespace korv;

namespace
{

// The device as a search reply left it in the table.
Device_Packet reportedDevice()
{
    // Start bytes, type code and every field the form shows are set, so the form and a command
    // built from it can be checked value by value.
    Device_Packet d;
    d.Start1 = 0x24;
    d.Start2 = 0x23;
    d.MAC = {0x00, 0x1A, 0x2B, 0x0C, 0x4D, 0x5E};
    d.IP = {127, 0, 0, 2};
    d.DIN = {0x00, 0x00, 0x30, 0x39}; // 12345
    d.Type_Code = {0x00, 0x43};
    d.Baud_Index = 7;
    d.Parity_Index = 2;
    d.Interface_Index = 1;
    d.Mode = 1;
    d.Subnet = {255, 0, 0, 0};
    d.Gateway = {127, 0, 0, 254};
    d.Socket_Alive_Time = 5;
    d.Packetization_Time = 10;
    return d;
}

// A form for the selected device of a session whose converter port is a local socket
// playing the device. "Broadcast" goes to 127.0.0.3, so the destination address tells
// broadcast and direct sending apart.
class FrmConfigTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(device.bind(QHostAddress::AnyIPv4, 0));
        session.setConverterPort(device.localPort());
        session.setBroadcastAddress(QHostAddress(QStringLiteral("127.0.0.3")));
        session.Dev_List[0] = reportedDevice();
        // The first entry differs only in the last MAC byte. A command carrying ...4D5E therefore
        // shows that the selected entry was used, not the first one.
        session.Dev_List[0].MAC[5] = 0x01;
        session.Dev_List[1] = reportedDevice();
        session.Dev_Count = 2;
        // Selected_Dev counts from 1, so 2 selects Dev_List[1], the entry that the out-of-range
        // test changes.
        session.Selected_Dev = 2;
    }

    // Each call creates a new form; a form left open from before is not closed here. The
    // out-of-range test opens with waitActive false and waits for its three messages instead.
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

    // A missing child is recorded as a test failure naming it, and null is returned.
    template <typename T> T* child(const char* name) const
    {
        T* w = form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    // The parts of an address box are line edits named txtIP0 to txtIP3; i counts from 0.
    QLineEdit* part(const char* box, int i) const
    {
        return child<QX_IPTextbox>(box)->findChild<QLineEdit*>(QStringLiteral("txtIP%1").arg(i));
    }

    // Puts the focus on `w`, selects its text and types `text`, as a user would.
    void typeInto(QWidget* w, const QString& text) const
    {
        activate();
        w->setFocus(Qt::OtherFocusReason);
        // Focus can only be checked once the window is active again, which is why activate() comes
        // first.
        ASSERT_TRUE(korvtest::waitUntil([&] { return w->hasFocus(); }));
        // An editable combo box is cleared through its line edit, so the typed text replaces the
        // old entry rather than adding to it.
        if (auto* list = qobject_cast<QComboBox*>(w))
            list->lineEdit()->selectAll();
        else if (auto* edit = qobject_cast<QLineEdit*>(w))
            edit->selectAll();
        // Keys go to whatever widget holds the focus, as real key presses would.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
        QTest::keyClicks(QApplication::focusWidget(), text);
    }

    void pressTab() const
    {
        activate();
        // Tab leaves the focused field, and leaving a field is what triggers its check.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }

    // setIp fills the parts without typing or moving the focus, so no check for leaving a field
    // runs.
    void setBox(const char* box, const QStringList& parts) const
    {
        for (int i = 0; i < 4; ++i)
            child<QX_IPTextbox>(box)->setIp(i, parts[i]);
    }

    // The setting commands received, up to a marker datagram the test sends itself: no
    // second command can hide behind the first.
    std::vector<QNetworkDatagram> receivedCommands()
    {
        QUdpSocket marker;
        // The marker is sent from a separate socket; the caller reads only the datagrams that
        // arrived before it.
        marker.writeDatagram(QByteArray("end"), QHostAddress::LocalHost, device.localPort());
        std::vector<QNetworkDatagram> got;
        bool done = false;
        korvtest::waitUntil([&] {
            while (device.hasPendingDatagrams()) {
                QNetworkDatagram d = device.receiveDatagram();
                // Every datagram other than the marker is kept, so an unexpected second command
                // makes the caller's size check fail.
                if (d.data() == "end")
                    done = true;
                else
                    got.push_back(d);
            }
            return done;
        });
        // If the marker never arrives, a failure is recorded and whatever did arrive is still
        // returned.
        EXPECT_TRUE(done);
        return got;
    }

    static QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

    TTelvarSession session;
    QUdpSocket device;
    msgtest::MessageCatcher messages;
    QPointer<frmConfig> form;

    // The form may already have deleted itself; the QPointer is then null and the delete does
    // nothing.
    void TearDown() override { delete form.data(); }
};

TEST_F(FrmConfigTest, ShowsWhatTheDeviceReported)
{
    open();
    // The host box shows the local address returned by Local_IP, one part per box field.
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
    // Mode 1 is shown as "DLL", baud index 7 as "115200", parity 2 as "Even" and interface 1 as
    // "RS-422".
    EXPECT_EQ(child<QComboBox>("cmbMode")->currentText(), "DLL");
    EXPECT_EQ(child<QComboBox>("cmbBaud0")->currentText(), "115200");
    EXPECT_EQ(child<QComboBox>("cmbParity0")->currentText(), "Even");
    EXPECT_EQ(child<QComboBox>("cmbIF0")->currentText(), "RS-422");
    EXPECT_EQ(child<QLineEdit>("txtSock_Alive_Time")->text(), "5");
    EXPECT_EQ(child<QLineEdit>("txtPacketization_timeout")->text(), "10");
    EXPECT_TRUE(messages.shown.empty());
    // The menus stay disabled for as long as the form is open.
    EXPECT_FALSE(session.menusEnabled());

    // Eight entries, so valid baud indexes run from 0 to 7.
    const QStringList baud{"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"};
    QStringList entries;
    for (int i = 0; i < child<QComboBox>("cmbBaud0")->count(); ++i)
        entries << child<QComboBox>("cmbBaud0")->itemText(i);
    EXPECT_EQ(entries, baud);
}

TEST_F(FrmConfigTest, ReceivedIndexesOutOfRangeAreCorrectedWithAMessage)
{
    Device_Packet& e = session.Dev_List[1];
    // Baud index 9 is beyond the eight entries; parity 5 and interface 3 are beyond their lists
    // too.
    e.Baud_Index = 9;
    e.Parity_Index = 5;
    e.Interface_Index = 3;
    open(false);
    // The three warnings come up while the form opens, in the order baud, parity, interface.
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
    // Baud falls back to index 3, "9600", and parity and interface fall back to index 0. These
    // corrected indexes are also written back into the session's device entry.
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
        session.IP_Search_Mode = byAddress;
        // A new form is opened on each pass, because a successful Apply closes the previous one.
        open();
        setBox("txtipDevice", {"10", "1", "2", "3"});
        setBox("txSubnetDevice", {"255", "255", "0", "0"});
        setBox("txtGatewayDevice", {"10", "1", "0", "1"});
        typeInto(child<QComboBox>("cmbBaud0"), "115200");
        typeInto(child<QComboBox>("cmbParity0"), "Odd");
        typeInto(child<QComboBox>("cmbIF0"), "RS-485");
        typeInto(child<QComboBox>("cmbMode"), "VIRTUAL");
        // 2147483647 is the largest DIN accepted, encoded as 7FFFFFFF.
        typeInto(child<QLineEdit>("txtDin"), "2147483647");
        typeInto(child<QLineEdit>("txtSock_Alive_Time"), "255");
        typeInto(child<QLineEdit>("txtPacketization_timeout"), "0");
        QTest::mouseClick(child<QPushButton>("cmdApply"), Qt::LeftButton);

        const auto commands = receivedCommands();
        ASSERT_EQ(commands.size(), 1u);
        const QByteArray expected = hex("2324") + hex("01") + hex("001A2B0C4D5E") +
                                    hex("0A010203") + hex("7FFFFFFF") + hex("0043") +
                                    hex("07010200") + hex("FFFF0000") + hex("0A010001") +
                                    hex("FF00") + QByteArray(20, '\0') + hex("3C3E");
        EXPECT_EQ(commands[0].data().toHex(' '), expected.toHex(' '));
        EXPECT_EQ(commands[0].destinationAddress(),
                  QHostAddress(byAddress ? "127.0.0.2" : "127.0.0.3"));
        EXPECT_TRUE(messages.shown.empty());
        EXPECT_TRUE(korvtest::waitUntil([&] { return form.isNull(); })) << "form unloaded";
        EXPECT_TRUE(session.menusEnabled());
    }
}

// The unchanged form sends back what the device reported, with DIN 1 as 00 00 00 01 and a
// fractional DIN rounded.
TEST_F(FrmConfigTest, ApplyEncodesTheDinMostSignificantByteFirst)
{
    const struct {
        const char* din;
        const char* bytes;
    } cases[] = {{"1", "00000001"}, {"12345", "00003039"}, {"2.6", "00000003"}};
    for (const auto& c : cases) {
        open();
        child<QLineEdit>("txtDin")->setText(c.din);
        // cmdApply_Click is called directly, with no click and no focus change.
        form->cmdApply_Click();
        const auto commands = receivedCommands();
        ASSERT_EQ(commands.size(), 1u) << c.din;
        // The DIN starts at offset 13: 2 start bytes, 1 command byte, 6 MAC bytes and 4 address
        // bytes.
        EXPECT_EQ(commands[0].data().mid(13, 4).toHex().toUpper(), c.bytes) << c.din;
        EXPECT_EQ(commands[0].data().mid(19, 14).toHex(), "07020101ff0000007f0000fe050a")
            << "stored indexes, mask, gateway start";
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
        {"cmbParity0", "Mark", "Error:- Invalid Parity for COM PORT 1",
         "Please select valid PARITY setting from drop down list", "Mark"},
        {"cmbIF0", "RS232", "Error:- Invalid Interface for COM PORT 1",
         "Please select proper INTERFACE from dropdown list", "RS232"},
        {"cmbMode", "", "Error:- Invalid MODE Selection",
         "Please select valid MODE setting from drop down list", ""},
    };
    // One form serves every case, so each case must leave its field valid again before the next
    // one starts.
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " <- '" + c.typed + "'");
        messages.shown.clear();
        QWidget* field = child<QWidget>(c.field);
        typeInto(field, c.typed);
        pressTab();
        // Each bad value gives exactly one critical message. Out-of-range numbers are replaced by
        // a bound (0 and 2147483648 both become "1", 300 becomes "255"), while empty or
        // non-numeric text is left as it was.
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].title, c.title);
        EXPECT_EQ(messages.shown[0].text, c.text);
        EXPECT_EQ(messages.shown[0].icon, QMessageBox::Critical);
        const QString text = qobject_cast<QComboBox*>(field)
                                 ? qobject_cast<QComboBox*>(field)->currentText()
                                 : qobject_cast<QLineEdit*>(field)->text();
        EXPECT_EQ(text, c.after);
        // A failed check returns the focus to the field that was just left.
        EXPECT_EQ(form->focusWidget(), field) << "focus back";
        // A valid value again, so moving on to the next case leaves this field quietly.
        if (auto* list = qobject_cast<QComboBox*>(field))
            list->setCurrentIndex(0);
        else
            qobject_cast<QLineEdit*>(field)->setText("1");
    }

    // Valid values pass without a message; a typed list entry counts as chosen.
    messages.shown.clear();
    // Typing "1200" or "DLL" into a combo box counts as picking that list entry.
    for (const auto& [name, value] : {std::pair{"txtDin", "7"},
                                      {"txtSock_Alive_Time", "0"},
                                      {"cmbBaud0", "1200"},
                                      {"cmbMode", "DLL"}}) {
        typeInto(child<QWidget>(name), value);
        pressTab();
    }
    EXPECT_TRUE(messages.shown.empty());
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
    // As with fields, one form serves all cases. Each bad part is replaced by the value in
    // `after`.
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.box) + "[" + std::to_string(c.part) + "] <- '" + c.typed + "'");
        messages.shown.clear();
        QLineEdit* field = part(c.box, c.part);
        typeInto(field, c.typed);
        // Typing three digits moves the focus to the next part by itself, which already checks the
        // part just left; shorter entries need a Tab.
        if (field->hasFocus()) // three digits already moved on
            pressTab();
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].title, c.title);
        // The message begins with the text as typed, so an empty part gives a message that starts
        // with " is not".
        EXPECT_EQ(messages.shown[0].text, QString(c.typed) + c.fixedText);
        EXPECT_EQ(field->text(), c.after);
    }

    // Empty later parts count as 0 and pass.
    messages.shown.clear();
    // Parts 1 to 3 of the device address, emptied one after another.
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
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.join('.').toStdString() + "/" + c.mask.join('.').toStdString());
        messages.shown.clear();
        setBox("txtipDevice", c.address);
        setBox("txSubnetDevice", c.mask);
        // The previous case's message box leaves no active window, and the click needs one.
        activate();
        QTest::mouseClick(child<QPushButton>("cmdApply"), Qt::LeftButton);
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].title, c.title);
        EXPECT_EQ(messages.shown[0].text, c.text);
        QWidget* focused = form->focusWidget();
        EXPECT_TRUE(focused && child<QWidget>(c.focused)->isAncestorOf(focused));
        ASSERT_FALSE(form.isNull()) << "form stays open";
    }
    // No socket was opened, so Apply sent nothing in any case.
    EXPECT_FALSE(session.socketOpen()) << "nothing was sent";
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        open();
        messages.shown.clear();
        // Typing leaves the focus in the field, so only Apply can check it.
        typeInto(child<QWidget>(c.field), c.text);
        form->cmdApply_Click();
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].title, c.title);
        EXPECT_FALSE(form.isNull());
        // A refused Apply keeps the form open; it is deleted so the next case starts with a fresh
        // form.
        delete form.data();
    }
    // Device address part above 255 set from outside the key filter.
    open();
    messages.shown.clear();
    // setIP2 writes to the third part directly, bypassing the key filter. Apply still refuses it
    // and clamps it to 255.
    child<QX_IPTextbox>("txtipDevice")->setIP2("300");
    form->cmdApply_Click();
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].title, "Error:- Invalid Device IP Byte 3");
    EXPECT_EQ(child<QX_IPTextbox>("txtipDevice")->IP2(), "255");
    EXPECT_FALSE(session.socketOpen()) << "nothing was sent";
}

TEST_F(FrmConfigTest, CancelSendsNothingAndSkipsTheCheckOfTheFieldLeft)
{
    open();
    EXPECT_FALSE(session.menusEnabled());
    // DIN 0 is invalid. Clicking Cancel takes the focus from the field, yet its check must not
    // run.
    typeInto(child<QLineEdit>("txtDin"), "0");
    // Cancel closes the form and re-enables the menus without sending anything.
    QTest::mouseClick(child<QPushButton>("cmdCancel"), Qt::LeftButton);
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_TRUE(korvtest::waitUntil([&] { return form.isNull(); }));
    EXPECT_TRUE(session.menusEnabled());
    EXPECT_FALSE(session.socketOpen()) << "nothing was sent";
}

// A failed check puts the focus back; the field the focus was going to is not checked
// meanwhile, so one wrong value gives one message.
TEST_F(FrmConfigTest, OneWrongFieldGivesOneMessage)
{
    open();
    // Emptying with setText triggers no check. The empty alive time would give its own message if
    // it were checked when the focus arrives.
    child<QLineEdit>("txtSock_Alive_Time")->setText("");
    typeInto(child<QLineEdit>("txtDin"), "0");
    // Moving the focus away from DIN triggers the DIN check, which pulls the focus back.
    child<QLineEdit>("txtSock_Alive_Time")->setFocus(Qt::MouseFocusReason);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].title, "Error:- Invalid DIN");
    EXPECT_EQ(form->focusWidget(), child<QLineEdit>("txtDin"));
    // Returning the focus to DIN leaves the alive-time field, but that field is still not checked,
    // so the count stays at one.
    EXPECT_EQ(messages.shown.size(), 1u);
}

} // namespace
