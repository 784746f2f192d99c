#include "redirector/ui/newcheckbox.h"

namespace korv
{

TNewCheckBox::TNewCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent)
{
    // QAbstractButton::clicked is emitted for user interaction (mouse, key,
    // click()) and never by setChecked().
    connect(this, &QCheckBox::clicked, this, &TNewCheckBox::OnClick);
}

} // namespace korv
