#pragma once

#include <QCheckBox>

namespace korv
{

// A check box whose OnClick runs only for a click by the user: setChecked()
// from code changes the state quietly. (Plain boxes of the window bind their
// handlers to toggled, which also runs when code changes them.)
class TNewCheckBox : public QCheckBox
{
    Q_OBJECT
public:
    explicit TNewCheckBox(const QString& text = {}, QWidget* parent = nullptr);

signals:
    // A user click, with the new state.
    void OnClick(bool checked);
};

} // namespace korv
