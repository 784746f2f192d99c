/*
 * Shows a text report in a non-modal dialog, in a read-only, monospaced, non-wrapping view that
 * callers fill through clear, addLine and addText and read back through text. The Save button gets
 * a path from m_saveFile, which the constructor sets to a save-file dialog, and then saveTo writes
 * the file. Write errors are sent out through the failed signal. Closing by the window frame or
 * through done emits closed.
 */
#include "redirector/ui/settingsf.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

namespace korv
{

TSettingsForm::TSettingsForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("SettingsForm"));
    setWindowTitle(QStringLiteral("VSP Settings Report"));
    setModal(false);
    resize(600, 400);

    m_memo = new QPlainTextEdit(this);
    m_memo->setObjectName(QStringLiteral("SettingsMemo"));
    m_memo->setReadOnly(true);
    m_memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_memo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    auto* save = new QPushButton(QStringLiteral("&Save To File..."), this);
    save->setObjectName(QStringLiteral("SaveButton"));
    auto* copy = new QPushButton(QStringLiteral("&Copy To Clipboard"), this);
    copy->setObjectName(QStringLiteral("CopyButton"));
    auto* close = new QPushButton(QStringLiteral("Cl&ose"), this);
    close->setObjectName(QStringLiteral("CloseButton"));
    connect(save, &QPushButton::clicked, this, &TSettingsForm::SaveButtonClick);
    connect(copy, &QPushButton::clicked, this, &TSettingsForm::CopyButtonClick);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(save);
    buttons->addWidget(copy);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_memo);
    layout->addLayout(buttons);

    m_saveFile = [this](const QString& suggested) {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Save report"), suggested,
                                            QStringLiteral("Text files (*.txt);;All files (*)"));
    };
}

void TSettingsForm::clear()
{
    m_memo->clear();
}

void TSettingsForm::addLine(const QString& line)
{
    m_memo->appendPlainText(line);
}

void TSettingsForm::addText(const QString& text)
{
    // Carriage returns are dropped and one trailing newline is cut, because appendPlainText
    // already starts a new paragraph: "a\r\nb\r\n" appends the two lines a and b.
    QString t = text;
    t.remove(QLatin1Char('\r'));
    if (t.endsWith(QLatin1Char('\n')))
        t.chop(1);
    m_memo->appendPlainText(t);
}

QString TSettingsForm::text() const
{
    return m_memo->toPlainText();
}

bool TSettingsForm::saveTo(const QString& path)
{
    QSaveFile file(path);
    QString text = m_memo->toPlainText();
    // Lines get CRLF ends plus a final CRLF. QSaveFile writes aside, and commit replaces the
    // target only after open and write have succeeded.
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8() + "\r\n") < 0 ||
        !file.commit()) {
        emit failed(QStringLiteral("VSP Settings Report"),
                    QStringLiteral("Can't write %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

void TSettingsForm::SaveButtonClick()
{
    QString path = m_saveFile(QStringLiteral("VSP_settings_report.txt"));
    // An empty path means the dialog was cancelled. A name without a suffix gets .txt, so report
    // becomes report.txt while report.log is kept.
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".txt");
    saveTo(path);
}

void TSettingsForm::CopyButtonClick()
{
    // Selecting all only highlights the text; the clipboard gets the whole text either way.
    m_memo->selectAll();
    QApplication::clipboard()->setText(m_memo->toPlainText());
}

void TSettingsForm::closeEvent(QCloseEvent* event)
{
    QDialog::closeEvent(event);
    emit closed();
}

// Accept, reject and the Close button all pass through done, so closed follows each of them.
void TSettingsForm::done(int result)
{
    QDialog::done(result);
    emit closed();
}

} // namespace korv
