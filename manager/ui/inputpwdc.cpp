/*
 * Builds the password dialog: a centered label, a masked line edit limited to 8 characters, and
 * dialog buttons in a vertical layout. The form is translated last, after its widgets exist and
 * are named.
 */
#include "manager/ui/inputpwdc.h"

#include "manager/ui/dialogparts.h"
#include "manager/ui/lang/langformc.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace korv
{

Tinputpwdw::Tinputpwdw(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("inputpwdw"));
    setWindowTitle(QStringLiteral("执行命令"));

    auto* label = new QLabel(QStringLiteral("请输入口令"));
    label->setObjectName(QStringLiteral("Label1"));
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: blue;"));
    m_edit = new QLineEdit;
    m_edit->setObjectName(QStringLiteral("Edit1"));
    m_edit->setEchoMode(QLineEdit::Password);
    // Input beyond eight characters is refused by the edit itself.
    m_edit->setMaxLength(8);
    m_edit->setStyleSheet(QStringLiteral("background-color: rgb(157, 191, 247);"));

    auto* buttons = newDialogButtons(this, true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_edit);
    layout->addLayout(buttons);

    // Runs after every child has its object name, so the whole finished form is passed to
    // TranslateForm.
    TranslateForm(this);
}

QString Tinputpwdw::password() const
{
    return m_edit->text();
}

} // namespace korv
