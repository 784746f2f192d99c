#pragma once

// The service manager window: the service's state (polled once a second),
// install / start / stop / remove, and exit. Texts come from the language
// file (section "KORVServiceManW"); the Chinese design texts are fallbacks.

#include "servicectl/korvservicectl.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QTimer;

namespace korv
{

class TKORVServiceManW : public QWidget
{
    Q_OBJECT
public:
    explicit TKORVServiceManW(QWidget* parent = nullptr);

    TKORVServiceCtl& control() { return m_ctl; }
    QString statusText() const;

    QLabel* UI_KORVServiceState = nullptr;
    QPushButton* Button1 = nullptr; // install
    QPushButton* Button5 = nullptr; // start
    QPushButton* Button2 = nullptr; // stop
    QPushButton* Button3 = nullptr; // remove
    QPushButton* Button4 = nullptr; // exit
    QTimer* Timer1 = nullptr;

signals:
    // A start or stop finished (after the status line shows it).
    void serviceCommandDone(bool ok);

private:
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Timer1Timer();
    void onCommandFinished(const QString& verb, bool ok, const QString& error);

    TKORVServiceCtl m_ctl;
    // The last failure, kept under the state until the next button press.
    QString m_failure;
};

} // namespace korv
