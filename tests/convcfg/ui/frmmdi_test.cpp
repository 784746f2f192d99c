/*
 * Checks the main MDI window: its caption, fixed size, menus and toolbar, and how every command
 * follows the session's enable and disable calls. It also covers what Configure does with and
 * without a selected device, how the search commands drive the device list, and the
 * splash-then-about start sequence. The fixture points the session at a loopback UDP socket so
 * search requests can be read back, gives the window a temporary program folder and shows the
 * device list before each test. commandStates gathers the enabled state of every menu, action and
 * toolbar button, and allCommands compares them all with one expected value.
 */
#include "convcfg/ui/frmmdi.h"

#include "convcfg/telvar_2p.h"
#include "convcfg/ui/frmabout.h"
#include "convcfg/ui/frmconfig.h"
#include "convcfg/ui/frmdevlist.h"
#include "tests/common/testutil.h"
#include "tests/convcfg/ui/message_catcher.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <memory>

using namespace korv;

namespace
{

// The eleven commands commandStates reports, found by object name: three menus, five actions and
// three toolbar buttons.
const char* const kMenus[] = {"Menu_File", "Menu_search", "Menu_Help"};
const char* const kActions[] = {"menu_Exit", "Menu_Broadcast_Search", "Menu_IP_Search",
                                "Menu_Configure", "Menu_About"};
const char* const kButtons[] = {"pctSearch", "pctSearch_IP", "pctConfig"};

// The main window of a session whose searches go to a local socket instead of the LAN.
class FrmMdiTest : public ::testing::Test
{
protected:
    // Port 0 lets the system pick a free port for device; the window must be active before tests
    // click on it.
    void SetUp() override
    {
        ASSERT_TRUE(device.bind(QHostAddress::LocalHost, 0));
        session.setConverterPort(device.localPort());
        session.setBroadcastAddress(QHostAddress::LocalHost);
        mdi = std::make_unique<frmMDI>(session);
        mdi->setProgramFolder(korvtest::makeTempDir());
        mdi->Show_Device_List();
        ASSERT_TRUE(QTest::qWaitForWindowActive(mdi.get()));
    }

    // A missing child fails the test with its name but still returns null to the caller.
    template <typename T> T* child(const char* name) const
    {
        T* w = mdi->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    // Every command of the window, menus and picture buttons, enabled or not.
    std::vector<std::pair<std::string, bool>> commandStates() const
    {
        std::vector<std::pair<std::string, bool>> states;
        for (const char* m : kMenus)
            states.emplace_back(m, child<QMenu>(m)->menuAction()->isEnabled());
        for (const char* a : kActions)
            states.emplace_back(a, child<QAction>(a)->isEnabled());
        for (const char* b : kButtons)
            states.emplace_back(b, child<QToolButton>(b)->isEnabled());
        return states;
    }

    // True only when each of the eleven commands is in the given state; a single mismatch gives
    // false.
    bool allCommands(bool enabled) const
    {
        for (const auto& [name, state] : commandStates()) {
            if (state != enabled)
                return false;
        }
        return true;
    }

    // Scans the area's child windows for the configuration form; null when none is open.
    frmConfig* openForm() const
    {
        for (QMdiSubWindow* sub : mdi->mdiArea()->subWindowList()) {
            if (auto* form = qobject_cast<frmConfig*>(sub->widget()))
                return form;
        }
        return nullptr;
    }

    // Members are destroyed in reverse order, so mdi goes first and the session outlives the
    // window; messages catches boxes for the whole test.
    TTelvarSession session;
    QUdpSocket device;
    msgtest::MessageCatcher messages;
    std::unique_ptr<frmMDI> mdi;
};

TEST_F(FrmMdiTest, CaptionSizeMenuAndToolbar)
{
    EXPECT_EQ(mdi->windowTitle(), "SINGLE PORT TELVAR Configuration V2.0.0");
    EXPECT_EQ(mdi->size(), QSize(819, 647));

    QStringList top;
    for (QAction* a : mdi->menuBar()->actions())
        top << a->text();
    EXPECT_EQ(top, (QStringList{"File", "search", "Configure", "Help"}));
    auto texts = [&](const char* menu) {
        QStringList t;
        for (QAction* a : child<QMenu>(menu)->actions())
            t << a->objectName() + "=" + a->text();
        return t;
    };
    EXPECT_EQ(texts("Menu_File"), QStringList{"menu_Exit=Exit"});
    EXPECT_EQ(texts("Menu_search"), (QStringList{"Menu_Broadcast_Search=Broadcast Search",
                                                 "Menu_IP_Search=Search By IP"}));
    EXPECT_EQ(texts("Menu_Help"), QStringList{"Menu_About=About"});

    const char* const tips[] = {"Broadcast Search", "Search By IP", "Configure"};
    for (int i = 0; i < 3; ++i) {
        auto* b = child<QToolButton>(kButtons[i]);
        EXPECT_EQ(b->toolTip(), tips[i]);
        EXPECT_FALSE(b->icon().isNull());
        EXPECT_TRUE(child<QFrame>("pctIcon")->isAncestorOf(b));
    }
    // The toolbar strip is 33 pixels high and the status strip 133.
    EXPECT_EQ(child<QFrame>("pctIcon")->height(), 33);
    EXPECT_EQ(child<QFrame>("pctStatus")->height(), 133);
    EXPECT_TRUE(mdi->deviceList()->isVisible());
}

TEST_F(FrmMdiTest, MaximisingRestoresTheFixedSize)
{
    mdi->showMaximized();
    // Polled because the window returns from maximised to its 819 by 647 size some time after
    // showMaximized.
    EXPECT_TRUE(korvtest::waitUntil([&] {
        return !(mdi->windowState() & Qt::WindowMaximized) && mdi->size() == QSize(819, 647);
    }));
    mdi->setWindowState(Qt::WindowMinimized);
    EXPECT_TRUE(mdi->windowState() & Qt::WindowMinimized) << "minimising is allowed";
}

TEST_F(FrmMdiTest, CommandsFollowTheSession)
{
    EXPECT_TRUE(allCommands(true));
    session.Disable_All_Menus();
    // Disabling through the session reaches every command; each one is named on failure.
    for (const auto& [name, state] : commandStates())
        EXPECT_FALSE(state) << name;
    session.Enable_All_Menus();
    EXPECT_TRUE(allCommands(true));
}

// The menu entry and the picture button do the same.
TEST_F(FrmMdiTest, ConfigureWithoutASelectionExplains)
{
    // Both triggers run against both cases, four runs in all. The device count is set directly on
    // the session, with nothing selected.
    const std::function<void()> triggers[] = {
        [&] { child<QAction>("Menu_Configure")->trigger(); },
        [&] { QTest::mouseClick(child<QToolButton>("pctConfig"), Qt::LeftButton); },
    };
    // The second text differs from the device list's double-click message, which ends with "Double
    // click on it to Configure".
    const struct {
        int devices;
        const char* title;
        const char* text;
    } cases[] = {
        {0, "Error:- No Device Present", "There is NO device present to configure."},
        {1, "Error:- No Device Selected",
         "Select Device to be configured from list by clicking on it and then click on "
         "Configure."},
    };
    for (const auto& trigger : triggers) {
        for (const auto& c : cases) {
            messages.shown.clear();
            session.Dev_Count = quint8(c.devices);
            session.Selected_Dev = 0;
            trigger();
            ASSERT_EQ(messages.shown.size(), 1u) << c.title;
            EXPECT_EQ(messages.shown[0].title, c.title);
            EXPECT_EQ(messages.shown[0].text, c.text);
            EXPECT_EQ(messages.shown[0].icon, QMessageBox::Critical);
            // No configuration form may open in either case.
            EXPECT_EQ(openForm(), nullptr);
        }
    }
}

TEST_F(FrmMdiTest, ConfigureOpensTheFormOverTheListAndCancelRestoresTheWindow)
{
    // One listed device with a loopback address, already selected, so Configure goes straight to
    // the form.
    Device_Packet& d = session.Dev_List[0];
    d.IP = {127, 0, 0, 2};
    d.DIN = {0, 0, 0, 9};
    d.Subnet = {255, 0, 0, 0};
    d.Gateway = {127, 0, 0, 1};
    session.Dev_Count = 1;
    session.Selected_Dev = 1;

    QTest::mouseClick(child<QToolButton>("pctConfig"), Qt::LeftButton);
    frmConfig* form = openForm();
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(korvtest::waitUntil([&] { return form->isVisible(); }));
    // While the form is open, the toolbar and status strips are hidden and every command is
    // disabled.
    EXPECT_FALSE(child<QFrame>("pctIcon")->isVisible());
    EXPECT_FALSE(child<QFrame>("pctStatus")->isVisible());
    EXPECT_TRUE(allCommands(false));
    // Covers the whole child area, from its top left corner.
    EXPECT_EQ(form->parentWidget()->geometry(),
              QRect(QPoint(0, 0), mdi->mdiArea()->viewport()->size()));

    QTest::mouseClick(form->findChild<QPushButton*>("cmdCancel"), Qt::LeftButton);
    // Polled because the form's child window goes away some time after the click.
    EXPECT_TRUE(korvtest::waitUntil([&] { return openForm() == nullptr; }));
    EXPECT_TRUE(child<QFrame>("pctIcon")->isVisible());
    EXPECT_TRUE(child<QFrame>("pctStatus")->isVisible());
    EXPECT_TRUE(allCommands(true));
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(FrmMdiTest, SearchCommandsDriveTheDeviceList)
{
    // Set first to show that the broadcast button clears it.
    session.IP_Search_Mode = true;
    QTest::mouseClick(child<QToolButton>("pctSearch"), Qt::LeftButton);
    EXPECT_FALSE(session.IP_Search_Mode);
    ASSERT_TRUE(korvtest::waitUntil([&] { return device.hasPendingDatagrams(); }));
    const QByteArray request = device.receiveDatagram().data();
    ASSERT_EQ(request.size(), 55);
    EXPECT_EQ(request.left(4).toHex(), "23240001") << "broadcast search request";
    EXPECT_TRUE(allCommands(false)) << "Exit included, while searching";
    // Stopping the search enables every command again.
    mdi->deviceList()->cmdStop_Click();
    EXPECT_TRUE(allCommands(true));

    // The address search opens the entry panel and disables the commands until Cancel.
    child<QAction>("Menu_IP_Search")->trigger();
    EXPECT_TRUE(child<QWidget>("pctGet_IP_Dialog")->isVisible());
    EXPECT_TRUE(allCommands(false));
    QTest::mouseClick(child<QPushButton>("cmdCancel"), Qt::LeftButton);
    EXPECT_TRUE(allCommands(true));
}

// First display of the About window is the splash that brings up the main window; later
// ones are the modal about box.
TEST(FrmMdiStart, SplashFirstThenAboutBox)
{
    TTelvarSession session;
    frmMDI mdi(session);
    mdi.setProgramFolder(korvtest::makeTempDir());
    // Start shows the splash as a child frmAbout while the main window stays hidden.
    mdi.Start();
    auto* splash = mdi.findChild<frmAbout*>();
    ASSERT_NE(splash, nullptr);
    EXPECT_EQ(splash->mode(), frmAbout::Mode::Splash);
    EXPECT_TRUE(splash->isVisible());
    EXPECT_FALSE(mdi.isVisible());

    // The main window appears within ten seconds, and the splash is gone after that.
    ASSERT_TRUE(korvtest::waitUntil([&] { return mdi.isVisible(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(mdi.deviceList()->isVisible());
    ASSERT_TRUE(korvtest::waitUntil([&] { return mdi.findChild<frmAbout*>() == nullptr; }));

    bool sawAbout = false;
    // The about box is modal, so trigger() returns only after it closes. The click is queued first
    // and runs inside the box's own event loop, records its mode and presses OK.
    QTimer::singleShot(0, [&] {
        auto* about = qobject_cast<frmAbout*>(QApplication::activeModalWidget());
        if (!about)
            return;
        sawAbout = about->mode() == frmAbout::Mode::About;
        QTest::mouseClick(about->findChild<QPushButton*>("cmdOK"), Qt::LeftButton);
    });
    mdi.findChild<QAction*>("Menu_About")->trigger();
    EXPECT_TRUE(sawAbout);
    EXPECT_TRUE(mdi.isVisible());
}

} // namespace
