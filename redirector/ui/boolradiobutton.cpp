/*
 * Holds one boolean in two child radio buttons that share this frame as parent, so their
 * auto-exclusivity keeps exactly one checked. m_value changes in two ways: SetValue moves the
 * check with the buttons' signals blocked, and RadioButtonClick reacts to a user click and is the
 * only place that emits OnChange. RadioButtonResize lays the buttons out after construction and on
 * every resize.
 */
#include "redirector/ui/boolradiobutton.h"

#include <QRadioButton>
#include <QSignalBlocker>

namespace korv
{

TBoolRadioButton::TBoolRadioButton(QWidget* parent) : QFrame(parent)
{
    setFrameShape(QFrame::NoFrame);
    m_on = new QRadioButton(QStringLiteral("On"), this);
    m_on->setObjectName(QStringLiteral("On"));
    m_off = new QRadioButton(QStringLiteral("Off"), this);
    m_off->setObjectName(QStringLiteral("Off"));
    // Matches the initial m_value of false.
    m_off->setChecked(true);
    // clicked: user interaction only, so code changes never reach OnChange.
    connect(m_on, &QRadioButton::clicked, this, &TBoolRadioButton::RadioButtonClick);
    connect(m_off, &QRadioButton::clicked, this, &TBoolRadioButton::RadioButtonClick);
    resize(100, kHeight);
    RadioButtonResize();
}

void TBoolRadioButton::SetValue(bool value)
{
    if (value == m_value)
        return;
    m_value = value;
    // The blockers silence every signal of both buttons while the check moves, including the
    // toggled of the button being unchecked.
    const QSignalBlocker blockOn(m_on);
    const QSignalBlocker blockOff(m_off);
    (value ? m_on : m_off)->setChecked(true);
}

void TBoolRadioButton::SetWidth(int width)
{
    resize(width, kHeight);
}

void TBoolRadioButton::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    RadioButtonResize();
}

void TBoolRadioButton::RadioButtonClick()
{
    // Reads the state after the click: clicking the button that is already checked leaves it
    // checked and emits OnChange with the unchanged value.
    m_value = m_on->isChecked();
    emit OnChange(this, m_value);
}

void TBoolRadioButton::RadioButtonResize()
{
    if (height() != kHeight) {
        resize(width(), kHeight); // comes back here with the right height
        return;
    }
    // Off keeps kOffWidth at the right edge unless the frame is narrower: at width 100 On gets 60
    // pixels, at width 30 Off takes all 30 and On gets 0.
    const int offWidth = qMin(kOffWidth, width());
    m_off->setGeometry(width() - offWidth, 0, offWidth, kHeight);
    m_on->setGeometry(0, 0, width() - offWidth, kHeight);
}

} // namespace korv
