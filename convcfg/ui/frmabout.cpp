/*
 * Shows the logo either as a frameless splash that closes itself after SplashMilliseconds, or as
 * an About box with an OK button. The window always takes the logo's size. The single-shot timer
 * is started only in splash mode, and its timeout is the one path that emits splashFinished. Both
 * the timeout and reject lead there while the timer runs.
 */
#include "convcfg/ui/frmabout.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

namespace korv
{

namespace
{

// 300 twips between the OK button and the window's right and bottom edges.
constexpr int ButtonMargin = 20;

} // namespace

frmAbout::frmAbout(Mode mode, const QString& logoFile, QWidget* parent)
    : QDialog(parent), m_mode(mode)
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About"));

    m_pctlogo = new QLabel(this);
    m_pctlogo->setObjectName(QStringLiteral("pctlogo"));
    const QPixmap logo(logoFile);
    // A missing logo still gives a window: a white box of EmptyLogoSize, so the fixed size set
    // below is never empty.
    if (logo.isNull()) {
        qWarning("frmAbout: logo picture %s is missing or unreadable", qPrintable(logoFile));
        m_pctlogo->setFixedSize(EmptyLogoSize);
        m_pctlogo->setAutoFillBackground(true);
        QPalette pal = m_pctlogo->palette();
        pal.setColor(QPalette::Window, Qt::white);
        m_pctlogo->setPalette(pal);
    } else {
        m_pctlogo->setPixmap(logo);
        m_pctlogo->setFixedSize(logo.size());
    }
    m_pctlogo->move(0, 0);
    // The window takes the logo's size, so in About mode the OK button sits over the logo's lower
    // right corner.
    setFixedSize(m_pctlogo->size());

    m_cmdOK = new QPushButton(QStringLiteral("OK"), this);
    m_cmdOK->setObjectName(QStringLiteral("cmdOK"));
    m_cmdOK->hide();
    connect(m_cmdOK, &QPushButton::clicked, this, &frmAbout::cmdOK_Click);

    m_timer1 = new QTimer(this);
    m_timer1->setObjectName(QStringLiteral("Timer1"));
    m_timer1->setInterval(SplashMilliseconds);
    m_timer1->setSingleShot(true);
    connect(m_timer1, &QTimer::timeout, this, &frmAbout::Timer1_Timer);

    if (mode == Mode::Splash) {
        setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
        m_timer1->start();
    } else {
        m_cmdOK->resize(m_cmdOK->sizeHint().expandedTo(QSize(81, 25)));
        m_cmdOK->move(width() - m_cmdOK->width() - ButtonMargin,
                      height() - m_cmdOK->height() - ButtonMargin);
        m_cmdOK->show();
        m_cmdOK->setDefault(true);
    }
}

// done ends the dialog's loop before splashFinished is emitted, so a receiver finds the splash
// already closed.
void frmAbout::Timer1_Timer()
{
    done(QDialog::Accepted);
    emit splashFinished();
}

void frmAbout::cmdOK_Click()
{
    done(QDialog::Accepted);
}

void frmAbout::reject()
{
    // Pressing Escape during the splash ends it the same way the timer does, so splashFinished is
    // still emitted. After the timeout, or in About mode, this is a plain reject.
    if (m_mode == Mode::Splash && m_timer1->isActive()) {
        m_timer1->stop();
        Timer1_Timer();
        return;
    }
    QDialog::reject();
}

} // namespace korv
