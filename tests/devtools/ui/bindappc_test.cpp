// The binding dialog: list from the settings, choosing, removing, saving.

#include "devtools/ui/bindappc.h"

#include "engine/store/inifile.h"
#include "tests/common/testpresenter.h"
#include "tests/manager/ui/langtestutil.h"

#include <QAction>
#include <QListWidget>

#include <gtest/gtest.h>

using namespace korv;

namespace
{

class BindDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test gets a fresh INI listing two bound programs.
        m_path = korvtest::makeTempDir() + "/KORV.INI";
        korvtest::writeFile(m_path, "[bindapp]\napp0=/opt/one\napp1=/opt/two\n");
        m_ini = std::make_unique<TIniFile>(m_path);
    }
    QStringList listed(const Tbindappw& w) const
    {
        QStringList out;
        for (int i = 0; i < w.UI_ExecFileList()->count(); ++i)
            out << w.UI_ExecFileList()->item(i)->text();
        return out;
    }

    QString m_path;
    std::unique_ptr<TIniFile> m_ini;
    // Collects message boxes so their texts can be checked.
    korvtest::TTestPresenter m_boxes;
    // fmt_bindappitem supplies the app%d=%s format used for saving, and msg_bindappscuess is the
    // text expected after a save.
    korvtest::TTestLanguage m_lang{"[Language_Global]\nINFO=T\n[message_string]\n"
                                   "fmt_bindappitem=app%d=%s\nmsg_bindappscuess=Saved\n"};
};

TEST_F(BindDialog, ChooseRemoveAndSave)
{
    Tbindappw w;
    QString askedFolder;
    // chooseFile stands in for the file dialog. It records the folder it is offered and returns a
    // fixed choice.
    w.chooseFile = [&](QWidget*, QString& folder, QString& name) {
        askedFolder = folder;
        folder = "/usr/local/bin";
        name = "tool";
        return true;
    };
    w.InitBindList(m_ini.get());
    EXPECT_EQ(listed(w), QStringList({"/opt/one", "/opt/two"}));
    // Save starts disabled and is enabled by the first change.
    EXPECT_FALSE(w.act_finabind->isEnabled());

    w.act_selexecfile->trigger();
    EXPECT_EQ(listed(w), QStringList({"/opt/one", "/opt/two", "/usr/local/bin/tool"}));
    EXPECT_EQ(w.CurrExecFile(), "/usr/local/bin/tool");
    EXPECT_EQ(w.CurrExecDir(), "/usr/local/bin");
    EXPECT_TRUE(w.act_finabind->isEnabled());
    // The next choice starts in the folder of the last one.
    w.act_selexecfile->trigger();
    EXPECT_EQ(askedFolder, "/usr/local/bin");

    // Removing needs a selection; nothing is saved before act_finabind.
    w.UI_ExecFileList()->clearSelection();
    // With no selection, removing does nothing and the count stays at 4.
    w.act_clearbind->trigger();
    EXPECT_EQ(w.UI_ExecFileList()->count(), 4);
    w.UI_ExecFileList()->setCurrentRow(0);
    w.act_clearbind->trigger();
    // After row 0 goes, row 2 is the second copy of the chosen tool, so one copy remains.
    w.UI_ExecFileList()->setCurrentRow(2);
    w.act_clearbind->trigger();
    EXPECT_EQ(listed(w), QStringList({"/opt/two", "/usr/local/bin/tool"}));
    EXPECT_EQ(TIniFile(m_path).sectionLines("bindapp"),
              QStringList({"app0=/opt/one", "app1=/opt/two"}));

    // Saving writes the list in its order with fresh numbers and shows the success text once.
    w.act_finabind->trigger();
    EXPECT_EQ(TIniFile(m_path).sectionLines("bindapp"),
              QStringList({"app0=/opt/two", "app1=/usr/local/bin/tool"}));
    EXPECT_EQ(m_boxes.texts(), QStringList({"Saved"}));
}

TEST_F(BindDialog, RemovingEverythingCanBeSaved)
{
    Tbindappw w;
    w.InitBindList(m_ini.get());
    // An emptied list still enables Save, and saving it leaves the section empty.
    while (w.UI_ExecFileList()->count() > 0) {
        w.UI_ExecFileList()->setCurrentRow(0);
        w.act_clearbind->trigger();
    }
    ASSERT_TRUE(w.act_finabind->isEnabled());
    w.act_finabind->trigger();
    EXPECT_TRUE(TIniFile(m_path).sectionLines("bindapp").isEmpty());
}

TEST_F(BindDialog, CloseAndCancelledChoiceChangeNothing)
{
    Tbindappw w;
    // A cancelled choice adds nothing. Closing rejects the dialog and no message is shown.
    w.chooseFile = [](QWidget*, QString&, QString&) { return false; };
    w.InitBindList(m_ini.get());
    w.act_selexecfile->trigger();
    EXPECT_EQ(w.UI_ExecFileList()->count(), 2);
    w.show();
    w.act_close->trigger();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.result(), QDialog::Rejected);
    EXPECT_TRUE(m_boxes.texts().isEmpty());
}

} // namespace
