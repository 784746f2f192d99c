#include "engine/showmsgc.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <syslog.h>

namespace korv
{

namespace
{

std::mutex g_lookupMutex;
std::function<QString(const QString&)> g_lookup;
std::atomic<bool> g_service{false};
std::atomic<bool> g_headless{false};

void logMessage(int level, const QString& caption, const QString& text)
{
    const QByteArray line =
        (caption.isEmpty() ? text : caption + QStringLiteral(": ") + text).toUtf8();
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
    ::syslog(level, "%s", line.constData());
}

// Runs fn on the main thread and waits for it (direct when already there).
template <typename Fn> void onMainThread(Fn fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (QThread::currentThread() == app->thread())
        fn();
    else
        QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
}

QMessageBox::StandardButton showBox(QMessageBox::Icon icon, const QString& caption,
                                    const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton)
{
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    onMainThread([&] {
        QMessageBox box(icon, caption, text, buttons, QApplication::activeWindow());
        box.setDefaultButton(defaultButton);
        answer = static_cast<QMessageBox::StandardButton>(box.exec());
    });
    return answer;
}

} // namespace

void setMessageTextLookup(std::function<QString(const QString& key)> lookup)
{
    std::lock_guard lock(g_lookupMutex);
    g_lookup = std::move(lookup);
}

QString messageText(const QString& key)
{
    std::function<QString(const QString&)> lookup;
    {
        std::lock_guard lock(g_lookupMutex);
        lookup = g_lookup;
    }
    return lookup ? lookup(key) : key;
}

void setRunningAsService(bool service)
{
    g_service = service;
}

bool runningAsService()
{
    return g_service;
}

void setMessagesHeadless(bool headless)
{
    g_headless = headless;
}

bool messageBoxesAvailable()
{
    if (g_service || g_headless)
        return false;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal") &&
           platform != QLatin1String("minimalegl");
}

void ShowError(const QString& text, const QString& source, bool raise)
{
    Q_UNUSED(source);
    const QString caption = messageText(QStringLiteral("fmt_error_title"));
    if (raise) {
        if (g_service)
            logMessage(LOG_ERR, caption, text);
        throw TKorvError(text);
    }
    if (messageBoxesAvailable())
        showBox(QMessageBox::Critical, caption, text, QMessageBox::Ok, QMessageBox::Ok);
    else
        logMessage(LOG_ERR, caption, text);
}

void ShowInfo(const QString& text)
{
    const QString caption = messageText(QStringLiteral("fmt_normal_title"));
    if (messageBoxesAvailable())
        showBox(QMessageBox::Information, caption, text, QMessageBox::Ok, QMessageBox::Ok);
    else
        logMessage(LOG_INFO, caption, text);
}

bool AskYesNo(const QString& text, const QString& caption, bool headlessAnswer)
{
    if (messageBoxesAvailable()) {
        return showBox(QMessageBox::Information, caption, text, QMessageBox::Yes | QMessageBox::No,
                       QMessageBox::Yes) == QMessageBox::Yes;
    }
    logMessage(LOG_NOTICE, caption,
               text + QStringLiteral(" -> ") +
                   (headlessAnswer ? QStringLiteral("Yes") : QStringLiteral("No")));
    return headlessAnswer;
}

} // namespace korv
