#pragma once

// The language chooser shown at first start: lists every language file
// (with "Language_Global" / "INFO") under the language folder and writes the
// chosen file name to "GlobalSet" / "Global_Language".

#include "engine/lang/langmsgc.h"

#include <QDialog>

#include <vector>

class QListWidget;
class QPushButton;

namespace korv
{

class TIniFile;

class TSLanguageW : public QDialog
{
    Q_OBJECT
public:
    // Searches languageDir (and its subfolders) for "*.ini" files. ini
    // receives the choice on OK; it may be null (nothing is written).
    TSLanguageW(TIniFile* ini, const QString& languageDir, QWidget* parent = nullptr);

    QListWidget* TntListBox1() const { return m_list; }
    QPushButton* TntBitBtn1() const { return m_ok; }
    // The file name written on OK; empty before.
    QString chosenFile() const { return m_chosen; }

    void accept() override;

private:
    TIniFile* m_ini = nullptr;
    std::vector<TLanguageChoice> m_choices;
    QListWidget* m_list = nullptr;
    QPushButton* m_ok = nullptr;
    QString m_chosen;
};

// Shows the chooser modally (exec: tests) and returns the chosen file name,
// empty when none was chosen.
QString ChooseLanguage(TIniFile* ini, const QString& languageDir, QWidget* parent = nullptr);

} // namespace korv
