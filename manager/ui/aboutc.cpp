/*
 * Builds the about dialog: a label and a read-only text box sit above an OK button row, and the
 * form is translated once the layout is set.
 */
#include "manager/ui/aboutc.h"

#include "engine/lang/langmsgc.h"
#include "manager/ui/dialogparts.h"
#include "manager/ui/lang/langformc.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace korv
{

Taboutw::Taboutw(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("aboutw"));
    setWindowTitle(QStringLiteral("关于"));

    m_label = new QLabel(QStringLiteral("KORV 虚拟串口管理软件"));
    m_label->setObjectName(QStringLiteral("Label1"));
    m_label->setWordWrap(true);
    m_memo = new QPlainTextEdit;
    m_memo->setObjectName(QStringLiteral("Memo1"));
    m_memo->setReadOnly(true);
    m_memo->setMinimumSize(360, 160);

    auto* buttons = newDialogButtons(this, false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addWidget(m_memo);
    layout->addLayout(buttons);

    TranslateForm(this);
    // The label is looked up under about_label, with the built-in text as the fallback.
    m_label->setText(LangText(QStringLiteral("about_label"), m_label->text()));
    // Without a language file the memo stays empty.
    if (const std::shared_ptr<TIniFile> file = languageFile())
        m_memo->setPlainText(file->sectionLines(QStringLiteral("about")).join(u'\n'));
}

} // namespace korv
