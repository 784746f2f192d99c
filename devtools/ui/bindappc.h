#pragma once

// Dialog that edits the bound programs (section "bindapp"); nothing is saved
// until act_finabind.

#include <QDialog>

#include <functional>

class QAction;
class QListWidget;

namespace korv
{

class TIniFile;

class Tbindappw : public QDialog
{
    Q_OBJECT
public:
    explicit Tbindappw(QWidget* parent = nullptr);

    // Applies the language file and fills the list from ini's "bindapp".
    void InitBindList(TIniFile* ini);

    QString CurrExecFile() const { return m_execFile; }
    // Enables act_finabind exactly when path is not empty.
    void setCurrExecFile(const QString& path);
    // Folder of CurrExecFile.
    QString CurrExecDir() const;

    // The program chooser (folder and name in, chosen folder and name out);
    // tests replace it. Defaults to the open-file dialog.
    std::function<bool(QWidget* parent, QString& folder, QString& fileName)> chooseFile;

    QListWidget* UI_ExecFileList() const { return m_list; }
    QAction* act_selexecfile = nullptr;
    QAction* act_finabind = nullptr;
    QAction* act_clearbind = nullptr;
    QAction* act_close = nullptr;

private:
    void selectFile();
    void saveBinding();
    void clearBinding();

    TIniFile* m_ini = nullptr;
    QString m_execFile;
    QListWidget* m_list = nullptr;
};

// The dialog with the list of ini for the screenshot tour, saved as path
// (PNG); nothing is saved to ini.
bool RenderBindDialog(const QString& path, TIniFile* ini);

} // namespace korv
