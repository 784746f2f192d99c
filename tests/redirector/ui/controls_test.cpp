// The redirector's own controls: a check box that code changes quietly, the
// On/Off pair, and the LED.

#include "redirector/ui/boolradiobutton.h"
#include "redirector/ui/led.h"
#include "redirector/ui/newcheckbox.h"

#include <gtest/gtest.h>

#include <QRadioButton>

using namespace korv;

// setChecked from code emits no OnClick. click() goes through the user path and emits OnClick once
// with the new state, which is true here because the box was last unchecked.
TEST(NewCheckBox, CodeChangesAreQuietUserClicksRunOnClick)
{
    TNewCheckBox box(QStringLiteral("Log files enabled"));
    std::vector<bool> clicks;
    QObject::connect(&box, &TNewCheckBox::OnClick, [&](bool on) { clicks.push_back(on); });

    box.setChecked(true);
    box.setChecked(false);
    EXPECT_TRUE(clicks.empty());

    box.click(); // as the user does
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_TRUE(clicks[0]);
    EXPECT_TRUE(box.isChecked());
}

TEST(BoolRadioButton, ValueFromCodeRaisesNoChangeAndUserClicksDo)
{
    TBoolRadioButton pair;
    // A new pair reads false and shows Off checked.
    EXPECT_FALSE(pair.Value());
    EXPECT_TRUE(pair.offButton()->isChecked());
    std::vector<bool> changes;
    QObject::connect(&pair, &TBoolRadioButton::OnChange,
                     [&](TBoolRadioButton*, bool v) { changes.push_back(v); });

    // SetValue emits no OnChange, even the first time it changes the value.
    pair.SetValue(true);
    pair.SetValue(true);
    EXPECT_TRUE(pair.Value());
    EXPECT_TRUE(pair.onButton()->isChecked());
    EXPECT_TRUE(changes.empty());

    // Each click that changes the value emits OnChange with the new value, in click order.
    pair.offButton()->click();
    pair.onButton()->click();
    EXPECT_EQ(changes, (std::vector<bool>{false, true}));
    EXPECT_TRUE(pair.Value());
}

TEST(BoolRadioButton, LayoutKeepsOffAtTheRightAndTheHeight)
{
    TBoolRadioButton pair;
    pair.show();
    // Off keeps the fixed width kOffWidth at the right edge and On takes the remaining width. At
    // width 120, Off starts at 120 - kOffWidth.
    for (const int width : {60, 120, 200}) {
        pair.SetWidth(width);
        EXPECT_EQ(pair.height(), TBoolRadioButton::kHeight);
        EXPECT_EQ(pair.offButton()->geometry(),
                  QRect(width - TBoolRadioButton::kOffWidth, 0, TBoolRadioButton::kOffWidth,
                        TBoolRadioButton::kHeight));
        EXPECT_EQ(pair.onButton()->geometry(),
                  QRect(0, 0, width - TBoolRadioButton::kOffWidth, TBoolRadioButton::kHeight));
    }
    // A resize to another height is overridden, and the pair stays kHeight high.
    pair.resize(150, 40);
    EXPECT_EQ(pair.height(), TBoolRadioButton::kHeight);
}

TEST(Led, DisabledKeepsItsPictureAndEnablingShowsTheStoredState)
{
    // The light state and the enabled state are stored separately. While disabled, the picture
    // stays Disabled; enabling shows whichever light state was last set.
    TLed led;
    EXPECT_EQ(led.picture(), TLed::Picture::Disabled);
    led.SetLights(true);
    EXPECT_EQ(led.picture(), TLed::Picture::Disabled);
    led.SetEnabled(true);
    EXPECT_EQ(led.picture(), TLed::Picture::On);
    led.SetLights(false);
    EXPECT_EQ(led.picture(), TLed::Picture::Off);
    led.SetEnabled(false);
    EXPECT_EQ(led.picture(), TLed::Picture::Disabled);
    // The LED is a fixed square of kSize on each side.
    EXPECT_EQ(led.size(), QSize(TLed::kSize, TLed::kSize));
}
