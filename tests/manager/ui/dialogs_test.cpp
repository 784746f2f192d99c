// The small windows, the language chooser, and every window of this folder
// opened on each shipped language file without an untranslated entry.

#include "devtools/ui/bindappc.h"
#include "engine/lang/langmsgc.h"
#include "engine/store/globalsettings.h"
#include "engine/store/inifile.h"
#include "manager/ui/aboutc.h"
#include "manager/ui/inputpwdc.h"
#include "manager/ui/lang/langwidgets.h"
#include "manager/ui/selbuildvspmodec.h"
#include "manager/ui/selrummodc.h"
#include "manager/ui/setconfigc.h"
#include "manager/ui/showcreateprocc.h"
#include "manager/ui/slanguagec.h"
#include "manager/ui/vspinfoc.h"
#include "tests/common/testpresenter.h"
#include "tests/manager/ui/langtestutil.h"

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace korv;
using korvtest::TTestLanguage;

namespace
{

// Opens every window in every layout it has, as the program would.
void openEveryWindow(TIniFile* ini)
{
    // Each of the three run modes is combined with both form modes, so six editors are built in
    // all. Each editor is destroyed at the end of its own pass, and every layout the port editor
    // switches between is built once.
    for (TRunMode mode : {rm_master, rm_slave, rm_udpb}) {
        for (TfrmMode form : {fm_new, fm_edit}) {
            TVSPInfow w;
            w.setGConfig(ini);
            // The settings file is handed over before InitLists, and the modes are set after it.
            // The damaged-file test below uses the same order.
            w.InitLists();
            w.setRunMode(mode);
            w.setfrmMode(form);
        }
    }
    // The configuration window is loaded once as a plain desktop program and once with the service
    // flag set. Both loads must succeed.
    for (bool service : {false, true}) {
        Tsetconfigw w;
        w.InitDialog(ini);
        TGlobalSettings settings;
        ASSERT_TRUE(w.LoadConfig(settings, rm_master, service));
    }
    Tselrunmodew run;
    Tselbuildvspmodew build;
    Tshowcreateprocw progress;
    // With a total of two ports and one step taken, the progress window is exercised part way
    // through rather than at its empty 0/0 start.
    progress.setAllDevNum(2);
    progress.StepProgress("COM5");
    Tinputpwdw password;
    Taboutw about;
    Tbindappw bind;
    bind.InitBindList(ini);
    // A disabled QAction ignores trigger(), so the finishing action is enabled by hand first to
    // make its handler run.
    bind.act_finabind->setEnabled(true);
    bind.act_finabind->trigger();
}

// For each shipped language, every window is opened on a copy of the language file. The copy is
// then searched for the ",Untranslated" marker, and so are the texts of any message boxes shown
// meanwhile.
TEST(ShippedLanguages, EveryWindowFindsEveryEntry)
{
    for (const char* name : {"English.ini", "Chinese.ini"}) {
        SCOPED_TRACE(name);
        korvtest::TTestPresenter boxes;
        // The copy's contents are read back through onDisk() below, so the lookups made by the
        // windows are checked on this copy and not on the shipped file.
        TTestLanguage lang = TTestLanguage::copyOf(korvtest::shippedLanguage(name));
        ASSERT_TRUE(lang.ok());
        const QString dir = korvtest::makeTempDir();
        // Each language gets its own temporary folder with a copy of the shipped settings, so one
        // pass cannot see settings changed by the other.
        korvtest::writeFile(dir + "/KORV.INI", korvtest::readFile(korvtest::shippedSettings()));
        TIniFile ini(dir + "/KORV.INI");
        openEveryWindow(&ini);
        // The file is read only after every window has opened, because the entries those windows
        // looked up are what is checked.
        const QString text = QString::fromUtf8(lang.onDisk());
        for (const QString& line : text.split('\n'))
            EXPECT_FALSE(line.contains(",Untranslated")) << qPrintable(line);
        for (const QString& shown : boxes.texts())
            EXPECT_FALSE(shown.contains(",Untranslated")) << qPrintable(shown);
        // The chooser's items are the file's messages.
        Tselrunmodew run;
        // The run-mode chooser offers five items. The fifth, at index 4, must carry the UDP
        // broadcast text of the language now loaded.
        EXPECT_EQ(run.UISelRumMode()->items().size(), 5);
        EXPECT_EQ(run.UISelRumMode()->items()[4], GetMsg("msg_runmode_korvudpbroadcast"));
    }
}

// A language file full of junk must still load, and every window must still open on it.
TEST(ShippedLanguages, DamagedFileStillOpensEveryWindow)
{
    korvtest::TTestPresenter boxes;
    // Subtracting one from sizeof drops only the literal's terminating zero. This keeps the
    // embedded zero bytes, which a plain const char* constructor would stop at.
    const char raw[] = "\x00\xff[message_string]\nmsg_usedevscan\x00=x\n[VSPInfow\n\x81\x82";
    QByteArray junk(raw, sizeof(raw) - 1);
    // Another 512 bytes follow from (i*131+7)&0xff: i=0 gives 7, i=1 gives 138, and i=2 gives
    // 269&255=13.
    for (int i = 0; i < 512; ++i)
        junk.append(char((i * 131 + 7) & 0xff));
    TTestLanguage lang(junk);
    ASSERT_TRUE(lang.ok());
    const QString dir = korvtest::makeTempDir();
    korvtest::writeFile(dir + "/KORV.INI", korvtest::readFile(korvtest::shippedSettings()));
    TIniFile ini(dir + "/KORV.INI");
    openEveryWindow(&ini);
    // A damaged settings file leaves the editor's lists empty; it still opens.
    korvtest::writeFile(dir + "/BAD.INI", junk);
    TIniFile bad(dir + "/BAD.INI");
    TVSPInfow editor;
    editor.setGConfig(&bad);
    editor.InitLists();
    editor.setRunMode(rm_master);
    editor.setfrmMode(fm_new);
    TVSPInfo info;
    // On the editor with empty lists, ReadVSPInfo must report failure rather than produce a
    // record.
    EXPECT_FALSE(editor.ReadVSPInfo(info));
    Tselrunmodew run;
    // Even on the damaged language, the run-mode chooser keeps its five items and its first-item
    // default, dt_rts.
    EXPECT_EQ(run.SelDevtype(), dt_rts);
    EXPECT_EQ(run.UISelRumMode()->items().size(), 5);
}

// Each StepProgress moves the "n/3" counter, the current name and the bar value on by one. After
// the third step the bar sits at its maximum of 3.
TEST(CreationProgress, CountsThePortsInTurn)
{
    Tshowcreateprocw w;
    EXPECT_EQ(w.AllDevNum(), 0);
    EXPECT_EQ(w.ProcessDev(), 0);
    // Before any total is set, both counts are zero and the counter text reads 0/0.
    EXPECT_EQ(w.UI_ShowCreateVSPNum()->text(), "0/0");
    w.show();
    w.setAllDevNum(3);
    EXPECT_EQ(w.UI_ShowCreateVSPNum()->text(), "0/3");
    EXPECT_EQ(w.progressBar()->value(), 0);
    const QStringList names = {"COM5", "COM6", "COM7"};
    for (int i = 0; i < names.size(); ++i) {
        w.StepProgress(names[i]);
        EXPECT_EQ(w.UI_ShowCreateVSPNum()->text(), QString("%1/3").arg(i + 1));
        EXPECT_EQ(w.UI_ShowCurrSerialName()->text(), names[i]);
        EXPECT_EQ(w.CurrSerialName(), names[i]);
        EXPECT_EQ(w.progressBar()->value(), i + 1);
    }
    EXPECT_EQ(w.progressBar()->value(), w.progressBar()->maximum());
}

// setSelDevtype maps a kind to an item index, and SelDevtype maps it back. dt_none and unknown
// kinds both land on index 0, and no selection at all reads as the first kind.
TEST(RunModeChooser, SelDevtypeEdges)
{
    Tselrunmodew w;
    EXPECT_EQ(w.SelDevtype(), dt_rts); // first item preselected
    w.setSelDevtype(dt_lumqc);
    // dt_lumqc is the fourth item, at index 3.
    EXPECT_EQ(w.UISelRumMode()->ItemIndex(), 3);
    EXPECT_EQ(w.SelDevtype(), dt_lumqc);
    // Clicking the button, rather than setting the index, checks that a pick made through the
    // widget is read back too.
    w.UISelRumMode()->button(4)->click(); // the user picks the last item
    EXPECT_EQ(w.SelDevtype(), dt_udpbroadcast);
    w.setSelDevtype(dt_none);
    EXPECT_EQ(w.UISelRumMode()->ItemIndex(), 0);
    // The value 9 is not one of the kinds the chooser lists, so it is shown as index 0, the same
    // as dt_none.
    w.setSelDevtype(static_cast<TDevtype>(9));
    EXPECT_EQ(w.UISelRumMode()->ItemIndex(), 0);
    // Nothing selected still yields a kind.
    w.UISelRumMode()->setItemIndex(-1);
    EXPECT_EQ(w.SelDevtype(), dt_rts);
    // Escape does not close it: the choice is always made.
    w.show();
    // The window is shown first, so that isVisible afterwards reflects reject() and not a window
    // that was never shown.
    w.reject();
    EXPECT_TRUE(w.isVisible());
}

// Index 0 maps to bvm_muster and index 1 to bvm_defvsp. Unlike the run-mode chooser, having no
// selection here yields bvm_none rather than a default mode.
TEST(BuildModeChooser, ItemsMapToModes)
{
    Tselbuildvspmodew w;
    EXPECT_EQ(w.SelBulidvspmode(), bvm_muster);
    w.UI_SelBuildvspmode()->button(1)->click();
    EXPECT_EQ(w.SelBulidvspmode(), bvm_defvsp);
    w.UI_SelBuildvspmode()->setItemIndex(-1);
    EXPECT_EQ(w.SelBulidvspmode(), bvm_none);
}

TEST(PasswordWindow, MasksAndLimitsInput)
{
    Tinputpwdw w;
    EXPECT_EQ(w.Edit1()->echoMode(), QLineEdit::Password);
    // Nine digits are inserted and only the first eight are kept, which shows an input limit of
    // eight characters.
    w.Edit1()->insert("123456789");
    EXPECT_EQ(w.password(), "12345678");
}

// The memo shows the raw lines of the [about] section, key lines included, joined without a
// trailing newline. Without that section the memo is empty, while the label still comes from
// message_string.
TEST(AboutBox, MemoHoldsTheAboutSection)
{
    {
        // The inner scope ends the first language and its window before the second language is
        // loaded.
        TTestLanguage lang("[Language_Global]\nINFO=T\n[message_string]\nabout_label=Hello\n"
                           "[about]\nLine one\nKey=value\n");
        Taboutw w;
        EXPECT_EQ(w.Label1()->text(), "Hello");
        EXPECT_EQ(w.Memo1()->toPlainText(), "Line one\nKey=value");
    }
    TTestLanguage lang("[Language_Global]\nINFO=T\n[message_string]\nabout_label=Hello\n");
    Taboutw w;
    EXPECT_TRUE(w.Memo1()->toPlainText().isEmpty());
}

// Only .ini files that carry an INFO entry are offered, including those in subfolders, and each is
// listed by its INFO text. The accept button stays disabled until an item is selected.
TEST(LanguageChooser, OffersFilesWithInfoAndWritesTheChoice)
{
    const QString dir = korvtest::makeTempDir();
    korvtest::writeFile(dir + "/English.ini", "[Language_Global]\nINFO=English\n");
    korvtest::writeFile(dir + "/NoInfo.ini", "[Language_Global]\nFontName=X\n");
    QDir().mkpath(dir + "/more");
    korvtest::writeFile(dir + "/more/Chinese.ini", "[Language_Global]\nINFO=简体中文\n");
    korvtest::writeFile(dir + "/readme.txt", "[Language_Global]\nINFO=Text\n");
    TIniFile ini(korvtest::makeTempDir() + "/KORV.INI");

    TSLanguageW w(&ini, dir);
    QStringList shown;
    for (int i = 0; i < w.TntListBox1()->count(); ++i)
        shown << w.TntListBox1()->item(i)->text();
    // The list is sorted before the comparison, because the test does not fix the order in which
    // files across folders are listed.
    shown.sort();
    EXPECT_EQ(shown, QStringList({"English", "简体中文"}));
    EXPECT_FALSE(w.TntBitBtn1()->isEnabled());
    const auto found = w.TntListBox1()->findItems("English", Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    found[0]->setSelected(true);
    EXPECT_TRUE(w.TntBitBtn1()->isEnabled());
    w.TntBitBtn1()->click();
    EXPECT_EQ(w.result(), QDialog::Accepted);
    EXPECT_EQ(w.chosenFile(), "English.ini");
    // A fresh TIniFile on the same file name must find the choice, showing that the chooser saved
    // it to the file.
    EXPECT_EQ(TIniFile(ini.fileName()).readString("GlobalSet", "Global_Language"), "English.ini");
}

// On an empty language folder, ChooseLanguage returns an empty name and writes no Global_Language
// key.
TEST(LanguageChooser, NoLanguageFilesChoosesNothing)
{
    TIniFile ini(korvtest::makeTempDir() + "/KORV.INI");
    EXPECT_TRUE(ChooseLanguage(&ini, korvtest::makeTempDir()).isEmpty());
    EXPECT_FALSE(ini.valueExists("GlobalSet", "Global_Language"));
}

} // namespace
