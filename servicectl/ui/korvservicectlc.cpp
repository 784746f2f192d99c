/*
 * Builds the service manager window and connects its five buttons to TKORVServiceCtl. A one-second
 * timer rebuilds the status line from installed() plus the last failure text, which each button
 * press clears and which onCommandFinished sets when a start or stop fails. Install and remove run
 * korvp detached, so their effect shows only on later polls; start and stop report back through
 * commandFinished. Texts use the language file when one is loaded, else the Chinese fallbacks.
 */
#include "servicectl/ui/korvservicectlc.h"

#include "engine/common/fmtmsg.h"
#include "engine/lang/langmsgc.h"
#include "manager/ui/lang/langformc.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace korv
{

namespace
{

QPushButton* makeButton(QWidget* parent, const char* name, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setMinimumWidth(140);
    return button;
}

// A message of the language file; the design text without one.
QString msg(const char* key, const QString& fallback)
{
    // Without a loaded language the key is never looked up and the fallback is returned unchanged.
    return HasLanguage() ? GetMsg(QString::fromLatin1(key)) : fallback;
}

} // namespace

TKORVServiceManW::TKORVServiceManW(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("KORVServiceManW"));
    setWindowTitle(QStringLiteral("KORV服务管理器"));

    // The constructor does not poll, so this text stays until the first timer tick a second later
    // or the first button press.
    UI_KORVServiceState = new QLabel(QStringLiteral("正在取得KORV服务状态"), this);
    UI_KORVServiceState->setObjectName(QStringLiteral("UI_KORVServiceState"));
    UI_KORVServiceState->setWordWrap(true);
    UI_KORVServiceState->setMinimumHeight(48);
    UI_KORVServiceState->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Selectable so that a failure message in the status line can be copied.
    UI_KORVServiceState->setTextInteractionFlags(Qt::TextSelectableByMouse);

    Button1 = makeButton(this, "Button1", QStringLiteral("安装KORV服务"));
    Button5 = makeButton(this, "Button5", QStringLiteral("启动KORV服务"));
    Button2 = makeButton(this, "Button2", QStringLiteral("停止KORV服务"));
    Button3 = makeButton(this, "Button3", QStringLiteral("删除KORV服务"));
    Button4 = makeButton(this, "Button4", QStringLiteral("退出"));

    // Install and remove share the first row, start and stop the second, and exit sits alone at
    // the bottom right.
    auto* buttons = new QGridLayout;
    buttons->addWidget(Button1, 0, 0);
    buttons->addWidget(Button3, 0, 1);
    buttons->addWidget(Button5, 1, 0);
    buttons->addWidget(Button2, 1, 1);
    buttons->addWidget(Button4, 2, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(UI_KORVServiceState);
    layout->addLayout(buttons);
    setMinimumWidth(380);

    connect(Button1, &QPushButton::clicked, this, &TKORVServiceManW::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TKORVServiceManW::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TKORVServiceManW::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TKORVServiceManW::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TKORVServiceManW::Button5Click);
    connect(&m_ctl, &TKORVServiceCtl::commandFinished, this, &TKORVServiceManW::onCommandFinished);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TKORVServiceManW::Timer1Timer);
    // Polling runs for the window's whole life; Timer1 is parented to the window and stops with
    // it.
    Timer1->start();

    // Called after every child widget exists, so the translation pass sees all of them.
    TranslateForm(this);
}

QString TKORVServiceManW::statusText() const
{
    return UI_KORVServiceState->text();
}

void TKORVServiceManW::Button1Click()
{
    m_failure.clear();
    // Only install checks that korvp exists; a missing korvp shows a message box and leaves the
    // status line as it was.
    if (!QFileInfo(m_ctl.korvpPath()).isFile()) {
        QMessageBox::information(this, QCoreApplication::applicationName(),
                                 msg("msg_cantfindkorv", QStringLiteral("找不到korvp")));
        return;
    }
    // Whether the install itself succeeded is not observed here; the unit's appearance on a later
    // poll shows it.
    if (!m_ctl.startKorvp(QStringLiteral("-install")))
        m_failure = QStringLiteral("%1 could not be started").arg(m_ctl.korvpPath());
    Timer1Timer();
}

void TKORVServiceManW::Button3Click()
{
    m_failure.clear();
    if (!m_ctl.startKorvp(QStringLiteral("-uninstall")))
        m_failure = QStringLiteral("%1 could not be started").arg(m_ctl.korvpPath());
    Timer1Timer();
}

void TKORVServiceManW::Button5Click()
{
    m_failure.clear();
    // When a command is already running, startService emits the refusal synchronously, so
    // m_failure is already set before the refresh on the next line.
    m_ctl.startService();
    Timer1Timer();
}

void TKORVServiceManW::Button2Click()
{
    m_failure.clear();
    m_ctl.stopService();
    Timer1Timer();
}

void TKORVServiceManW::Button4Click()
{
    close();
}

void TKORVServiceManW::onCommandFinished(const QString& verb, bool ok, const QString& error)
{
    if (!ok) {
        // Any verb other than "start" is treated as a stop.
        const char* key =
            verb == u"start" ? "fmt_korvservicestartfalse" : "fmt_korvservicestopfalse";
        const QString fallback = verb == u"start" ? QStringLiteral("启动KORV服务失败：%s")
                                                  : QStringLiteral("停止KORV服务失败：%s");
        // The error text fills the %s of the chosen format, e.g. a stop failing with exit code 5
        // puts "systemctl stop KORVService failed (exit code 5)" after the stop message.
        m_failure = FormatText(msg(key, fallback), {error});
    }
    // Refreshing before the emit means listeners of serviceCommandDone already find the result in
    // the status line.
    Timer1Timer();
    emit serviceCommandDone(ok);
}

void TKORVServiceManW::Timer1Timer()
{
    QString text = m_ctl.installed()
                       ? msg("msg_korvserviceinstalled", QStringLiteral("KORV服务已安装"))
                       : msg("msg_korvservicenotinstalled", QStringLiteral("KORV服务未安装"));
    // Because every tick rebuilds the text from m_failure, the failure stays on its second line
    // until a button clears it.
    if (!m_failure.isEmpty())
        text += u'\n' + m_failure;
    UI_KORVServiceState->setText(text);
}

} // namespace korv
