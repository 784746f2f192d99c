/*
 * Builds the modal licence dialog in code: a rich-text browser above a row with the "Don't show
 * later" box and the default Close button. It keeps a reference to the caller's showLicense flag,
 * which must outlive the dialog. FormShow fills the text and enables the box only while that flag
 * is true. CloseButtonClick writes the negated box state back only in that case, so a flag that is
 * already false is never turned on here. Closing the dialog any other way leaves the flag
 * unchanged.
 */
#include "redirector/ui/licensef.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace korv
{

TLicenseForm::TLicenseForm(bool& showLicense, QWidget* parent)
    : QDialog(parent), m_showLicense(showLicense)
{
    setObjectName(QStringLiteral("LicenseForm"));
    setWindowTitle(QStringLiteral("License information"));
    setModal(true);
    resize(560, 420);

    m_text = new QTextBrowser(this);
    m_text->setObjectName(QStringLiteral("LicenseRichEdit"));
    m_text->setOpenExternalLinks(false);
    m_dontShow = new QCheckBox(QStringLiteral("Don't show later"), this);
    m_dontShow->setObjectName(QStringLiteral("DontShowCheckBox"));
    m_close = new QPushButton(QStringLiteral("&Close"), this);
    m_close->setObjectName(QStringLiteral("CloseButton"));
    m_close->setDefault(true);
    connect(m_close, &QPushButton::clicked, this, &TLicenseForm::CloseButtonClick);

    // The button row is placed into the vertical layout by addLayout, which takes it over.
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_dontShow);
    buttons->addStretch();
    buttons->addWidget(m_close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addLayout(buttons);
    // Runs only here, so the box's enabled state reflects the flag as it was when the dialog was
    // built.
    FormShow();
}

void TLicenseForm::FormShow()
{
    m_text->setHtml(licenseText());
    m_dontShow->setEnabled(m_showLicense);
}

void TLicenseForm::CloseButtonClick()
{
    // Flag true and box ticked stores false; flag true and box clear keeps true; a false flag
    // stays false whatever the box shows.
    if (m_showLicense)
        m_showLicense = !m_dontShow->isChecked();
    accept();
}

QString TLicenseForm::licenseText()
{
    // Returned as a fixed literal on each call; FormShow hands it to setHtml, which renders the
    // entities as a dash and quotation marks.
    return QStringLiteral(
        "<h3>Brantel Virtual Serial Port &mdash; licence agreement</h3>"
        "<p>Please read this agreement before you use the program. By using the program "
        "you accept it.</p>"
        "<p><b>1. Use.</b> You may install and use the program on any number of computers "
        "to reach serial device servers, I/O controllers and IP relays over a network.</p>"
        "<p><b>2. Copies.</b> You may copy the program and give it to others unchanged, "
        "together with this agreement. You may not sell it on its own.</p>"
        "<p><b>3. No warranty.</b> The program is provided &quot;as is&quot;, without "
        "warranty of any kind. It creates a virtual serial port and carries data between "
        "that port and a device over the network; check that it fits your purpose before "
        "you rely on it, in particular for control of machines or relays.</p>"
        "<p><b>4. Liability.</b> In no event is the maker liable for any damage, lost data "
        "or lost profit arising from the use of the program or from being unable to use "
        "it, as far as the law allows.</p>"
        "<p><b>5. Settings and logs.</b> The program keeps its settings in your user "
        "configuration and writes log files that can contain the addresses of your "
        "devices and sizes of transferred data. No data leaves your computer except to "
        "the devices you configure and the device search on your local network.</p>");
}

} // namespace korv
