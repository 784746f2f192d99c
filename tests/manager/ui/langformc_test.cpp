// The window translator on a window holding one control of every kind it
// knows: texts, write-back of missing entries, fonts, damaged files.

#include "manager/ui/lang/langformc.h"

#include "engine/lang/langmsgc.h"
#include "engine/store/inifile.h"
#include "manager/ui/lang/langwidgets.h"
#include "tests/manager/ui/langtestutil.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace korv;
using korvtest::TTestLanguage;

namespace
{

// Gives a widget the object name that the translator builds its keys from, and returns the same
// pointer so that creating, naming and storing fit in one expression. For example, "Label1" yields
// the entries "Label1.Caption" and "Label1.Hint" in the window's section.
template <typename W> W* named(W* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// One control of each kind, design texts in English.
struct TestWindow : QDialog {
    QLabel* label;
    QCheckBox* check;
    QPushButton* button;
    // Has no design text. Its text comes from the action it is bound to, so no "Button2.Caption"
    // entry is written back, and one present in the file is not applied.
    QPushButton* boundButton;
    QAction* action;
    // Two columns and no design items. Only the header gets entries, one per column index:
    // "ListView1.Column0.Caption" and "ListView1.Column1.Caption".
    QTreeWidget* list;
    QMenuBar* bar;
    QMenu* menu;
    QStatusBar* status;
    // Status panels are keyed by their position in the status bar ("StatusBar1.panel[0]"), not by
    // their own object name.
    QLabel* panel0;
    QLabel* panel1;
    QGroupBox* group;
    QLabel* nested;
    // Its three items are replaced as a whole from one semicolon-separated "Combo1.Caption" entry,
    // and the selected index has to survive that.
    QComboBox* combo;
    TLabeledEdit* labeled;
    // Takes its title from "Radio1.Caption" and its items from a separate "Radio1.Item.Caption"
    // entry.
    TRadioGroup* radio;
    QTabWidget* tabs;
    // The page carries the name "TabSheet1", but its text lives in the unnamed tab widget, so
    // "TabSheet1.Caption" must be applied through the tabs.
    QWidget* page;

    TestWindow()
    {
        // "testw" names the language-file section that every entry of this window is read from and
        // written to. It is also the prefix of the title key "testw.Caption".
        setObjectName("testw");
        setWindowTitle("design");
        auto* layout = new QVBoxLayout(this);
        // The menu that the bar creates has no object name. Its title is keyed by position, as
        // "AActionManager.ActionBars[0].Items[0].Caption".
        bar = named(new QMenuBar(this), "ActionMainMenuBar1");
        layout->setMenuBar(bar);
        menu = bar->addMenu("File");
        action = named(new QAction("Go", this), "actGo");
        menu->addAction(action);
        // An action placed straight on the bar, outside any menu, still gets its own
        // "actAbout.Caption" entry.
        bar->addAction(named(new QAction("About", this), "actAbout"));
        layout->addWidget(label = named(new QLabel("label"), "Label1"));
        // The tooltip is what the "Label1.Hint" entry translates.
        label->setToolTip("design hint");
        layout->addWidget(check = named(new QCheckBox("check"), "Check1"));
        layout->addWidget(button = named(new QPushButton("button"), "Button1"));
        layout->addWidget(boundButton = named(new QPushButton, "Button2"));
        // After binding, the button shows the action's text, and a click triggers the action; a
        // later test checks both after translation.
        bindButtonToAction(boundButton, action);
        list = named(new QTreeWidget, "ListView1");
        list->setColumnCount(2);
        layout->addWidget(list);
        group = named(new QGroupBox("group"), "Group1");
        auto* inner = new QVBoxLayout(group);
        inner->addWidget(nested = named(new QLabel("nested"), "Label2"));
        layout->addWidget(group);
        combo = named(new QComboBox, "Combo1");
        combo->addItems({"x", "y", "z"});
        // A non-zero selection lets a later test check that replacing the items keeps index 1.
        combo->setCurrentIndex(1);
        layout->addWidget(combo);
        layout->addWidget(labeled = named(new TLabeledEdit, "Edit1"));
        radio = named(new TRadioGroup, "Radio1");
        radio->setItems({"one", "two"});
        // Same reason as the combo: item index 1 must survive when the items are replaced.
        radio->setItemIndex(1);
        layout->addWidget(radio);
        tabs = new QTabWidget;
        tabs->addTab(page = named(new QWidget, "TabSheet1"), "page");
        layout->addWidget(tabs);
        status = named(new QStatusBar, "StatusBar1");
        status->addWidget(panel0 = named(new QLabel("p0"), "Panel0"));
        // Deliberately unnamed. Its key "StatusBar1.panel[1].Caption" still comes from its
        // position.
        status->addWidget(panel1 = new QLabel("p1"));
        layout->addWidget(status);
    }
};

TEST(TranslateForm, WithoutLanguageTheDesignTextsStay)
{
    // The loaded language is process-wide, so any language left over from an earlier test is
    // dropped first.
    UnloadLanguage();
    TestWindow w;
    TranslateForm(&w);
    EXPECT_EQ(w.windowTitle(), "design");
    EXPECT_EQ(w.label->text(), "label");
    EXPECT_EQ(w.combo->itemText(0), "x");
}

// A file holding only INFO. Each missing entry is written back as "<key>,Untranslated", and the
// window shows that placeholder.
TEST(TranslateForm, AlmostEmptyFileGainsDefaultsAndUntranslatedEntries)
{
    TTestLanguage lang("[Language_Global]\nINFO=Test\n");
    ASSERT_TRUE(lang.ok());
    TestWindow w;
    TranslateForm(&w);
    // A missing message key gets the same placeholder and is stored under "message_string", as
    // checked further down.
    EXPECT_EQ(GetMsg("msg_something"), "msg_something,Untranslated");

    // Reopened from disk, so the check covers what was saved, not just the in-memory state.
    const TIniFile disk(lang.path());
    // The three missing font defaults are appended after the existing INFO line, in this order.
    EXPECT_EQ(disk.sectionLines("Language_Global"),
              QStringList({"INFO=Test", "FontName=System", "AdjFontSize=0",
                           "FontCharset=DEFAULT_CHARSET"}));
    const QStringList expected = {
        "testw.Caption",
        "AActionManager.ActionBars[0].Items[0].Caption",
        "actGo.Caption",
        "actAbout.Caption",
        "Label1.Caption",
        "Label1.Hint",
        "Check1.Caption",
        "Button1.Caption",
        "ListView1.Column0.Caption",
        "ListView1.Column1.Caption",
        "Group1.Caption",
        "Label2.Caption",
        "Combo1.Caption",
        "Edit1.Caption",
        "Radio1.Caption",
        "Radio1.Item.Caption",
        "TabSheet1.Caption",
        "StatusBar1.panel[0].Caption",
        "StatusBar1.panel[1].Caption",
    };
    // Together with the second loop this checks both directions: every expected key exists with
    // its placeholder, and the section holds no other key.
    const QStringList keys = disk.keys("testw");
    for (const QString& key : expected) {
        EXPECT_TRUE(keys.contains(key)) << qPrintable(key);
        EXPECT_EQ(disk.readString("testw", key), key + ",Untranslated");
    }
    // Buttons bound to an action, status panels and lists holding no design
    // items have no entry of their own; font entries are never written.
    for (const QString& key : keys) {
        EXPECT_TRUE(expected.contains(key)) << "unexpected " << qPrintable(key);
    }
    EXPECT_EQ(disk.readString("message_string", "msg_something"), "msg_something,Untranslated");
    EXPECT_EQ(w.windowTitle(), "testw.Caption,Untranslated");
}

TEST(TranslateForm, AppliesEveryKindOfEntry)
{
    // "Button2.Caption" must be ignored. "a; b ;;c" splits into "a", "b " and "c". The quoted
    // "Sec;ond" keeps its semicolon. An empty panel value still counts as present.
    TTestLanguage lang("[Language_Global]\nINFO=Test\n[testw]\n"
                       "testw.Caption=Window\n"
                       "AActionManager.ActionBars[0].Items[0].Caption=Menu\n"
                       "actGo.Caption=Run\nactAbout.Caption=Info\n"
                       "Label1.Caption=Text\nLabel1.Hint=Tip\n"
                       "Check1.Caption=Tick\nButton1.Caption=Push\n"
                       "Button2.Caption=never used\n"
                       "ListView1.Column0.Caption=Name\nListView1.Column1.Caption=State\n"
                       "Group1.Caption=Box\nLabel2.Caption=Inner\n"
                       "Combo1.Caption=a; b ;;c\n"
                       "Edit1.Caption=Edit here\n"
                       "Radio1.Caption=Pick\nRadio1.Item.Caption=First;\"Sec;ond\"\n"
                       "TabSheet1.Caption=Sheet\n"
                       "StatusBar1.panel[0].Caption=Ready\nStatusBar1.panel[1].Caption=\n");
    TestWindow w;
    TranslateForm(&w);
    EXPECT_EQ(w.windowTitle(), "Window");
    EXPECT_EQ(w.menu->title(), "Menu");
    EXPECT_EQ(w.action->text(), "Run");
    // The bound button follows its action's translated text "Run", not "never used".
    EXPECT_EQ(w.boundButton->text(), "Run");
    EXPECT_EQ(w.label->text(), "Text");
    EXPECT_EQ(w.label->toolTip(), "Tip");
    EXPECT_EQ(w.check->text(), "Tick");
    EXPECT_EQ(w.button->text(), "Push");
    EXPECT_EQ(w.list->headerItem()->text(0), "Name");
    EXPECT_EQ(w.list->headerItem()->text(1), "State");
    EXPECT_EQ(w.group->title(), "Box");
    EXPECT_EQ(w.nested->text(), "Inner");
    ASSERT_EQ(w.combo->count(), 3);
    EXPECT_EQ(w.combo->itemText(0), "a");
    EXPECT_EQ(w.combo->itemText(1), "b ");
    EXPECT_EQ(w.combo->itemText(2), "c");
    // The translated list has the same count of three items, so it replaces the design items and
    // the selection stays at 1.
    EXPECT_EQ(w.combo->currentIndex(), 1);
    EXPECT_EQ(w.labeled->EditLabel()->text(), "Edit here");
    EXPECT_EQ(w.radio->title(), "Pick");
    EXPECT_EQ(w.radio->items(), QStringList({"First", "Sec;ond"}));
    EXPECT_EQ(w.radio->ItemIndex(), 1);
    EXPECT_EQ(w.tabs->tabText(0), "Sheet");
    EXPECT_EQ(w.panel0->text(), "Ready");
    // An entry that is present but empty is applied as empty text, not treated as missing.
    EXPECT_EQ(w.panel1->text(), "");
    // Every key was found, so nothing was written back with the placeholder.
    EXPECT_FALSE(lang.onDisk().contains(",Untranslated"));

    // The bound button runs its action.
    int runs = 0;
    // Translating must not break the binding: one click triggers the action exactly once.
    QObject::connect(w.action, &QAction::triggered, [&] { ++runs; });
    w.boundButton->click();
    EXPECT_EQ(runs, 1);
}

// Items are replaced only when the counts match. Here the combo gets two entries for three items
// and the radio group three for two, so both are left as designed.
TEST(TranslateForm, ListsOfAnotherLengthKeepTheirDesignItems)
{
    TTestLanguage lang("[Language_Global]\nINFO=Test\n[testw]\n"
                       "Combo1.Caption=only;two\nRadio1.Item.Caption=1;2;3\n");
    TestWindow w;
    TranslateForm(&w);
    EXPECT_EQ(w.combo->itemText(0), "x");
    EXPECT_EQ(w.combo->count(), 3);
    EXPECT_EQ(w.radio->items(), QStringList({"one", "two"}));
}

TEST(TranslateForm, AdjFontSizeGrowsEveryControlOnceAndOwnSizesWin)
{
    // The global AdjFontSize and FontName apply to every control. Per-control FontSize and
    // FontName entries take precedence.
    TTestLanguage lang("[Language_Global]\nINFO=Test\nAdjFontSize=2\nFontName=DejaVu Sans\n"
                       "[testw]\nButton1.FontSize=15\nCheck1.FontName=DejaVu Serif\n");
    TestWindow w;
    // Design sizes are read before translating; the adjusted sizes are compared against them.
    const qreal design = w.label->font().pointSizeF();
    ASSERT_GT(design, 0);
    const qreal windowDesign = w.font().pointSizeF();
    TranslateForm(&w);
    EXPECT_EQ(w.font().pointSizeF(), windowDesign + 2);
    EXPECT_EQ(w.label->font().pointSizeF(), design + 2);
    // Inside a group box that grew too: still design + 2, not + 4.
    EXPECT_EQ(w.nested->font().pointSizeF(), design + 2);
    EXPECT_EQ(w.group->font().pointSizeF(), design + 2);
    EXPECT_EQ(w.page->font().pointSizeF(), design + 2);
    // An absolute "FontSize=15" wins over design + 2.
    EXPECT_EQ(w.button->font().pointSizeF(), 15);
    EXPECT_EQ(w.label->font().family(), "DejaVu Sans");
    EXPECT_EQ(w.check->font().family(), "DejaVu Serif");
    // A second pass (the window prepared again) does not grow it further.
    TranslateForm(&w);
    EXPECT_EQ(w.label->font().pointSizeF(), design + 2);
    EXPECT_EQ(w.font().pointSizeF(), windowDesign + 2);
}

TEST(TranslateForm, DamagedOrIncompleteFilesOpenWithDefaults)
{
    // Raw bytes with a broken section header and an unterminated section and key. sizeof minus one
    // drops only the terminator, so the leading NUL byte is kept.
    const char raw[] = "\x00\xff\xfe[Lang\x01uage_Global]\n\x80\x81=\x90\n[testw\nLabel1.Caption";
    QByteArray junk(raw, sizeof(raw) - 1);
    // Because 37 is odd, (i * 37) & 0xff runs through every byte value 0 to 255 exactly once.
    for (int i = 0; i < 256; ++i)
        junk.append(char((i * 37) & 0xff));
    // The cases are junk bytes, an empty file, a file with only a message section, and a global
    // section with an unparsable AdjFontSize and an unknown charset.
    const QByteArray files[] = {
        junk,
        QByteArray(),
        "[message_string]\nmsg_active=Fine\n",
        "[Language_Global]\nINFO=Test\nAdjFontSize=abc\nFontCharset=KLINGON\n",
    };
    for (const QByteArray& text : files) {
        TTestLanguage lang(text);
        // Even a damaged file counts as loaded; only its values fall back.
        ASSERT_TRUE(lang.ok());
        EXPECT_EQ(languageInfo().FontName, "System");
        EXPECT_EQ(languageInfo().AdjFontSize, 0);
        EXPECT_EQ(languageInfo().Charset, 1);
        TestWindow w;
        const qreal design = w.label->font().pointSizeF();
        TranslateForm(&w);
        // Even with the junk file, the missing label entry gets its placeholder and is shown.
        EXPECT_EQ(w.label->text(), "Label1.Caption,Untranslated");
        EXPECT_EQ(w.label->font().pointSizeF(), design);
        EXPECT_EQ(w.combo->count(), 3);
    }
}

// Qt's own button texts follow the language file's charset, and go back to
// English with a Latin file.
TEST(TranslateForm, QtStandardTextsFollowTheCharset)
{
    // A new message box on each call, so its buttons take whatever Qt translation is installed at
    // that moment.
    const auto buttonTexts = [] {
        QMessageBox box(QMessageBox::Information, "c", "t", QMessageBox::Ok | QMessageBox::No);
        return std::pair(box.button(QMessageBox::Ok)->text(), box.button(QMessageBox::No)->text());
    };
    struct Case {
        const char* charset;
        const char* ok;
        const char* no;
    };
    // Latin and non-Latin charsets alternate, so each step also checks that loading a new language
    // removes the previous Qt translation.
    const Case cases[] = {
        {"GB2312_CHARSET", "确定", "否(N)"},
        {"ANSI_CHARSET", "OK", "No"},
        {"CHINESEBIG5_CHARSET", "確定", "否(N)"},
        {"DEFAULT_CHARSET", "OK", "No"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        TTestLanguage lang(QByteArray("[Language_Global]\nINFO=Test\nFontCharset=") + c.charset +
                           "\n");
        ASSERT_TRUE(lang.ok());
        TestWindow w;
        TranslateForm(&w);
        auto [ok, no] = buttonTexts();
        // Mnemonic ampersands are removed before comparing.
        EXPECT_EQ(ok.remove(u'&'), QString::fromUtf8(c.ok));
        EXPECT_EQ(no.remove(u'&'), QString::fromUtf8(c.no));
    }
}

// Items split on ';'. Leading blanks are removed and trailing ones kept ("b "). Empty and
// blank-only items are dropped. Single or double quotes protect semicolons, and a doubled quote
// inside quotes gives one quote.
TEST(SplitLangItems, BlanksQuotesAndEmptyItems)
{
    EXPECT_EQ(splitLangItems("a; b ;;c"), QStringList({"a", "b ", "c"}));
    EXPECT_EQ(splitLangItems(""), QStringList());
    EXPECT_EQ(splitLangItems(";;  ;"), QStringList());
    EXPECT_EQ(splitLangItems("'x;y';\"it\"\"s\""), QStringList({"x;y", "it\"s"}));
    // The blank after the semicolon is removed for non-Latin text as well.
    EXPECT_EQ(splitLangItems("中文; 文字"), QStringList({"中文", "文字"}));
}

} // namespace
