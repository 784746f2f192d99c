#pragma once

#include <QDialog>

#include <functional>

class QPlainTextEdit;
class QPushButton;

namespace korv
{

// The settings report window ("VSP Settings Report"): a read-only fixed-pitch
// memo the report is written into line by line, with save, copy and close.
// Not modal; one report at a time. closed() lets the report's producer stop
// its device dialogues.
class TSettingsForm : public QDialog
{
    Q_OBJECT
public:
    // Save dialog replaced by tests: returns the chosen file, empty to cancel.
    using SaveFileHook = std::function<QString(const QString& suggested)>;

    explicit TSettingsForm(QWidget* parent = nullptr);

    void clear();
    void addLine(const QString& line);
    // Adds text that may hold several lines (CR LF or LF).
    void addText(const QString& text);
    QString text() const;

    void setSaveFileHook(SaveFileHook hook) { m_saveFile = std::move(hook); }
    // Writes the memo to path; false (and a message) when it cannot.
    bool saveTo(const QString& path);

    QPlainTextEdit* memo() const { return m_memo; }

signals:
    void closed();
    // A failure to show (caption, text).
    void failed(const QString& caption, const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;

private:
    void SaveButtonClick();
    void CopyButtonClick();

    QPlainTextEdit* m_memo = nullptr;
    SaveFileHook m_saveFile;
};

} // namespace korv
