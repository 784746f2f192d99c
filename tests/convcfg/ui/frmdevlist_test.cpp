/*
 * Exercises the device list window against a UDP socket bound on the loopback that plays the
 * converter. The fixture points the session's converter port and broadcast address at that socket,
 * so each search request the window sends can be read with takeRequest and answered with
 * hand-built reply datagrams. The tests check the grid layout, which replies become rows, the
 * search progress timer and Stop, the 254-row limit, selection colours, double-click rules and the
 * checks in the address-entry panel. The last test places the list in an MDI area to see the
 * configuration open as a second child window.
 */
#include "convcfg/ui/frmdevlist.h"

#include "convcfg/telvar_2p.h"
#include "ipbox/qx_iptextbox.h"
#include "tests/common/testutil.h"
#include "tests/convcfg/ui/configwindows.h"
#include "tests/convcfg/ui/message_catcher.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QNetworkDatagram>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>
#include <gtest/gtest.h>

using namespace korv;

namespace
{

// Fields of one converter reply, in the order replyBytes writes them; ip and din go most
// significant byte first, so din {0, 0, 0x30, 0x39} shows in the grid as 12345.
struct Reply {
    std::array<quint8, 6> mac;
    std::array<quint8, 4> ip;
    std::array<quint8, 4> din;
    quint8 mode;
};

// Builds a 55-byte reply with two header bytes, the MAC at offsets 3–8, the IP at 9–12, the DIN at
// 13–16, type bytes 17–18 (only 18 is set), the mode at 22 and two trailer bytes at 53–54. Every
// other byte stays zero. The tests change single bytes of it to build replies the window should
// reject.
QByteArray replyBytes(const Reply& r)
{
    QByteArray d(55, '\0');
    d[0] = 0x24;
    d[1] = 0x23;
    for (int i = 0; i < 6; ++i)
        d[3 + i] = char(r.mac[i]);
    for (int i = 0; i < 4; ++i) {
        d[9 + i] = char(r.ip[i]);
        d[13 + i] = char(r.din[i]);
    }
    d[18] = 0x43;
    d[22] = char(r.mode);
    d[53] = 0x3C;
    d[54] = 0x3E;
    return d;
}

const Reply kExample{
    {0x00, 0x1A, 0x2B, 0x0C, 0x4D, 0x5E}, {192, 168, 1, 50}, {0, 0, 0x30, 0x39}, 1};

class DevListTest : public ::testing::Test
{
protected:
    // Binding to port 0 lets the system pick a free port, which then becomes the converter port;
    // with the broadcast address on the loopback, every request the session sends lands on device.
    // The window is made active because tests click and move focus in it. Its children are found
    // by object name and checked once here so tests can use them directly.
    void SetUp() override
    {
        ASSERT_TRUE(device.bind(QHostAddress::LocalHost, 0));
        session.setConverterPort(device.localPort());
        session.setBroadcastAddress(QHostAddress::LocalHost);
        form.show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        grid = form.findChild<QTableWidget*>("grid_Devlist");
        bar = form.findChild<QProgressBar*>("ProgBarSearch");
        stop = form.findChild<QPushButton*>("cmdStop");
        panel = form.findChild<QWidget*>("pctGet_IP_Dialog");
        ipBox = form.findChild<QX_IPTextbox*>("txtIPDevSearch");
        timer = form.findChild<QTimer*>("tmrSearch");
        ASSERT_TRUE(grid && bar && stop && panel && ipBox && timer);
    }

    void TearDown() override
    {
        // A configuration form opened by a test must not outlive the session.
        configtest::deleteConfigWindows();
        session.Close_Socket();
    }

    // The request the window sent; the device end remembers whom to answer.
    QByteArray takeRequest()
    {
        // Reads one datagram only; when nothing arrives in time it returns an empty array, which
        // then fails the caller's comparison.
        if (!korvtest::waitUntil([&] { return device.hasPendingDatagrams(); }))
            return {};
        const QNetworkDatagram d = device.receiveDatagram();
        requester = d.senderAddress();
        requesterPort = quint16(d.senderPort());
        return d.data();
    }

    void answer(const QByteArray& datagram)
    {
        device.writeDatagram(datagram, requester, requesterPort);
    }

    // Sends the datagrams and waits until the session has seen all of them.
    void answerAll(const std::vector<QByteArray>& datagrams)
    {
        // The spy exists before anything is sent, so no datagram is missed. The count it waits for
        // includes datagrams the window rejects: in BroadcastSearchListsValidRepliesOnly seven are
        // awaited and three are listed.
        QSignalSpy seen(&session, &TTelvarSession::datagramReceived);
        for (const QByteArray& d : datagrams)
            answer(d);
        ASSERT_TRUE(korvtest::waitUntil([&] { return seen.size() >= int(datagrams.size()); }));
    }

    void broadcastSearch()
    {
        // Cleared first because an address search leaves IP_Search_Mode set; the request must then
        // be makeSearchRequest(true), while the address search in
        // OkNeedsFourNumericPartsAndSearchesThatAddress expects makeSearchRequest(false).
        session.IP_Search_Mode = false;
        form.QX_Broadcast_Search();
        ASSERT_EQ(takeRequest(), makeSearchRequest(true).encode());
    }

    // Rows are 1-based here to match the serial number column, so cell(1, c) reads table row 0.
    QString cell(int row, int column) const { return grid->item(row - 1, column)->text(); }
    QColor background(int row, int column) const
    {
        return grid->item(row - 1, column)->background().color();
    }

    // Clicks the centre of the IP address cell of a 1-based row; rows past the last device can be
    // clicked too, since the grid has at least kMaxDevices rows.
    void clickRow(int row, bool doubleClick = false)
    {
        const QRect rect = grid->visualItemRect(grid->item(row - 1, 2));
        // A double-click is a click followed by the double-click press.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
        if (doubleClick)
            QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // Emits the timer's timeout directly, so each test decides when a tick happens instead of
    // waiting out the timer's interval.
    void tick() { QMetaObject::invokeMethod(timer, "timeout"); }

    QLineEdit* ipField(int i) const
    {
        // The four parts of the address box are line edits named txtIP0 to txtIP3.
        return ipBox->findChild<QLineEdit*>(QStringLiteral("txtIP%1").arg(i));
    }

    QUdpSocket device;
    QHostAddress requester;
    quint16 requesterPort = 0;
    // Declared before form, which is built on it. Members are destroyed in reverse order, so the
    // session outlives the window.
    TTelvarSession session;
    frmDevList form{session};
    QTableWidget* grid = nullptr;
    QProgressBar* bar = nullptr;
    QPushButton* stop = nullptr;
    QWidget* panel = nullptr;
    QX_IPTextbox* ipBox = nullptr;
    QTimer* timer = nullptr;
};

TEST_F(DevListTest, GridLayoutAtLoad)
{
    const char* headers[] = {"Sr. No.", "DIN", "IP Address", "MAC Address", "Mode"};
    const int widths[] = {53, 80, 200, 200, 100}; // twips / 15
    ASSERT_EQ(grid->columnCount(), 5);
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(grid->horizontalHeaderItem(c)->text(), headers[c]);
        EXPECT_EQ(grid->columnWidth(c), widths[c]);
    }
    // (9500 + 300) / 15 is 653 pixels after integer division.
    EXPECT_EQ(grid->width(), (9500 + 300) / 15);
    // Rows for the full device limit exist before any search.
    EXPECT_GE(grid->rowCount(), kMaxDevices);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(stop->isVisible());
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(timer->isActive());
}

TEST_F(DevListTest, BroadcastSearchListsValidRepliesOnly)
{
    broadcastSearch();
    EXPECT_TRUE(bar->isVisible());
    // The bar shows 10 as soon as the search starts, before any tick.
    EXPECT_EQ(bar->value(), 10);
    EXPECT_TRUE(stop->isVisible());
    EXPECT_FALSE(session.menusEnabled());

    const QByteArray good = replyBytes(kExample);
    QByteArray requestOrder = good;
    requestOrder[0] = 0x23;
    requestOrder[1] = 0x24;
    QByteArray wrongType = good;
    wrongType[18] = 0x42;
    QByteArray wrongTypeHigh = good;
    wrongTypeHigh[17] = 0x01;
    Reply second = kExample;
    second.din = {0x80, 0, 0, 0};
    second.mode = 0;
    second.ip = {10, 0, 0, 255};
    // Seven datagrams, three accepted. The 54-byte copy is too short, requestOrder has the two
    // header bytes swapped, and wrongType and wrongTypeHigh change the low and the high type byte.
    // A repeated good reply gets a second row, and a reply followed by nine extra bytes is still
    // listed.
    answerAll({good.left(54), requestOrder, good, wrongType, wrongTypeHigh, good,
               replyBytes(second) + QByteArray(9, 'x')});

    ASSERT_EQ(session.Dev_Count, 3);
    const QStringList row1{"1", "12345", "192.168.1.50", "00-1A-2B-0C-4D-5E", "DLL"};
    const QStringList row2{"2", "12345", "192.168.1.50", "00-1A-2B-0C-4D-5E", "DLL"};
    // Mode 0 reads VIRTUAL, and a DIN of 0x80000000 is shown as a signed value, -2147483648.
    const QStringList row3{"3", "-2147483648", "10.0.0.255", "00-1A-2B-0C-4D-5E", "VIRTUAL"};
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(cell(1, c), row1[c]);
        EXPECT_EQ(cell(2, c), row2[c]);
        EXPECT_EQ(cell(3, c), row3[c]);
        EXPECT_EQ(cell(4, c), "");
        EXPECT_EQ(grid->item(0, c)->textAlignment(), int(Qt::AlignCenter));
    }
    // Re-encoding the stored first device gives back the first 33 bytes of the reply it came from.
    EXPECT_EQ(session.Dev_List[0].encode().left(33), good.left(33));
}

TEST_F(DevListTest, ElevenTicksEndTheSearch)
{
    broadcastSearch();
    // Ticks 1 to 10 each add ten to the bar and one to Search_Tick while the timer keeps running.
    // The eleventh ends the search, closes the socket, enables the menus and resets Search_Tick to
    // 0.
    for (int n = 1; n <= 10; ++n) {
        tick();
        EXPECT_EQ(bar->value(), n * 10);
        EXPECT_EQ(session.Search_Tick, n);
        EXPECT_TRUE(timer->isActive());
    }
    tick();
    EXPECT_FALSE(timer->isActive());
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(stop->isVisible());
    EXPECT_FALSE(session.socketOpen());
    EXPECT_TRUE(session.menusEnabled());
    EXPECT_EQ(session.Search_Tick, 0);
}

TEST_F(DevListTest, StopEndsTheSearchAndLateRepliesAreNotListed)
{
    broadcastSearch();
    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_FALSE(timer->isActive());
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(stop->isVisible());
    EXPECT_TRUE(session.menusEnabled());
    EXPECT_FALSE(session.socketOpen());
    // This reply is sent after the socket closed; the count of 1 below shows it was never listed.
    answer(replyBytes(kExample));
    // A second search is answered; only its reply appears.
    broadcastSearch();
    answerAll({replyBytes(kExample)});
    EXPECT_EQ(session.Dev_Count, 1);
}

TEST_F(DevListTest, TableStopsAt254Devices)
{
    broadcastSearch();
    std::vector<QByteArray> batch;
    // 254 replies with DINs 0 to 253 go out in batches of 50, with a wait after each, so the
    // session has read one batch before the next is sent. The last batch holds the final 4 (i =
    // 253).
    for (int i = 0; i < kMaxDevices; ++i) {
        Reply r = kExample;
        r.din = {0, 0, 0, quint8(i)};
        batch.push_back(replyBytes(r));
        if (batch.size() == 50 || i == kMaxDevices - 1) {
            answerAll(batch);
            batch.clear();
        }
    }
    ASSERT_EQ(session.Dev_Count, kMaxDevices);
    // Both extra replies reach the session, since answerAll waits for them, yet the count stays at
    // kMaxDevices and row 255 stays empty.
    answerAll({replyBytes(kExample), replyBytes(kExample)});
    EXPECT_EQ(session.Dev_Count, kMaxDevices);
    EXPECT_EQ(cell(254, 0), "254");
    // Row 254 holds the reply sent with i = 253.
    EXPECT_EQ(cell(254, 1), "253");
    EXPECT_EQ(cell(255, 0), "");
}

TEST_F(DevListTest, SelectionColoursAndDoubleClickRules)
{
    msgtest::MessageCatcher messages;
    // No devices: a double-click reports it.
    clickRow(1, true);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, "There is NO device present to configure.");
    EXPECT_EQ(messages.shown[0].title, "Error:- No Device Present");
    EXPECT_EQ(messages.shown[0].icon, QMessageBox::Critical);

    broadcastSearch();
    answerAll({replyBytes(kExample), replyBytes(kExample)});
    // During the search the configure command is disabled: a double-click does nothing.
    clickRow(1, true);
    EXPECT_EQ(messages.shown.size(), 1u);
    // Ends the search so double-clicks act again.
    form.cmdStop_Click();

    const QColor green(0, 255, 0);
    const QColor white(255, 255, 255);
    clickRow(1);
    EXPECT_EQ(session.Selected_Dev, 1);
    // Selection colours columns 1 to 4 green; the serial number column keeps its colour, as the
    // check below shows.
    for (int c = 1; c < 5; ++c)
        EXPECT_EQ(background(1, c), green);
    clickRow(2);
    EXPECT_EQ(session.Selected_Dev, 2);
    for (int c = 1; c < 5; ++c) {
        EXPECT_EQ(background(1, c), white);
        EXPECT_EQ(background(2, c), green);
    }
    EXPECT_NE(background(2, 0), green);

    // Below the last device: the selection goes, a double-click there says so.
    clickRow(5);
    EXPECT_EQ(session.Selected_Dev, 0);
    EXPECT_EQ(background(2, 1), white);
    clickRow(5, true);
    ASSERT_EQ(messages.shown.size(), 2u);
    EXPECT_EQ(messages.shown[1].text, "Select Device to be configured from list  by clicking on "
                                      "it and Double click on it to Configure");
    EXPECT_EQ(messages.shown[1].title, "Error:- No Device Selected");

    // A double-click on a device row selects it; the configuration opens without a message.
    clickRow(2, true);
    EXPECT_EQ(session.Selected_Dev, 2);
    EXPECT_EQ(messages.shown.size(), 2u);
    QWidget* config = nullptr;
    // Polled until the configuration window can be found.
    ASSERT_TRUE(korvtest::waitUntil([&] {
        config = configtest::openConfigWindow();
        return config != nullptr;
    }));
    // Menus stay disabled while the configuration is open and come back when it closes.
    EXPECT_FALSE(session.menusEnabled());
    config->close();
    EXPECT_TRUE(session.menusEnabled());
}

TEST_F(DevListTest, NewSearchClearsListAndSelection)
{
    broadcastSearch();
    answerAll({replyBytes(kExample)});
    form.cmdStop_Click();
    clickRow(1);
    ASSERT_EQ(session.Selected_Dev, 1);
    // A fresh search empties the rows, drops the selection and turns the selected row back to
    // white.
    broadcastSearch();
    EXPECT_EQ(session.Dev_Count, 0);
    EXPECT_EQ(session.Selected_Dev, 0);
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(cell(1, c), "");
    EXPECT_EQ(background(1, 1), QColor(255, 255, 255));
}

TEST_F(DevListTest, AddressPanelChecksEachPartWhenLeft)
{
    // Each case empties one part, types into it and moves the focus away. The first part accepts 1
    // to 223 and turns to 223 on a bad entry, empty included. The other parts accept 0 to 255 and
    // turn to 255, and an empty second part raises no message.
    const struct {
        int part;
        const char* typed;
        const char* title; // nullptr: no message
        const char* after;
    } cases[] = {
        {0, "0", "Error:- Invalid Device IP Byte 1", "223"},
        {0, "230", "Error:- Invalid Device IP Byte 1", "223"},
        {0, "", "Error:- Invalid Device IP Byte 1", "223"},
        {0, "223", nullptr, "223"},
        {1, "300", "Error:- Invalid Device IP Byte 2", "255"},
        {1, "", nullptr, ""},
        {2, "256", "Error:- Invalid Device IP Byte 3", "255"},
        {3, "999", "Error:- Invalid Device IP Byte 4", "255"},
        {3, "255", nullptr, "255"},
    };
    // Ordinal word the message text uses for each part.
    const char* ordinal[] = {"FIRST", "SECOND", "THIRD", "FOURTH"};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.part) + " '" + c.typed + "'");
        // A closed message box leaves no active window on this platform.
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        // Get_IP shows the panel in place of the grid and disables the menus; cmdCancel_Click at
        // the end of each case closes it for the next one.
        form.Get_IP();
        ASSERT_TRUE(panel->isVisible());
        ASSERT_FALSE(grid->isVisible());
        ASSERT_FALSE(session.menusEnabled());
        // The other parts hold 1, so only the part under test can raise a message.
        for (int i = 0; i < 4; ++i)
            ipBox->setIp(i, i == c.part ? QString() : QStringLiteral("1"));
        // Created after the parts are filled, so it catches only messages raised by leaving the
        // part.
        msgtest::MessageCatcher messages;
        QLineEdit* field = ipField(c.part);
        field->setFocus();
        ASSERT_TRUE(korvtest::waitUntil([&] { return field->hasFocus(); }));
        QTest::keyClicks(field, c.typed);
        // Leave the part for the next one (the fourth goes to "OK").
        QWidget* next = c.part < 3 ? static_cast<QWidget*>(ipField(c.part + 1))
                                   : form.findChild<QPushButton*>("cmdOK");
        // The check runs when the focus leaves the part.
        next->setFocus();
        if (c.title) {
            ASSERT_TRUE(korvtest::waitUntil([&] { return !messages.shown.empty(); }));
            EXPECT_EQ(messages.shown[0].title, c.title);
            // For the empty entry the expected text starts straight with " is not a valid entry".
            const QString range = c.part == 0 ? "between 1 to 223" : "between 0 to 255";
            EXPECT_EQ(messages.shown[0].text, QString::fromLatin1(c.typed) +
                                                  " is not a valid entry. Please specify a value " +
                                                  range + " for " + ordinal[c.part] +
                                                  " byte of Device IP address.");
            EXPECT_EQ(messages.shown[0].icon, QMessageBox::Critical);
        } else {
            EXPECT_TRUE(messages.shown.empty());
        }
        EXPECT_EQ(ipBox->ip(c.part), c.after);
        form.cmdCancel_Click();
    }
}

TEST_F(DevListTest, OkNeedsFourNumericPartsAndSearchesThatAddress)
{
    msgtest::MessageCatcher messages;
    form.Get_IP();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ipBox->ip(i), "");
    // Only three parts are filled, so OK refuses, leaves the panel open and starts no address
    // search.
    ipBox->setIp(0, "127");
    ipBox->setIp(1, "0");
    ipBox->setIp(2, "0");
    QTest::mouseClick(form.findChild<QPushButton*>("cmdOK"), Qt::LeftButton);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, "Please Enter Valid IP address");
    EXPECT_EQ(messages.shown[0].title, "Invalid IP Address");
    EXPECT_EQ(messages.shown[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(session.IP_Search_Mode);

    // A fourth part of 001 counts as numeric, so OK hides the panel, shows the grid and sends the
    // address search request.
    ipBox->setIp(3, "001");
    QTest::mouseClick(form.findChild<QPushButton*>("cmdOK"), Qt::LeftButton);
    EXPECT_EQ(messages.shown.size(), 1u);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(grid->isVisible());
    EXPECT_TRUE(session.IP_Search_Mode);
    EXPECT_FALSE(session.menusEnabled());
    EXPECT_EQ(takeRequest(), makeSearchRequest(false).encode());
    EXPECT_EQ(requester, QHostAddress(QHostAddress::LocalHost));
    answerAll({replyBytes(kExample)});
    EXPECT_EQ(cell(1, 2), "192.168.1.50");
    form.cmdStop_Click();
    EXPECT_TRUE(session.menusEnabled());
}

TEST_F(DevListTest, CancelClosesThePanelWithoutCheckingOrSending)
{
    msgtest::MessageCatcher messages;
    form.Get_IP();
    // The first part has the focus and is empty; leaving it for "Cancel" is no error.
    QTest::mouseClick(form.findChild<QPushButton*>("cmdCancel"), Qt::LeftButton);
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(grid->isVisible());
    EXPECT_TRUE(session.menusEnabled());
    // No socket is left open, since no request was sent.
    EXPECT_FALSE(session.socketOpen());
}

TEST(DevListInMainWindow, DoubleClickOpensTheConfigurationAsAChildWindow)
{
    QUdpSocket device;
    ASSERT_TRUE(device.bind(QHostAddress::LocalHost, 0));
    TTelvarSession session; // outlives the windows below, which refer to it
    session.setConverterPort(device.localPort());
    session.setBroadcastAddress(QHostAddress::LocalHost);
    // The list becomes a child window of the area, which then owns it.
    QMdiArea area;
    area.resize(800, 600);
    auto* list = new frmDevList(session);
    area.addSubWindow(list)->show();
    area.show();
    area.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&area));

    // The fixture is not used here, so the search, the reply and the stop are done by hand.
    list->QX_Broadcast_Search();
    ASSERT_TRUE(korvtest::waitUntil([&] { return device.hasPendingDatagrams(); }));
    const QNetworkDatagram request = device.receiveDatagram();
    device.writeDatagram(replyBytes(kExample), request.senderAddress(),
                         quint16(request.senderPort()));
    ASSERT_TRUE(korvtest::waitUntil([&] { return session.Dev_Count == 1; }));
    list->cmdStop_Click();

    auto* grid = list->findChild<QTableWidget*>("grid_Devlist");
    // Clicks the DIN cell of the first row, then double-clicks it.
    const QRect rect = grid->visualItemRect(grid->item(0, 1));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
    // The configuration becomes a second child window of the same area, named frmConfig.
    ASSERT_EQ(area.subWindowList().size(), 2);
    QMdiSubWindow* config = area.subWindowList().last();
    ASSERT_NE(config->widget(), nullptr);
    EXPECT_EQ(config->widget()->objectName(), "frmConfig");
    EXPECT_FALSE(session.menusEnabled());
    config->close();
    EXPECT_TRUE(session.menusEnabled());
}

} // namespace
