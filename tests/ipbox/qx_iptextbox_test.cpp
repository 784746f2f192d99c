/*
 * Tests QX_IPTextbox inside a real, shown and active window, typing through whichever widget has
 * the focus, as a keyboard would. The fixture puts the box beside a plain line edit, so a field
 * can always be entered from outside and give off real focus changes. The helpers find the four
 * fields by object name, type keys, enter a field and read all four texts. The tests cover fixed
 * geometry, key and paste filtering, moving on after three digits or a dot, selection on entry,
 * property access without focus moves, and how often the lost-focus signals fire, including from a
 * modal message box.
 */
#include "ipbox/qx_iptextbox.h"

#include "tests/common/testutil.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>

namespace
{

// A window holding the box and one other focusable widget to leave to.
class IpBoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        box = new QX_IPTextbox(window.get());
        other = new QLineEdit(window.get());
        other->setObjectName("other");
        layout->addWidget(box);
        layout->addWidget(other);
        window->show();
        window->activateWindow();
        // Key clicks go to QApplication::focusWidget, which needs the window to be active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        other->setFocus();
        // The focus change arrives through the event loop, so it is polled rather than checked at
        // once.
        ASSERT_TRUE(korvtest::waitUntil([&] { return other->hasFocus(); }));
    }

    QLineEdit* field(int i) const
    {
        // Returns null if the naming changes; the layout test asserts that it does not.
        return box->findChild<QLineEdit*>(QStringLiteral("txtIP%1").arg(i));
    }

    // Types each character into whichever widget has the focus at that moment,
    // as a user's keyboard would.
    static void type(const QString& text)
    {
        for (QChar c : text)
            QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
    }

    static void press(Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); }

    // Enters field i from outside, so the field sees a real focus change.
    void focusField(int i)
    {
        // If the field already has the focus, setFocus would do nothing and no selection on entry
        // would happen, so the focus leaves first.
        if (field(i)->hasFocus())
            other->setFocus();
        field(i)->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(korvtest::waitUntil([&] { return field(i)->hasFocus(); }));
    }

    QStringList texts() const { return {box->IP0(), box->IP1(), box->IP2(), box->IP3()}; }

    std::unique_ptr<QWidget> window;
    QX_IPTextbox* box = nullptr;
    QLineEdit* other = nullptr;
};

TEST_F(IpBoxTest, LayoutHasFixedPixelSizes)
{
    EXPECT_EQ(box->size(), QSize(122, 20));
    box->resize(300, 80);
    EXPECT_EQ(box->size(), QSize(122, 20));

    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(field(i), nullptr);
        // The fields are 26 pixels wide on a 32-pixel stride, e.g. field 2 at x = 64.
        EXPECT_EQ(field(i)->geometry(), QRect(i * 32, 0, 26, 19)) << i;
    }
    for (int i = 0; i < 3; ++i) {
        auto* dot = box->findChild<QLabel*>(QStringLiteral("lblDot%1").arg(i));
        ASSERT_NE(dot, nullptr);
        EXPECT_EQ(dot->text(), ".");
        // Each dot fills the 6-pixel gap, e.g. dot 0 at x = 26, between field 0 and field 1 at 32.
        EXPECT_EQ(dot->geometry(), QRect(26 + i * 32, 0, 6, 19)) << i;
    }
}

TEST_F(IpBoxTest, KeyFilterLetsOnlyDigitsAndEditingKeysThrough)
{
    struct Case {
        const char* typed;
        const char* expected;
    };
    // The last field never moves on, so every key stays in it.
    const Case cases[] = {
        {"abc", ""}, {"1a2", "12"}, {"-+ ,;/", ""}, {"9x9 9", "999"}, {"1234", "123"}, {"0.", "0"},
    };
    for (const Case& c : cases) {
        box->setIP3("");
        focusField(3);
        type(c.typed);
        EXPECT_EQ(box->IP3(), c.expected) << c.typed;
        EXPECT_TRUE(field(3)->hasFocus()) << c.typed;
    }

    // Backspace, Delete and the arrow keys edit as usual.
    box->setIP3("");
    focusField(3);
    type("123");
    press(Qt::Key_Backspace);
    EXPECT_EQ(box->IP3(), "12");
    // The cursor ends up between 1 and 2, so Backspace removes the 1.
    press(Qt::Key_Left);
    press(Qt::Key_Backspace);
    EXPECT_EQ(box->IP3(), "2");
    press(Qt::Key_Home);
    press(Qt::Key_Delete);
    EXPECT_EQ(box->IP3(), "");
}

TEST_F(IpBoxTest, TypingAWholeAddressFillsTheFields)
{
    const struct {
        const char* typed;
        QStringList expected;
    } cases[] = {
        {"192168001010", {"192", "168", "001", "010"}},
        {"10.1.2.3", {"10", "1", "2", "3"}},
        {"1.22.255.4", {"1", "22", "255", "4"}},
    };
    for (const auto& c : cases) {
        // Clears through the indexed setter.
        for (int i = 0; i < 4; ++i)
            box->setIp(i, "");
        focusField(0);
        type(c.typed);
        EXPECT_EQ(texts(), c.expected) << c.typed;
        EXPECT_TRUE(field(3)->hasFocus()) << c.typed;
    }
}

TEST_F(IpBoxTest, DotMovesOnOnlyFromANonEmptyUnselectedField)
{
    focusField(1);
    type(".");
    // A dot in an empty field is swallowed and the focus stays.
    EXPECT_TRUE(field(1)->hasFocus()) << "empty field";

    box->setIP1("12");
    focusField(1); // entering selects the whole text
    ASSERT_EQ(field(1)->selectedText(), "12");
    type(".");
    EXPECT_TRUE(field(1)->hasFocus()) << "selected text";
    EXPECT_EQ(box->IP1(), "12");

    field(1)->setSelection(0, 1);
    type(".");
    EXPECT_TRUE(field(1)->hasFocus()) << "part selected";

    field(1)->deselect();
    type(".");
    // With the cursor after the text and nothing selected, the dot moves on and is not added to
    // the text.
    EXPECT_TRUE(field(2)->hasFocus());
    EXPECT_EQ(box->IP1(), "12");
}

TEST_F(IpBoxTest, MovingOnSelectsTheNextFieldAndTrimsBlanks)
{
    box->setIP1("55");
    focusField(0);
    type("123");
    ASSERT_TRUE(field(1)->hasFocus());
    // Moving on after three digits enters field 1 with its text selected, so the next digit
    // replaces it.
    EXPECT_EQ(field(1)->selectedText(), "55");
    type("9"); // replaces the selected text
    EXPECT_EQ(box->IP1(), "9");

    // A blank put in from code is removed when the field fills up.
    box->setIP2(" 1");
    focusField(2);
    field(2)->deselect();
    // Puts the cursor at the end without selecting; "2" makes " 12" three characters, which fills
    // the field, trims the blank and moves on.
    field(2)->end(false);
    type("2");
    EXPECT_EQ(box->IP2(), "12");
    EXPECT_TRUE(field(3)->hasFocus());
}

TEST_F(IpBoxTest, EnteringAFieldSelectsItsText)
{
    box->setIP2("77");
    other->setFocus();
    ASSERT_TRUE(korvtest::waitUntil([&] { return other->hasFocus(); }));
    // A mouse click selects the whole text just as keyboard entry does.
    QTest::mouseClick(field(2), Qt::LeftButton, {}, QPoint(3, 9));
    ASSERT_TRUE(field(2)->hasFocus());
    EXPECT_EQ(field(2)->selectedText(), "77");

    box->setIP0("4");
    other->setFocus();
    press(Qt::Key_Tab);
    ASSERT_TRUE(field(0)->hasFocus());
    EXPECT_EQ(field(0)->selectedText(), "4");
    focusField(3);
    box->setIP3("250");
    // Backtab from field 3 reaches field 2 and selects its text.
    QTest::keyClick(field(3), Qt::Key_Backtab);
    ASSERT_TRUE(field(2)->hasFocus());
    EXPECT_EQ(field(2)->selectedText(), "77");
}

TEST_F(IpBoxTest, PropertiesReadAndWriteWithoutMovingTheFocus)
{
    for (int focused : {0, 2}) {
        focusField(focused);
        box->setProperty("IP0", "123");
        box->setIP1("255");
        box->setIP2("10");
        // Setting values by property or setter must not take the focus from the focused field.
        EXPECT_TRUE(field(focused)->hasFocus()) << focused;
    }
    EXPECT_EQ(box->property("IP0").toString(), "123");
    EXPECT_EQ(texts(), (QStringList{"123", "255", "10", ""}));

    // Read back unchanged: no trimming, no length limit, no filtering.
    box->setIP3(" 7 ");
    EXPECT_EQ(box->IP3(), " 7 ");
    box->setIP3("1234");
    EXPECT_EQ(box->IP3(), "1234");

    box->setIP2("");
    focusField(2);
    type("7");
    EXPECT_EQ(box->IP2(), "7");
    box->setIP2("");
    EXPECT_EQ(box->IP2(), "");
    // An index outside 0..3 reads as empty.
    EXPECT_EQ(box->ip(-1), "");
    EXPECT_EQ(box->ip(4), "");
}

TEST_F(IpBoxTest, PasteTakesOnlyDigits)
{
    focusField(3);
    QApplication::clipboard()->setText("a.b");
    field(3)->paste();
    EXPECT_EQ(box->IP3(), "");
    // "4567" gives nothing, not "456": a paste that is too long is refused whole.
    QApplication::clipboard()->setText("4567");
    field(3)->paste();
    EXPECT_EQ(box->IP3(), "");
    QApplication::clipboard()->setText("42");
    field(3)->paste();
    EXPECT_EQ(box->IP3(), "42");
}

TEST_F(IpBoxTest, LeavingAFieldRaisesItsEventOnce)
{
    QSignalSpy lost0(box, &QX_IPTextbox::LostFocusIP0);
    QSignalSpy lost1(box, &QX_IPTextbox::LostFocusIP1);
    QSignalSpy lost2(box, &QX_IPTextbox::LostFocusIP2);
    QSignalSpy lost3(box, &QX_IPTextbox::LostFocusIP3);

    focusField(3);
    press(Qt::Key_Tab);
    ASSERT_TRUE(other->hasFocus());
    // Tab out of field 3 emits its signal once.
    EXPECT_EQ(lost3.count(), 1);

    // Moving on after three digits leaves field 0 once.
    focusField(0);
    type("192");
    ASSERT_TRUE(field(1)->hasFocus());
    // Moving on after three digits counts as leaving field 0.
    EXPECT_EQ(lost0.count(), 1);
    EXPECT_EQ(lost1.count(), 0);
    EXPECT_EQ(lost2.count(), 0);
    EXPECT_EQ(lost3.count(), 1);
}

// A container shows a modal message from its handler, as the forms do: the
// message box taking and giving back the focus is not another leaving.
TEST_F(IpBoxTest, MessageBoxFromTheHandlerDoesNotRaiseMoreEvents)
{
    QSignalSpy lost1(box, &QX_IPTextbox::LostFocusIP1);
    int shown = 0;
    QObject::connect(box, &QX_IPTextbox::LostFocusIP0, box, [&] {
        ++shown;
        QTimer closer;
        // The timer accepts the modal box after 20 ms, since nothing else would close it while the
        // handler blocks.
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (auto* m = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                m->accept();
        });
        closer.start(20);
        QMessageBox::critical(window.get(), "Error:- test", "bad");
        box->setIP0("223");
    });

    focusField(0);
    type("0");
    press(Qt::Key_Tab);
    ASSERT_TRUE(korvtest::waitUntil([&] { return QApplication::activeModalWidget() == nullptr; }));
    EXPECT_EQ(shown, 1);
    // The modal box taking the focus from field 1 must not count as leaving field 1.
    EXPECT_EQ(lost1.count(), 0);
    EXPECT_EQ(box->IP0(), "223");
    // The offscreen platform has no window manager to give the activation back.
    window->activateWindow();
    // Once reactivated, the focus comes back to field 1, still without a LostFocusIP1.
    EXPECT_TRUE(korvtest::waitUntil([&] { return field(1)->hasFocus(); }));
    EXPECT_EQ(lost1.count(), 0);
}

} // namespace
