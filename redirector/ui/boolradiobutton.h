#pragma once

#include <QFrame>

class QRadioButton;

namespace korv
{

// An "On" / "Off" pair of radio buttons holding one boolean. "Off" is 40
// pixels wide at the right edge, "On" fills the rest; the height is 17.
// SetValue from code never raises OnChange; a user click does.
class TBoolRadioButton : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kHeight = 17;
    static constexpr int kOffWidth = 40;

    explicit TBoolRadioButton(QWidget* parent = nullptr);

    bool Value() const { return m_value; }
    void SetValue(bool value);
    int GetWidth() const { return width(); }
    void SetWidth(int width);

    QRadioButton* onButton() const { return m_on; }
    QRadioButton* offButton() const { return m_off; }

signals:
    void OnChange(TBoolRadioButton* sender, bool value);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void RadioButtonClick();
    void RadioButtonResize();

    bool m_value = false;
    QRadioButton* m_on = nullptr;
    QRadioButton* m_off = nullptr;
};

} // namespace korv
