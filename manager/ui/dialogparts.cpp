/*
 * Builds widgets that dialogs share: a right-aligned button row whose buttons are wired to accept
 * and reject, and actions with a set object name.
 */
#include "manager/ui/dialogparts.h"

#include <QAction>
#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>

namespace korv
{

QHBoxLayout* newDialogButtons(QDialog* dialog, bool cancel)
{
    auto* buttons = new QHBoxLayout;
    // The stretch pushes the buttons to the right edge.
    buttons->addStretch();
    auto* ok = new QPushButton(QStringLiteral("确定"));
    ok->setObjectName(QStringLiteral("BitBtn1"));
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(ok);
    if (cancel) {
        auto* no = new QPushButton(QStringLiteral("放弃"));
        no->setObjectName(QStringLiteral("BitBtn2"));
        QObject::connect(no, &QPushButton::clicked, dialog, &QDialog::reject);
        buttons->addWidget(no);
    }
    return buttons;
}

QAction* newNamedAction(QObject* owner, const char* name, const QString& text)
{
    // The action is parented to owner, so it is deleted with it.
    auto* action = new QAction(text, owner);
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

} // namespace korv
