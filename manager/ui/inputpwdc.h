#pragma once

// Password window of the device console's commands: masked, at most 8
// characters. The console reads Edit1 after OK.

#include <QDialog>

class QLineEdit;

namespace korv
{

class Tinputpwdw : public QDialog
{
    Q_OBJECT
public:
    explicit Tinputpwdw(QWidget* parent = nullptr);

    QLineEdit* Edit1() const { return m_edit; }
    QString password() const;

private:
    QLineEdit* m_edit = nullptr;
};

} // namespace korv
