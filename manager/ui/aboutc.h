#pragma once

// About box: "about_label" and the language file's section "about".

#include <QDialog>

class QLabel;
class QPlainTextEdit;

namespace korv
{

class Taboutw : public QDialog
{
    Q_OBJECT
public:
    explicit Taboutw(QWidget* parent = nullptr);

    QLabel* Label1() const { return m_label; }
    QPlainTextEdit* Memo1() const { return m_memo; }

private:
    QLabel* m_label = nullptr;
    QPlainTextEdit* m_memo = nullptr;
};

} // namespace korv
