/*
 * Lists the language files in a modal chooser and stores the picked file name under
 * Global_Language. The OK button is enabled only while a row is selected. OK or a double-click
 * runs accept, which maps the row back to its file, writes the file name and closes.
 * ChooseLanguage does not show the chooser when there are no files.
 */
#include "manager/ui/slanguagec.h"

#include "engine/common/showmsgc.h"
#include "engine/store/globalsettings.h"
#include "engine/store/inifilefuncv2.h"
#include "manager/ui/lang/langformc.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace korv
{

TSLanguageW::TSLanguageW(TIniFile* ini, const QString& languageDir, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_ini(ini)
{
    setObjectName(QStringLiteral("SLanguageW"));
    setWindowTitle(QStringLiteral("Language"));

    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("TntListBox1"));
    m_choices = findLanguages(languageDir);
    for (const TLanguageChoice& choice : m_choices)
        m_list->addItem(choice.info);
    m_list->setMinimumHeight(160);

    m_ok = new QPushButton(QStringLiteral("OK"));
    m_ok->setObjectName(QStringLiteral("TntBitBtn1"));
    m_ok->setDefault(true);
    // OK stays disabled until the selection lambda below sees a selected item.
    m_ok->setEnabled(false);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_list, &QListWidget::itemSelectionChanged, this,
            [this] { m_ok->setEnabled(!m_list->selectedItems().isEmpty()); });
    connect(m_list, &QListWidget::itemDoubleClicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addLayout(buttons);
}

void TSLanguageW::accept()
{
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return;
    const int row = m_list->row(selected.first());
    QString file;
    // The row is checked against m_choices, so a row without a matching choice leaves file empty.
    if (row >= 0 && row < int(m_choices.size()))
        file = m_choices[size_t(row)].fileName;
    if (file.isEmpty())
        ShowInfo(QStringLiteral("Language file bad"));
    m_chosen = file;
    WriteStr(m_ini, QString::fromLatin1(kGlobalSection), QStringLiteral("Global_Language"), file);
    QDialog::accept();
}

QString ChooseLanguage(TIniFile* ini, const QString& languageDir, QWidget* parent)
{
    TSLanguageW dialog(ini, languageDir, parent);
    // Without any language file the chooser could never be left.
    if (dialog.TntListBox1()->count() == 0)
        return {};
    dialog.exec();
    return dialog.chosenFile();
}

} // namespace korv
