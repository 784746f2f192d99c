/*
 * Runs the telnet console dialog. TTelnetClient carries the connection. Received bytes are kept
 * raw in m_raw and converted with the chosen character set, and m_lines turns the text into pieces
 * that applyPieces writes into the memo. Text keys typed in the memo go to the device through
 * onKey. Changing the character set rebuilds the whole memo from m_raw. OpenTelnet clears memo,
 * lines and raw bytes before connecting. Closing drops the connection and only hides the window.
 */
#include "devtools/ui/telnetc.h"

#include "engine/store/globalsettings.h"
#include "engine/store/inifile.h"
#include "manager/ui/inputpwdc.h"
#include "manager/ui/lang/langformc.h"
#include "manager/ui/lang/langwidgets.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextBlock>
#include <QVBoxLayout>

namespace korv
{

namespace
{

// Built-in captions for the character-set combo, in the order of TelnetCharSetKeys. The chosen
// index is what ConvertTelnetBytes receives.
const char* const kCharSetDefaults[kTelnetCharSetCount] = {
    "简体中文(GB2312)", "繁体中文(BIG5, 由简体转换)", "Unicode转GB2312", "Unicode转BIG5",
    "Unicode转自定义代码页"};

} // namespace

void TTelnetMemo::keyPressEvent(QKeyEvent* event)
{
    // Copying, scrolling and selecting stay local; text keys go to the owner.
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::SelectAll) ||
        event->text().isEmpty()) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    // A key the owner handled is consumed. When onKey is unset or returns false, the memo
    // processes the key as usual.
    if (onKey && onKey(event))
        return;
    QPlainTextEdit::keyPressEvent(event);
}

Ttelnetw::Ttelnetw(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("telnetw"));
    setWindowTitle(QStringLiteral("Telnet管理"));
    // The default prompt is a modal Tinputpwdw. Cancelling returns false, so SendTelnetCmd sends
    // nothing.
    askPassword = [](QWidget* p, QString& password) {
        Tinputpwdw dialog(p);
        TranslateForm(&dialog);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        password = dialog.password();
        return true;
    };

    m_host = new TLabeledEdit;
    m_host->setObjectName(QStringLiteral("LabeledEdit1"));
    m_host->EditLabel()->setText(QStringLiteral("主机地址："));
    // Host and port are shown but not edited. OpenTelnet fills them, and Button2Click reconnects
    // to what they hold.
    m_host->edit()->setReadOnly(true);
    auto* portLabel = new QLabel(QStringLiteral("主机端口："));
    portLabel->setObjectName(QStringLiteral("Label1"));
    m_port = new QSpinBox;
    m_port->setObjectName(QStringLiteral("SpinEdit1"));
    m_port->setRange(1, 65535);
    m_port->setValue(23);
    m_port->setReadOnly(true);
    portLabel->setBuddy(m_port);

    auto* group = new QGroupBox(QStringLiteral("Telnet文字内码"));
    group->setObjectName(QStringLiteral("GroupBox1"));
    m_charSet = new QComboBox;
    m_charSet->setObjectName(QStringLiteral("SelTelnetCharSet"));
    const QStringList keys = TelnetCharSetKeys();
    for (int i = 0; i < kTelnetCharSetCount; ++i)
        m_charSet->addItem(LangText(keys[i], QString::fromUtf8(kCharSetDefaults[i])));
    m_charSet->setCurrentIndex(0);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(m_charSet);
    // Any change re-renders everything received so far.
    connect(m_charSet, &QComboBox::currentIndexChanged, this, [this] { SelTelnetCharSetChange(); });

    m_memo = new TTelnetMemo;
    m_memo->setObjectName(QStringLiteral("Memo1"));
    m_memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Past 5000 blocks, QPlainTextEdit drops the oldest blocks from the top.
    m_memo->setMaximumBlockCount(5000);
    m_memo->setMinimumSize(520, 300);
    QFont mono(QStringLiteral("Monospace"));
    mono.setStyleHint(QFont::TypeWriter);
    m_memo->setFont(mono);
    m_memo->onKey = [this](QKeyEvent* e) { return onKey(e); };

    actdisclose = new QAction(QStringLiteral("关闭退出"), this);
    actdisclose->setObjectName(QStringLiteral("actdisclose"));
    connect(actdisclose, &QAction::triggered, this, [this] { actdiscloseExecute(); });
    auto* closeButton = new QPushButton;
    closeButton->setObjectName(QStringLiteral("Button1"));
    bindButtonToAction(closeButton, actdisclose);
    m_reconnect = new QPushButton(QStringLiteral("重新连接"));
    m_reconnect->setObjectName(QStringLiteral("Button2"));
    // With auto-default off, neither button becomes the default button for the Return key.
    m_reconnect->setAutoDefault(false);
    closeButton->setAutoDefault(false);
    connect(m_reconnect, &QPushButton::clicked, this, [this] { Button2Click(); });

    m_status = new QStatusBar;
    m_status->setObjectName(QStringLiteral("StatusBar1"));
    m_status->setSizeGripEnabled(false);

    auto* top = new QHBoxLayout;
    top->addWidget(m_host, 2);
    auto* portBox = new QVBoxLayout;
    portBox->addWidget(portLabel);
    portBox->addWidget(m_port);
    top->addLayout(portBox, 1);
    top->addWidget(group, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_reconnect);
    buttons->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_memo, 1);
    layout->addLayout(buttons);
    layout->addWidget(m_status);

    connect(&m_client, &TTelnetClient::dataReceived, this, &Ttelnetw::onData);
    // Client errors appear in the memo as a line of their own.
    connect(&m_client, &TTelnetClient::errorOccurred, this, &Ttelnetw::addMemoLine);
    connect(&m_client, &TTelnetClient::disconnected, this,
            [this] { m_status->showMessage(QString()); });
    TranslateForm(this);
}

void Ttelnetw::setSettings(TIniFile* ini)
{
    TGlobalSettings unused;
    ReadGlobalSettings(ini, unused); // writes the missing defaults
    bool ok = false;
    const int page =
        ini ? ini->readString(QString::fromLatin1(kGlobalSection), QStringLiteral("Customize_Page"))
                  .toInt(&ok)
            : 0;
    // Accepted only when it parses and lies in 0..65535. Otherwise the page is 0; for example "-1"
    // or "abc" give 0.
    m_customPage = ok && page >= 0 && page <= 65535 ? page : 0;
}

QString Ttelnetw::TelnetServerIp() const
{
    return m_host->edit()->text();
}

int Ttelnetw::TelnetServerPort() const
{
    return m_port->value();
}

void Ttelnetw::addMemoLine(const QString& text)
{
    // A line of its own: the received text continues below it.
    const bool fresh = m_lines.lines().isEmpty() || m_lines.lines().last().isEmpty();
    // A leading "\r" is added only when the last line has text; the trailing "\r" is always added.
    applyPieces(
        m_lines.append((fresh ? QString() : QStringLiteral("\r")) + text + QStringLiteral("\r")));
}

bool Ttelnetw::OpenTelnet(const QString& host, int port, bool interactive)
{
    m_memo->clear();
    m_lines.clear();
    m_raw.clear();
    m_host->edit()->setText(host);
    m_port->setValue(port);
    // An out-of-range port is never cast to quint16. It is reported as "Invalid port N" instead of
    // being tried.
    if (port < 1 || port > 65535 || !m_client.connectTo(host, quint16(port))) {
        addMemoLine(port < 1 || port > 65535 ? QStringLiteral("Invalid port %1").arg(port)
                                             : m_client.errorString());
        return false;
    }
    m_status->showMessage(QStringLiteral("%1:%2").arg(host).arg(port));
    // Interactive mode sends "a" right after connecting. A failed send makes the open return
    // false, but the connection is not closed here.
    if (interactive && !m_client.send("a")) {
        addMemoLine(m_client.errorString());
        return false;
    }
    return true;
}

bool Ttelnetw::SendTelnetCmd(const QString& command)
{
    if (!m_client.isConnected() || command.isEmpty())
        return false;
    QString password;
    // With no prompt function, or a cancelled prompt, nothing is sent.
    if (!askPassword || !askPassword(this, password))
        return false;
    if (!m_client.isConnected()) // the device may have gone while asking
        return false;
    // The fields are separated by the two characters backslash and n (not a
    // line feed): eleven characters for a four-character password and "r".
    const QByteArray text = "a" + password.toUtf8() + "\\n" + command.toUtf8() + "\\nx";
    if (!m_client.send(text)) {
        addMemoLine(m_client.errorString());
        return false;
    }
    return true;
}

bool Ttelnetw::SendText(const QByteArray& bytes)
{
    if (!m_client.isConnected())
        return false;
    if (!m_client.send(bytes)) {
        addMemoLine(m_client.errorString());
        return false;
    }
    return true;
}

void Ttelnetw::Button2Click()
{
    if (m_client.isConnected())
        m_client.disconnectFrom();
    // Reconnects interactively to the host and port shown; OpenTelnet clears the memo and the raw
    // bytes first.
    OpenTelnet(TelnetServerIp(), TelnetServerPort(), true);
}

void Ttelnetw::actdiscloseExecute()
{
    m_client.disconnectFrom();
    close();
}

void Ttelnetw::closeEvent(QCloseEvent* event)
{
    // Every way of closing ends here: the connection is dropped and the window is only hidden, so
    // the same instance can be shown again.
    m_client.disconnectFrom();
    hide();
    event->accept();
}

QString Ttelnetw::convert(const QByteArray& bytes)
{
    QString text, error;
    // A failed conversion shows its error in the status bar, and whatever text came back is still
    // returned.
    if (!ConvertTelnetBytes(bytes, m_charSet->currentIndex(), m_customPage, text, error))
        m_status->showMessage(error);
    return text;
}

void Ttelnetw::applyPieces(const QStringList& pieces)
{
    QTextCursor cursor(m_memo->document());
    // Writing starts at the end of the document. The first piece continues the last block, and
    // each further piece starts a new block; afterwards the view scrolls to the bottom.
    cursor.movePosition(QTextCursor::End);
    for (int i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            cursor.insertBlock();
        cursor.insertText(pieces[i]);
    }
    m_memo->verticalScrollBar()->setValue(m_memo->verticalScrollBar()->maximum());
}

void Ttelnetw::onData(const QByteArray& bytes)
{
    // Raw bytes are stored before conversion so that SelTelnetCharSetChange can convert them
    // again.
    m_raw.append(bytes);
    applyPieces(m_lines.append(convert(bytes)));
}

void Ttelnetw::SelTelnetCharSetChange()
{
    // Memo and line state are cleared, so the text is rebuilt from the raw bytes alone, in one
    // conversion.
    m_memo->clear();
    m_lines.clear();
    applyPieces(m_lines.append(convert(m_raw.bytes())));
}

bool Ttelnetw::onKey(QKeyEvent* event)
{
    // While disconnected, keys are swallowed: returning true keeps the memo from inserting them.
    if (!m_client.isConnected())
        return true;
    QByteArray bytes = event->text().toUtf8();
    // Carriage returns are sent as line feeds, so Return sends "\n".
    bytes.replace('\r', '\n');
    if (!m_client.send(bytes)) {
        addMemoLine(m_client.errorString());
        // Returning false after a failed send lets the memo insert the key locally.
        return false;
    }
    return true;
}

} // namespace korv
