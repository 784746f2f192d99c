// The settings dialog: every control from and back to the record, the
// dependent controls, and what OK writes.

#include "manager/ui/setconfigc.h"

#include "engine/store/inifile.h"
#include "platform/os/autostart.h"
#include "tests/common/testpresenter.h"
#include "tests/manager/ui/langtestutil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

using namespace korv;
using korvtest::TTestPresenter;

namespace
{

// Each test gets a copy of the shipped settings file in a fresh folder, its own autostart folder,
// and no message lookup. Because of that, m_boxes records each shown message as its bare key.
class SettingsDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString dir = korvtest::makeTempDir();
        m_path = dir + "/KORV.INI";
        // The dialog writes into the copy, never into the shipped file.
        korvtest::writeFile(m_path, korvtest::readFile(korvtest::shippedSettings()));
        m_ini = std::make_unique<TIniFile>(m_path);
        m_autostart = korvtest::makeTempDir();
        // Set before any dialog runs. TearDown removes it so later tests do not inherit this
        // folder.
        qputenv("KORV_AUTOSTART_DIR", QFile::encodeName(m_autostart));
        setMessageTextLookup(nullptr);
    }
    void TearDown() override { qunsetenv("KORV_AUTOSTART_DIR"); }

    // Parses the lines as a "GlobalSet" section of a scratch file, copies each key into m_ini and
    // saves. Only the listed keys of the shipped settings change.
    void setKeys(const QByteArray& lines)
    {
        TIniFile scratch(korvtest::makeTempDir() + "/x.ini");
        scratch.loadFromData("[GlobalSet]\n" + lines);
        for (const auto& [key, value] : scratch.entries("GlobalSet"))
            m_ini->writeString("GlobalSet", key, value);
        ASSERT_TRUE(m_ini->updateFile());
    }

    // Builds the callback that runs in place of the modal exec: it applies the edit to the dialog,
    // then returns the result. A null edit only returns the result.
    static std::function<int(QDialog&)> answer(std::function<void(Tsetconfigw&)> edit,
                                               int result = QDialog::Accepted)
    {
        return [=](QDialog& d) {
            auto& w = static_cast<Tsetconfigw&>(d);
            if (edit)
                edit(w);
            return result;
        };
    }

    QString m_path;
    QString m_autostart;
    std::unique_ptr<TIniFile> m_ini;
    TTestPresenter m_boxes;
};

// Loading and then saving without edits must give back every value. Combo positions are not always
// the stored values, so both directions of the mapping are checked.
TEST_F(SettingsDialog, UnchangedValuesAreWrittenBackUnchanged)
{
    setKeys("process_priority=3\nGUIUpdateInterval=5\nthread_priority=2\nStart_FormMode=3\n"
            "synprot=1\nSyn_SynDevMode=0\nSyn_CmdReportMode=2\nkeepalivetime=7000\n");
    bool checked = false;
    ASSERT_TRUE(ExecConfigDialog(nullptr, m_ini.get(), rm_master, false, answer([&](auto& w) {
                                     // process_priority 3 is checked by its displayed text from
                                     // the shipped list.
                                     EXPECT_EQ(w.UIShowPP->currentText(), "高");
                                     EXPECT_EQ(w.UI_IntfUpdateinterval->value(), 5);
                                     EXPECT_EQ(w.UIShowTP->currentIndex(), 2);
                                     EXPECT_EQ(w.UIShowTP->currentText(), "Highest");
                                     // Start_FormMode 3 appears at index 2 and is saved as "3"
                                     // again, so this list does not store its index.
                                     EXPECT_EQ(w.UIBootIntfMode->currentIndex(), 2);
                                     EXPECT_EQ(w.UI_SynProt->currentIndex(), 1);
                                     EXPECT_EQ(w.UI_SelSynMode->currentIndex(), 0);
                                     EXPECT_EQ(w.UIKeepalivetime->value(), 7000);
                                     checked = true;
                                 })));
    EXPECT_TRUE(checked);
    const TIniFile disk(m_path);
    EXPECT_EQ(disk.readString("GlobalSet", "process_priority"), "3");
    EXPECT_EQ(disk.readString("GlobalSet", "GUIUpdateInterval"), "5");
    EXPECT_EQ(disk.readString("GlobalSet", "thread_priority"), "2");
    EXPECT_EQ(disk.readString("GlobalSet", "Start_FormMode"), "3");
    EXPECT_EQ(disk.readString("GlobalSet", "synprot"), "1");
    EXPECT_EQ(disk.readString("GlobalSet", "Syn_SynDevMode"), "0");
    EXPECT_EQ(disk.readString("GlobalSet", "Syn_CmdReportMode"), "2");
    EXPECT_EQ(disk.readString("GlobalSet", "keepalivetime"), "7000");
    // Accepting shows the restart notice exactly once.
    EXPECT_EQ(m_boxes.texts(), QStringList({"msg_restartsoftapply"}));
}

TEST_F(SettingsDialog, EditedValuesReachTheFileAndTheDesktopEntry)
{
    ASSERT_TRUE(ExecConfigDialog(nullptr, m_ini.get(), rm_master, false, answer([](auto& w) {
                                     w.UIBootWithWindows->setChecked(true);
                                     w.UIShowPP->setCurrentIndex(1);
                                     // 70000 is beyond the spin box's maximum, so the value is
                                     // clamped to 60000, which then reaches the file.
                                     w.UITCPIPTimeout->setValue(70000); // clamped to 60000
                                     w.UIEnableKeepCnt->setChecked(false);
                                     w.UIReCntinterval->setValue(2500);
                                     w.UICmdPort->setValue(6200);
                                     w.UI_IntfUpdateinterval->setValue(9);
                                 })));
    const TIniFile disk(m_path);
    // Index 1 of the process priority list is saved as "1".
    EXPECT_EQ(disk.readString("GlobalSet", "process_priority"), "1");
    EXPECT_EQ(disk.readString("GlobalSet", "Networktimeout"), "60000");
    EXPECT_EQ(disk.readString("GlobalSet", "enKeepConnect"), "0");
    EXPECT_EQ(disk.readString("GlobalSet", "RetryCntinterval"), "2500");
    EXPECT_EQ(disk.readString("GlobalSet", "Syn_CmdPort"), "6200");
    EXPECT_EQ(disk.readString("GlobalSet", "GUIUpdateInterval"), "9");
    // Ticking start-with-system creates the autostart entry in the redirected folder.
    EXPECT_TRUE(autoStartEnabled("KORV"));

    // Unticking removes the entry.
    ASSERT_TRUE(ExecConfigDialog(nullptr, m_ini.get(), rm_master, false,
                                 answer([](auto& w) { w.UIBootWithWindows->setChecked(false); })));
    EXPECT_FALSE(autoStartEnabled("KORV"));
    // Unticking both removes the entry and stores "0" in the file.
    EXPECT_EQ(TIniFile(m_path).readString("GlobalSet", "AutoStartWithWindows"), "0");
}

TEST_F(SettingsDialog, CancelWritesNothing)
{
    const QByteArray before = korvtest::readFile(m_path);
    TGlobalSettings probe;
    // Reading the settings adds missing defaults to the file. The baseline is taken after that, so
    // the comparison only catches what Cancel itself would write.
    ReadGlobalSettings(m_ini.get(), probe); // the defaults the dialog itself adds
    const QByteArray withDefaults = korvtest::readFile(m_path);
    EXPECT_FALSE(ExecConfigDialog(
        nullptr, m_ini.get(), rm_master, false,
        answer([](auto& w) { w.UIShowPP->setCurrentIndex(5); }, QDialog::Rejected)));
    EXPECT_EQ(korvtest::readFile(m_path), withDefaults);
    EXPECT_TRUE(m_boxes.texts().isEmpty());
    // Cancel creates no autostart entry.
    EXPECT_FALSE(QFile::exists(autoStartFile("KORV")));
    Q_UNUSED(before);
}

TEST_F(SettingsDialog, KeepConnectionGroupOnlyForClientsButAlwaysSaved)
{
    // In server and UDP modes the keep-connection controls are disabled, yet SaveConfig still
    // returns the loaded values unchanged, e.g. 3300.
    for (TRunMode mode : {rm_slave, rm_udpb}) {
        Tsetconfigw w;
        w.InitDialog(m_ini.get());
        TGlobalSettings s;
        s.enKeepConnect = false;
        s.RetryCntinterval = 3300;
        ASSERT_TRUE(w.LoadConfig(s, mode, false));
        EXPECT_FALSE(w.UIKeepCnt->isEnabled());
        EXPECT_FALSE(w.UIEnableKeepCnt->isEnabled());
        EXPECT_FALSE(w.UIReCntinterval->isEnabled());
        TGlobalSettings out;
        w.SaveConfig(out);
        EXPECT_FALSE(out.enKeepConnect);
        EXPECT_EQ(out.RetryCntinterval, 3300);
    }
    Tsetconfigw w;
    w.InitDialog(m_ini.get());
    ASSERT_TRUE(w.LoadConfig(TGlobalSettings{}, rm_master, false));
    EXPECT_TRUE(w.UIKeepCnt->isEnabled());
    EXPECT_TRUE(w.UIReCntinterval->isEnabled());
    // In master mode, unticking the enable box disables the interval field.
    w.UIEnableKeepCnt->setChecked(false);
    EXPECT_FALSE(w.UIReCntinterval->isEnabled());
}

TEST_F(SettingsDialog, CheckBoxesDriveTheirDependentControls)
{
    Tsetconfigw w;
    w.InitDialog(m_ini.get());
    TGlobalSettings s;
    s.enablekeepalive = false;
    s.SynRemoteDev = false;
    ASSERT_TRUE(w.LoadConfig(s, rm_master, false));
    EXPECT_FALSE(w.UIKeepalivetime->isEnabled());
    EXPECT_FALSE(w.UIKeepaliveinterval->isEnabled());
    // Every sync control stays disabled while SynRemoteDev is false.
    for (QWidget* sync :
         std::initializer_list<QWidget*>{w.UICmdPort, w.UICmdTmo, w.UI_CmdReadTmo, w.UI_CmdWaitTmo,
                                         w.UI_SelSynMode, w.UI_SynProt})
        EXPECT_FALSE(sync->isEnabled());
    w.UIEnableKeepALive->setChecked(true);
    w.UIEnableSynParam->setChecked(true);
    EXPECT_TRUE(w.UIKeepalivetime->isEnabled());
    EXPECT_TRUE(w.UI_SynProt->isEnabled());

    // Choosing the background start mode explains the hot key.
    EXPECT_TRUE(m_boxes.texts().isEmpty());
    // Emitting activated mimics a user's choice. A programmatic setCurrentIndex does not emit
    // activated, so it would show nothing.
    emit w.UIBootIntfMode->activated(2);
    EXPECT_EQ(m_boxes.texts(), QStringList({"msg_sethidebg"}));
}

TEST_F(SettingsDialog, RecordsWithoutListItemsAreNotShown)
{
    Tsetconfigw w;
    w.InitDialog(m_ini.get());
    TGlobalSettings s;
    s.process_priority = 6;
    // A value past the end of its list is refused: process_priority 6, then thread_priority 5 with
    // five items (indices 0 to 4).
    EXPECT_FALSE(w.LoadConfig(s, rm_master, false));
    s.process_priority = 0;
    s.thread_priority = 5; // the shipped list has 5 items
    EXPECT_FALSE(w.LoadConfig(s, rm_master, false));

    // Without "thread_priority_list" the action shows nothing.
    m_ini->eraseSection("thread_priority_list");
    ASSERT_TRUE(m_ini->updateFile());
    // Without the list, the dialog is never shown: the call returns false and no message appears.
    EXPECT_FALSE(ExecConfigDialog(nullptr, m_ini.get(), rm_master, false, answer({})));
    EXPECT_TRUE(m_boxes.texts().isEmpty());
}

TEST_F(SettingsDialog, ServicePageTellsHowTheProgramRuns)
{
    bool uninstalled = false;
    Tsetconfigw w;
    w.onUninstallService = [&] { uninstalled = true; };
    w.InitDialog(m_ini.get());
    ASSERT_TRUE(w.LoadConfig(TGlobalSettings{}, rm_master, true));
    // With no language loaded, the built-in text is shown.
    EXPECT_EQ(w.UI_RunAsService->text(), "KORV正在作为系统服务运行。"); // no language loaded
    {
        korvtest::TTestLanguage lang("[Language_Global]\nINFO=T\n[message_string]\n"
                                     "msg_KORVRunAsService=As a service\n"
                                     "msg_KORVRunAsApp=As a program\n");
        // Each LoadConfig takes the current message texts, and the last argument chooses between
        // the service text and the program text.
        ASSERT_TRUE(w.LoadConfig(TGlobalSettings{}, rm_master, true));
        EXPECT_EQ(w.UI_RunAsService->text(), "As a service");
        ASSERT_TRUE(w.LoadConfig(TGlobalSettings{}, rm_master, false));
        EXPECT_EQ(w.UI_RunAsService->text(), "As a program");
    }
    // Runs after the language is unloaded. Button1 stores "KORV Service" as 1, Button2 calls the
    // uninstall hook, and each shows the restart notice.
    w.Button1->click();
    EXPECT_EQ(TIniFile(m_path).readString("GlobalSet", "KORV Service"), "1");
    w.Button2->click();
    EXPECT_TRUE(uninstalled);
    EXPECT_EQ(m_boxes.texts(),
              QStringList({"msg_InstallServiceAfterRest", "msg_InstallServiceAfterRest"}));
}

} // namespace
