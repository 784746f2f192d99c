#pragma once

#include <QDialog>

class QCheckBox;
class QTextBrowser;
class QPushButton;

namespace korv
{

// The licence window ("License information"), shown modally. The text is for
// reading only. "Don't show later" can be ticked only while the licence is
// still shown at start (showLicense true); "&Close" then stores its negation
// into showLicense.
class TLicenseForm : public QDialog
{
    Q_OBJECT
public:
    TLicenseForm(bool& showLicense, QWidget* parent = nullptr);

    // The licence text (rich text).
    static QString licenseText();

    QCheckBox* dontShowCheckBox() const { return m_dontShow; }
    QPushButton* closeButton() const { return m_close; }

private:
    void FormShow();
    void CloseButtonClick();

    bool& m_showLicense;
    QTextBrowser* m_text = nullptr;
    QCheckBox* m_dontShow = nullptr;
    QPushButton* m_close = nullptr;
};

} // namespace korv
