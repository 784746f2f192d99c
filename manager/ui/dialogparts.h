#pragma once

// Small pieces the windows build alike: the dialog button row and named
// actions.

#include <QString>

class QAction;
class QDialog;
class QHBoxLayout;
class QObject;

namespace korv
{

// The row of buttons at a dialog's foot, to the right: "确定" (BitBtn1, the
// default, accepts) and, with cancel, "放弃" (BitBtn2, rejects). The caller
// adds the row to its layout, which then owns it.
QHBoxLayout* newDialogButtons(QDialog* dialog, bool cancel);

// An action owned by owner whose object name is name (translations and
// tests find it by that name).
QAction* newNamedAction(QObject* owner, const char* name, const QString& text);

} // namespace korv
