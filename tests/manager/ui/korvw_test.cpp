// The main window on real ports: a KORV.INI written by the test, the window
// built by the start-up steps, devsim playing devices and serial programs on
// the port links. Every message box goes through BoxAnswers.

#include "engine/common/fmtmsg.h"
#include "engine/lang/langmsgc.h"
#include "engine/store/globalsettings.h"
#include "manager/startup/startupsteps.h"
#include "manager/ui/korvc.h"
#include "manager/ui/screenshottour.h"
#include "manager/ui/showcreateprocc.h"
#include "tests/common/bridgetestutil.h"
#include "tests/common/korvhome.h"
#include "tests/common/testpresenter.h"
#include "tests/common/testutil.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

using korvtest::DeviceProcess;
using korvtest::PortApp;
using korvtest::waitUntil;

namespace
{

// Expected box texts are built from the loaded language through FormatMsg, so the assertions hold
// in whatever language the test loads.
QString msg(const char* key, const QStringList& args = {})
{
    return korv::FormatMsg(QString::fromLatin1(key), args);
}

// The boxes shown so far as "error: text", "info: text", "ask: text"; clears them.
QStringList takeBoxes(korvtest::TTestPresenter& boxes)
{
    // Any message that is neither Error nor Info is labelled "ask: ".
    QStringList out;
    for (const korvtest::TShownMessage& m : boxes.messages()) {
        const char* kind = m.kind == korvtest::TShownMessage::Error  ? "error: "
                           : m.kind == korvtest::TShownMessage::Info ? "info: "
                                                                     : "ask: ";
        out << QString::fromLatin1(kind) + m.text;
    }
    // Clearing means each call returns only the boxes shown since the previous call.
    boxes.clear();
    return out;
}

// Each test writes its own KORV.INI into a fresh home that holds English, then opens the window
// through the start-up steps. The steps and the window are held in unique_ptrs, so both TearDown
// and tests that loop can destroy them early.
class KorvwTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(korvtest::makeKorvHome(m_korv, {"English.ini"})); }
    void TearDown() override
    {
        // The window goes first, then the steps whose settings it was built on, and the language
        // last: the reverse of the order they were created.
        m_window.reset();
        m_steps.reset();
        korv::UnloadLanguage();
    }

    QString iniPath() const { return m_korv.iniPath(); }
    QString link(const QString& port) const { return QDir(m_korv.ports).filePath(port); }
    // GlobalSet with English and the run mode, plus extra lines.
    void writeIni(const char* mode, const QByteArray& global, const QByteArray& vsp = {},
                  const QByteArray& language = "English.ini")
    {
        // The global text comes before the [VSP] header. That lets it carry whole extra sections,
        // as the editor test does with MapMode and SerialList.
        korvtest::writeFile(iniPath(), "[GlobalSet]\nGlobal_Language=" + language + "\nRunMode=" +
                                           QByteArray(mode) + "\n" + global + "\n[VSP]\n" + vsp);
    }
    void open()
    {
        m_steps = std::make_unique<korv::TStartupSteps>();
        // runGlobalSteps reads the KORV.INI the test has just written. The window is then built
        // from the steps' settings, run mode and extension name.
        ASSERT_TRUE(m_steps->runGlobalSteps());
        m_window = std::make_unique<korv::Tkorvw>(
            korv::TKorvwSetup{m_steps->ini(), m_steps->runMode(), m_steps->extDllName()});
        m_window->InitMainWindow();
        // open shows the window itself only for im_none. For the other modes, how the window
        // appears is left to what InitMainWindow did.
        if (m_window->CurrIntfMode() == korv::im_none)
            m_window->show();
    }
    korv::TBaseBuildIntf_LV* ports() const { return m_window->CurrBuildIntf(); }
    // Port names in the order the list shows them.
    QStringList shownOrder() const
    {
        QStringList names;
        QAbstractItemModel* model = m_window->listView()->model();
        for (int r = 0; r < model->rowCount(); ++r)
            names << model->index(r, 0).data().toString();
        return names;
    }
    QString cell(const QString& port, int column) const
    {
        return m_window->portList()->text(ports()->FindRow(port), column);
    }
    // The record starts from the ResetVSPInfo defaults. Only what a client port needs is then set:
    // its name, a loopback address, its TCP port, master map mode and active.
    static korv::TVSPInfo clientRecord(const QString& name, int port)
    {
        korv::TVSPInfo info;
        korv::ResetVSPInfo(info);
        info.PortName = name;
        info.IPAddr = QStringLiteral("127.0.0.1");
        info.IPPort = port;
        info.MapMode = korv::rm_master;
        info.Active = true;
        return info;
    }

    korvtest::TTestPresenter m_boxes;
    korvtest::TKorvHome m_korv;
    std::unique_ptr<korv::TStartupSteps> m_steps;
    std::unique_ptr<korv::Tkorvw> m_window;
};

// ListView1Compare returns 1 when a sorts after b. Two COM names with numeric tails compare by
// number, so COM10 follows COM2. Otherwise the texts are compared, so ttyX follows COM2 and COMA
// comes before COMB.
TEST(ListView1CompareTest, NumbersAfterComAsNumbersElseText)
{
    struct Case {
        const char* a;
        const char* b;
        int result;
    } cases[] = {
        {"COM10", "COM2", 1}, {"COM2", "COM10", 0}, {"COM1", "COM1", 0}, {"COM3", "COM20", 0},
        {"ttyX", "COM2", 1},  {"COMA", "COMB", 0},  {"COMB", "COMA", 1}, {"COM2", "COMx", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(korv::ListView1Compare(c.a, c.b), c.result) << c.a << " " << c.b;
}

TEST_F(KorvwTest, ListSortsPortNumbersAsNumbersAndKeepsSortedOnAdd)
{
    // Each record gets its own device address, port, port+1 and port+2, because a shared address
    // is refused, as the next test shows.
    const int port = korvtest::freeTcpPort();
    writeIni("Client", "Start_FormMode=1",
             QStringLiteral("COM10=127.0.0.1:%1;Active;Client\nCOM2=127.0.0.1:%2;Active;Client\n"
                            "COM1=127.0.0.1:%3;Active;Client\n")
                 .arg(port)
                 .arg(port + 1)
                 .arg(port + 2)
                 .toLatin1());
    open();
    EXPECT_EQ(shownOrder(), QStringList({"COM1", "COM2", "COM10"}));
    EXPECT_EQ(m_window->windowTitle(), msg("title_vspmaster") + "  Ver2.5");
    EXPECT_EQ(m_window->listView()->palette().color(QPalette::Base), QColor(157, 191, 247));
    EXPECT_EQ(m_window->listView()->selectionBehavior(), QAbstractItemView::SelectRows);

    korv::TVSPInfo info = clientRecord("COM3", port + 3);
    // A successful append also creates the port's link in the ports folder and shows no box.
    EXPECT_TRUE(m_window->AppendVSPFromInfo(info));
    EXPECT_EQ(shownOrder(), QStringList({"COM1", "COM2", "COM3", "COM10"}));
    EXPECT_TRUE(QFileInfo::exists(link("COM3")));
    EXPECT_TRUE(takeBoxes(m_boxes).isEmpty());
}

// Both the name and the device address must be unused. Reusing COM5, or putting COM6 on COM5's
// address, each draws its own info box, and the list keeps a single row.
TEST_F(KorvwTest, AppendRefusesUsedNameAndUsedDeviceAddress)
{
    const int port = korvtest::freeTcpPort();
    writeIni("Client", {},
             QStringLiteral("COM5=127.0.0.1:%1;Active;Client\n").arg(port).toLatin1());
    open();
    korv::TVSPInfo sameName = clientRecord("COM5", port + 1);
    EXPECT_FALSE(m_window->AppendVSPFromInfo(sameName));
    korv::TVSPInfo sameAddress = clientRecord("COM6", port);
    EXPECT_FALSE(m_window->AppendVSPFromInfo(sameAddress));
    EXPECT_EQ(takeBoxes(m_boxes),
              QStringList({"info: " + msg("msg_serialused", {"COM5"}),
                           "info: " + msg("msg_tcpipnameused",
                                          {QStringLiteral("127.0.0.1:%1").arg(port)})}));
    EXPECT_EQ(m_window->portList()->count(), 1);

    // A record without a name gets the first free one.
    korv::TVSPInfo unnamed = clientRecord(QString(), port + 2);
    EXPECT_TRUE(m_window->AppendVSPFromInfo(unnamed));
    EXPECT_EQ(unnamed.PortName, "COM1");
    EXPECT_TRUE(ports()->Exists("COM1"));
}

// In server mode the listen port counts: a record using COM5's port number is refused even though
// its address text differs from 0.0.0.0.
TEST_F(KorvwTest, ServerModeRefusesListenPortInUse)
{
    const int port = korvtest::freeTcpPort();
    writeIni("Server", {}, QStringLiteral("COM5=0.0.0.0:%1;Active;Server\n").arg(port).toLatin1());
    open();
    EXPECT_EQ(m_window->windowTitle(), msg("title_vspslave") + "  Ver2.5");
    // The start-server action is visible in server mode.
    EXPECT_TRUE(m_window->actstartserver->isVisible());
    korv::TVSPInfo info;
    korv::ResetVSPInfo(info);
    info.PortName = "COM6";
    info.IPAddr = "127.0.0.1";
    info.IPPort = port;
    info.MapMode = korv::rm_slave;
    info.Active = true;
    EXPECT_FALSE(m_window->AppendVSPFromInfo(info));
    EXPECT_EQ(takeBoxes(m_boxes), QStringList({"info: " + msg("msg_listportused")}));
    EXPECT_FALSE(ports()->Exists("COM6"));
}

// Deleting without a selection asks for one. While a serial program holds COM5 the delete is
// refused and both the row and the link stay. Once the port is released, the delete is silent and
// the file is saved with COM6 kept.
TEST_F(KorvwTest, DeleteNeedsSelectionAndIsRefusedWhilePortIsOpen)
{
    const int port = korvtest::freeTcpPort();
    writeIni("Client", {},
             QStringLiteral("COM5=127.0.0.1:%1;Active;Client\nCOM6=127.0.0.1:%2;Active;Client\n")
                 .arg(port)
                 .arg(port + 1)
                 .toLatin1());
    open();
    m_window->actDelVSP->trigger();
    EXPECT_EQ(takeBoxes(m_boxes), QStringList({"info: " + msg("msg_pleaseselectvsp")}));

    ASSERT_TRUE(m_window->selectPort("COM5"));
    {
        PortApp app(link("COM5"));
        ASSERT_TRUE(app.isOpen());
        // The port's open state is read from its row, which can lag behind the program's own open,
        // hence the wait before deleting.
        ASSERT_TRUE(waitUntil([&] { return ports()->FindRow("COM5")->Data->VSPisOpen(); }));
        m_window->actDelVSP->trigger();
        EXPECT_EQ(takeBoxes(m_boxes),
                  QStringList({"error: " + msg("vspisusedcantdel_error", {"COM5"})}));
        EXPECT_TRUE(ports()->Exists("COM5"));
        EXPECT_TRUE(QFileInfo::exists(link("COM5")));
    }
    // The PortApp has gone out of scope, so the test waits for the row to report the port closed
    // before trying again.
    ASSERT_TRUE(waitUntil([&] { return !ports()->FindRow("COM5")->Data->VSPisOpen(); }));
    m_window->actDelVSP->trigger();
    EXPECT_TRUE(takeBoxes(m_boxes).isEmpty());
    EXPECT_FALSE(ports()->Exists("COM5"));
    EXPECT_FALSE(QFileInfo::exists(link("COM5")));
    // Saved at once.
    const QByteArray ini = korvtest::readFile(iniPath());
    EXPECT_FALSE(ini.contains("COM5=")) << ini.constData();
    EXPECT_TRUE(ini.contains("COM6=")) << ini.constData();
}

// Closing always asks first. "No" keeps the window and its refresh timer. With a port held, the
// close goes past the question to an error and is refused. Only once the port is free does it
// close, emit closed, remove the link and leave COM5 in the saved file.
TEST_F(KorvwTest, CloseIsRefusedWhileAnApplicationHoldsAPort)
{
    const int port = korvtest::freeTcpPort();
    writeIni("Client", {},
             QStringLiteral("COM5=127.0.0.1:%1;Active;Client\n").arg(port).toLatin1());
    open();
    QSignalSpy closed(m_window.get(), &korv::Tkorvw::closed);

    // "No" to the question leaves everything as it was.
    m_boxes.queueAnswer(false);
    m_window->actCloseKORVW->trigger();
    EXPECT_EQ(takeBoxes(m_boxes), QStringList({"ask: " + msg("msg_exitdelvsp")}));
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_TRUE(m_window->refreshTimer()->isActive());

    auto app = std::make_unique<PortApp>(link("COM5"));
    ASSERT_TRUE(waitUntil([&] { return ports()->FindRow("COM5")->Data->VSPisOpen(); }));
    // No answer is queued. The refusal error expected after the question shows the close got past
    // the question to the port check.
    m_window->actCloseKORVW->trigger();
    EXPECT_EQ(takeBoxes(m_boxes),
              QStringList({"ask: " + msg("msg_exitdelvsp"),
                           "error: " + msg("vspisusedcantdel_error", {"COM5"})}));
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_EQ(closed.count(), 0);
    EXPECT_TRUE(QFileInfo::exists(link("COM5")));
    EXPECT_TRUE(m_window->refreshTimer()->isActive());

    app.reset();
    ASSERT_TRUE(waitUntil([&] { return !ports()->FindRow("COM5")->Data->VSPisOpen(); }));
    m_window->actCloseKORVW->trigger();
    // The same trigger now succeeds because the row reports the port closed.
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(m_window->isVisible());
    EXPECT_FALSE(QFileInfo::exists(link("COM5")));
    EXPECT_TRUE(korvtest::readFile(iniPath()).contains("COM5=127.0.0.1:"));
}

// Start_FormMode values outside 0 to 3 open as 1, as the cases for 7 and -3 show. Only mode 2
// disables the list, and mode 3 opens as im_none after an error box.
TEST_F(KorvwTest, StartFormModeDecidesHowTheWindowShows)
{
    struct Case {
        const char* value;
        korv::TIntfMode mode;
        bool listEnabled;
        bool hotKeyBox;
    } cases[] = {
        {"1", korv::im_normal, true, false},
        {"7", korv::im_normal, true, false}, // out of range: as 1
        {"-3", korv::im_normal, true, false},
        {"0", korv::im_none, true, false},
        {"2", korv::im_mintotray, false, false},
        // No global hot key on this platform: the box, and the window stays.
        {"3", korv::im_none, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        writeIni("Client", QByteArray("Start_FormMode=") + c.value);
        // Each case rewrites the file and opens a new window, and both are destroyed at the end of
        // the pass so the next case starts clean.
        open();
        EXPECT_EQ(m_window->CurrIntfMode(), c.mode);
        EXPECT_EQ(m_window->listView()->isEnabled(), c.listEnabled);
        const QStringList boxes = takeBoxes(m_boxes);
        if (c.hotKeyBox) {
            EXPECT_EQ(boxes, QStringList({"error: " + msg("msg_appendhotkeyfalse")}));
        } else {
            EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
        }
        if (c.mode != korv::im_mintotray) {
            EXPECT_TRUE(m_window->isVisible());
        } else {
            // No tray host here: the window keeps its taskbar entry, minimized.
            EXPECT_TRUE(m_window->isMinimized());
        }
        m_window.reset();
        m_steps.reset();
    }
}

// Bad values fall back to defaults: the refresh interval becomes 2000 ms and Start_FormMode
// becomes normal. Both VSP lines are dropped, one having no address and one a port number far out
// of range, so the list is empty.
TEST_F(KorvwTest, OutOfRangeSettingsOpenWithDefaults)
{
    writeIni("Client",
             "GUIUpdateInterval=-4\nStart_FormMode=banana\nprocess_priority=99\n"
             "boot_initvsp=maybe\nendevscan=2\n\x01\x02garbage line\n",
             "COM5=not an address\nCOM6=127.0.0.1:99999999;Active;Client\n");
    open();
    EXPECT_EQ(m_window->refreshTimer()->interval(), 2000);
    EXPECT_TRUE(m_window->refreshTimer()->isActive());
    EXPECT_EQ(m_window->CurrIntfMode(), korv::im_normal);
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_EQ(m_window->portList()->count(), 0);
}

// A 3000-byte echo fills both counters. A refresh with nothing changed rewrites no cells, and a
// refresh while in the tray is skipped until the window returns to normal.
TEST_F(KorvwTest, RefreshShowsMovingCountersAndSkipsWhileInTheTray)
{
    DeviceProcess device({"--mode", "echo"});
    ASSERT_TRUE(device.start());
    writeIni("Client", "GUIUpdateInterval=1",
             QStringLiteral("COM5=127.0.0.1:%1;Active;Client\n").arg(device.port()).toLatin1());
    open();
    PortApp app(link("COM5"));
    const QByteArray data = korvtest::randomBytes(3000);
    // exchange sends the data and reads back the device's echo, so the sizes match only if every
    // byte made the round trip.
    ASSERT_EQ(app.exchange(data, data.size()).size(), data.size());
    ASSERT_TRUE(waitUntil([&] {
        return cell("COM5", korv::TPortListModel::col_serialToNet) == "3000" &&
               cell("COM5", korv::TPortListModel::col_netToSerial) == "3000";
    }));

    QSignalSpy changed(m_window->portList(), &QAbstractItemModel::dataChanged);
    // The counters have not moved, so this refresh must emit no dataChanged at all.
    m_window->UpdateIntfData();
    EXPECT_EQ(changed.count(), 0) << "cells rewritten although nothing changed";

    m_window->ChangeIntfMode(korv::im_mintotray);
    ASSERT_EQ(app.exchange(data, data.size()).size(), data.size());
    // In the tray the refresh leaves the cell alone: another 3000 bytes have passed, but it still
    // reads 3000.
    m_window->UpdateIntfData();
    EXPECT_EQ(cell("COM5", korv::TPortListModel::col_serialToNet), "3000");

    m_window->ChangeIntfMode(korv::im_normal);
    EXPECT_TRUE(m_window->listView()->isEnabled());
    // Back in normal mode, the timer's refresh catches up to 6000, the total of both exchanges.
    ASSERT_TRUE(
        waitUntil([&] { return cell("COM5", korv::TPortListModel::col_serialToNet) == "6000"; }));
}

// For each shipped language, the window is opened on a writable copy and driven through texts it
// fetches only at run time. Afterwards four boxes must have non-empty texts, and the file must
// hold no untranslated line.
TEST_F(KorvwTest, ShippedLanguagesHaveEveryTextOfTheWindow)
{
    for (const char* language : {"English.ini", "Chinese.ini"}) {
        SCOPED_TRACE(language);
        const QString file = QDir(m_korv.home).filePath(QString("Language/") + language);
        // QFile::copy does not overwrite an existing file, so the earlier copy is removed first.
        QFile::remove(file);
        ASSERT_TRUE(QFile::copy(korvtest::binDir() + "/Language/" + language, file));
        // Owner read and write are set on the copy, so the file the window runs on can be written
        // and is read back at the end.
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        writeIni("Client", {}, {}, language);
        open();
        ASSERT_TRUE(korv::languageFile());
        EXPECT_EQ(QFileInfo(korv::languageFile()->fileName()).fileName(), language);
        // Texts the window takes from the messages while it runs.
        for (korv::TRunMode mode : {korv::rm_master, korv::rm_slave, korv::rm_udpb})
            m_window->ApplyRunMode(mode);
        m_window->actDelVSP->trigger();
        m_boxes.queueAnswer(false);
        m_window->actCloseKORVW->trigger();
        m_boxes.queueAnswer(false);
        m_window->act_hidebg->trigger();
        m_window->ChangeIntfMode(korv::im_mintotray);
        m_window->actShowVSPState->trigger();
        m_window->actRestdev->trigger();
        const QStringList boxes = takeBoxes(m_boxes);
        EXPECT_EQ(boxes.size(), 4) << boxes.join('\n').toStdString();
        for (const QString& box : boxes)
            EXPECT_FALSE(box.endsWith(": ")) << box.toStdString();
        m_window.reset();
        m_steps.reset();
        // The language is unloaded before the file is read back, and before the next pass loads
        // the other language.
        korv::UnloadLanguage();
        const QByteArray text = korvtest::readFile(file);
        EXPECT_FALSE(text.contains(",Untranslated")) << text.constData();
    }
}

// The editor is driven through dialogExec with one queued entry per showing. A refused entry
// leaves the editor to show again, cancelling adds nothing, and an edit asks before it moves the
// port to its new address.
TEST_F(KorvwTest, AddAndEditThroughThePortEditorWithTheirRefusals)
{
    const int port = korvtest::freeTcpPort();
    writeIni("Client", "[MapMode]\nClient\nServer\nUDP_BC\n[SerialList]\nCOM5\nCOM6\nCOM7\n",
             QStringLiteral("COM5=127.0.0.1:%1;Active;Client\n").arg(port).toLatin1());
    open();

    // The user's entries, one per showing of the editor.
    struct Entry {
        const char* name;
        int port;
        bool ok;
    };
    std::vector<Entry> entries;
    // dialogExec stands in for running any dialog modally. Dialogs other than the editor, and an
    // empty queue, are rejected. Otherwise the next entry fills in the name, address and port, and
    // decides between accept and cancel.
    m_window->dialogExec = [&](QDialog& dialog) {
        auto* editor = qobject_cast<korv::TVSPInfow*>(&dialog);
        if (!editor || entries.empty())
            return int(QDialog::Rejected);
        const Entry e = entries.front();
        entries.erase(entries.begin());
        if (editor->UISerialName_TCP()->isEnabled())
            editor->UISerialName_TCP()->setCurrentIndex(
                editor->UISerialName_TCP()->findText(e.name));
        editor->UIMapIP_TCP()->setEditText("127.0.0.1");
        editor->UIPort_TCP()->setValue(e.port);
        return int(e.ok ? QDialog::Accepted : QDialog::Rejected);
    };

    // COM6 on COM5's device address is refused; the editor shows again.
    entries = {{"COM6", port, true}, {"COM6", port + 1, true}};
    m_window->actNewVSP->trigger();
    EXPECT_EQ(takeBoxes(m_boxes),
              QStringList({"info: " +
                           msg("msg_tcpipnameused", {QStringLiteral("127.0.0.1:%1").arg(port)})}));
    ASSERT_TRUE(ports()->Exists("COM6"));
    EXPECT_EQ(cell("COM6", korv::TPortListModel::col_network),
              QStringLiteral("127.0.0.1:%1").arg(port + 1));
    EXPECT_TRUE(korvtest::readFile(iniPath()).contains(
        QStringLiteral("COM6=127.0.0.1:%1;Active;Client").arg(port + 1).toLatin1()));

    // Cancel adds nothing.
    entries = {{"COM7", port + 2, false}};
    m_window->actNewVSP->trigger();
    EXPECT_FALSE(ports()->Exists("COM7"));

    // Editing COM6: "No" to the question keeps it; "Yes" moves it to the new
    // address in its row.
    ASSERT_TRUE(m_window->selectPort("COM6"));
    const int row = m_window->portList()->indexOf(ports()->FindRow("COM6"));
    entries = {{"COM6", port + 3, true}};
    // The update question is answered "No", so COM6 keeps its address at port+1.
    m_boxes.queueAnswer(false);
    m_window->actUpdateVSP->trigger();
    EXPECT_EQ(takeBoxes(m_boxes), QStringList({"ask: " + msg("msg_updatevsp", {"COM6"})}));
    EXPECT_EQ(cell("COM6", korv::TPortListModel::col_network),
              QStringLiteral("127.0.0.1:%1").arg(port + 1));

    ASSERT_TRUE(m_window->selectPort("COM6"));
    // The first entry clashes with COM5, so the editor shows again. The second entry reaches the
    // question, and with no answer queued the update goes ahead in COM6's old row.
    entries = {{"COM6", port, true}, {"COM6", port + 3, true}};
    m_window->actUpdateVSP->trigger();
    EXPECT_EQ(takeBoxes(m_boxes),
              QStringList(
                  {"info: " + msg("msg_tcpipnameused", {QStringLiteral("127.0.0.1:%1").arg(port)}),
                   "ask: " + msg("msg_updatevsp", {"COM6"})}));
    EXPECT_EQ(cell("COM6", korv::TPortListModel::col_network),
              QStringLiteral("127.0.0.1:%1").arg(port + 3));
    EXPECT_EQ(m_window->portList()->indexOf(ports()->FindRow("COM6")), row);
    EXPECT_TRUE(korvtest::readFile(iniPath()).contains(
        QStringLiteral("COM6=127.0.0.1:%1;Active;Client").arg(port + 3).toLatin1()));
}

// Records the creation progress window when it shows and when it goes.
class ProgressWatch : public QObject
{
public:
    // Holds "show" or "hide" lines with the counter text and current name, in the order the events
    // came.
    QStringList seen;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* window = qobject_cast<korv::Tshowcreateprocw*>(watched);
        if (window && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
            seen << QStringLiteral("%1 %2 %3")
                        .arg(event->type() == QEvent::Show ? "show" : "hide",
                             window->UI_ShowCreateVSPNum()->text(),
                             window->UI_ShowCurrSerialName()->text());
        // Returning false passes every event on unchanged; the filter only watches.
        return false;
    }
};

// While open builds three ports, the progress window shows once and hides once. At the hide it
// reads 3/3 with COM9, the highest-numbered port, as its last name.
TEST_F(KorvwTest, CreationProgressCountsThePortsAsTheyAreBuilt)
{
    const int port = korvtest::freeTcpPort();
    writeIni("Client", {},
             QStringLiteral("COM7=127.0.0.1:%1;Active;Client\nCOM3=127.0.0.1:%2;Active;Client\n"
                            "COM9=127.0.0.1:%3;Active;Client\n")
                 .arg(port)
                 .arg(port + 1)
                 .arg(port + 2)
                 .toLatin1());
    ProgressWatch watch;
    // The filter is installed on the whole application, so the progress window is caught from its
    // first Show. It is removed right after open, so later events are not recorded.
    qApp->installEventFilter(&watch);
    open();
    qApp->removeEventFilter(&watch);
    ASSERT_EQ(watch.seen.size(), 2) << watch.seen.join('\n').toStdString();
    EXPECT_TRUE(watch.seen[0].startsWith("show ")) << watch.seen[0].toStdString();
    EXPECT_EQ(watch.seen[1], "hide 3/3 COM9");
    // Closed when done.
    EXPECT_TRUE(m_window->findChildren<korv::Tshowcreateprocw*>().isEmpty());
}

} // namespace

// The tour over the real window: the extra shots hook runs near the end with
// the tour still holding the port open and its own traffic stopped, the hook's
// pictures land beside the tour's, then the ports are released and the window
// closes.
TEST_F(KorvwTest, ScreenshotTourRunsExtraShotsWithPortsHeldThenQuits)
{
    DeviceProcess device; // echo
    ASSERT_TRUE(device.start());
    writeIni("Client", "GUIUpdateInterval=1",
             QStringLiteral("COM5=127.0.0.1:%1;Active;Client\n").arg(device.port()).toLatin1());
    open();
    QSignalSpy closed(m_window.get(), &korv::Tkorvw::closed);
    m_boxes.queueAnswer(false); // the exit question pictured on the way
    const QString folder = QDir(korvtest::makeTempDir()).filePath("shots");

    // These are filled in inside the hook and checked after the window closes. sentDuringHook
    // stays -1 if the hook never ran.
    int calls = 0;
    bool heldOpen = false;
    qint64 sentDuringHook = -1;
    korv::TScreenshotTour tour(*m_window, folder, [&](korv::Tkorvw& window, const QString& dir) {
        ++calls;
        EXPECT_EQ(&window, m_window.get());
        EXPECT_EQ(dir, folder);
        korv::TIntfItem* row = ports()->FindRow("COM5");
        heldOpen = row->Data->VSPisOpen();
        auto sent = [&] {
            m_window->UpdateIntfData();
            return cell("COM5", korv::TPortListModel::col_serialToNet).toLongLong();
        };
        // A predicate that never holds makes waitUntil pump events for the whole time given. These
        // first 300 ms let bytes already in flight arrive before the first reading.
        waitUntil([] { return false; }, std::chrono::milliseconds(300)); // in flight
        const qint64 before = sent();
        waitUntil([] { return false; }, std::chrono::milliseconds(600));
        // A zero difference over the next 600 ms means the tour sent nothing while the hook ran.
        sentDuringHook = sent() - before;
        // The hook writes its own picture into the tour's folder, where it must sit beside
        // 1-main.png afterwards.
        EXPECT_TRUE(QImage(400, 300, QImage::Format_RGB32).save(dir + "/30-extra.png"));
    });
    tour.start();
    // The tour has up to 60 seconds to take its pictures, release the ports and close the window.
    ASSERT_TRUE(waitUntil([&] { return closed.count() == 1; }, std::chrono::seconds(60)));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(heldOpen) << "the tour keeps its ports open while the hook runs";
    EXPECT_EQ(sentDuringHook, 0) << "the tour's own traffic pauses for the hook";
    EXPECT_TRUE(QFileInfo::exists(folder + "/1-main.png"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/30-extra.png"));
    // Once the tour quits, the port's link is gone.
    EXPECT_FALSE(QFileInfo::exists(link("COM5")));
}
