/*
 * Routes user messages to an installed TMsgPresenter or, when none is usable, to standard error
 * and syslog. Shared atomics hold the service flag, the headless flag and the presenter, which
 * messageBoxesAvailable combines into the one test each helper makes first. The lookup function
 * sits behind a mutex. On a worker thread ShowError and ShowInfo log the text and queue the box to
 * the main thread through postFromWorker; on the main thread they call the presenter directly.
 * Raised errors become TKorvError exceptions instead of boxes.
 */
#include "engine/common/showmsgc.h"

#include <QCoreApplication>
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
std::atomic<TMsgPresenter*> g_presenter{nullptr};

void logMessage(int level, const QString& caption, const QString& text)
{
    // An empty caption leaves the text alone, so a line reads "caption: text" or just "text".
    const QByteArray line =
        (caption.isEmpty() ? text : caption + QStringLiteral(": ") + text).toUtf8();
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
    ::syslog(level, "%s", line.constData());
}

// A box asked for on a worker thread is shown by the main thread later: the
// worker never waits for a user (the main thread may be joining it, or the
// worker may hold a lock other workers need). False when there is no main
// thread to show it; the caller logs the text then.
bool postFromWorker(bool error, const QString& caption, const QString& text)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        return false;
    logMessage(error ? LOG_ERR : LOG_INFO, caption, text);
    QMetaObject::invokeMethod(
        app,
        [error, caption, text] {
            // Checked again when the main thread runs the queued call: the presenter may have been
            // removed, or service or headless mode set, after the box was queued.
            if (!messageBoxesAvailable())
                return;
            TMsgPresenter* presenter = g_presenter.load();
            if (error)
                presenter->showError(caption, text);
            else
                presenter->showInfo(caption, text);
        },
        Qt::QueuedConnection);
    return true;
}

} // namespace

void setMessageTextLookup(std::function<QString(const QString& key)> lookup)
{
    std::lock_guard lock(g_lookupMutex);
    g_lookup = std::move(lookup);
}

QString messageText(const QString& key)
{
    // The function is copied under the lock and called after the lock is released. A slow lookup
    // therefore never blocks setMessageTextLookup, and a lookup that itself calls messageText does
    // not deadlock on the non-recursive mutex.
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

void installMessagePresenter(TMsgPresenter* presenter)
{
    g_presenter = presenter;
}

bool messageBoxesAvailable()
{
    return g_presenter != nullptr && !g_service && !g_headless;
}

void ShowError(const QString& text, const QString& source, bool raise)
{
    Q_UNUSED(source);
    const QString caption = messageText(QStringLiteral("fmt_error_title"));
    // A raised error is never shown as a box; outside service mode it is not logged here either,
    // only thrown.
    if (raise) {
        if (g_service)
            logMessage(LOG_ERR, caption, text);
        throw TKorvError(text);
    }
    if (!messageBoxesAvailable())
        logMessage(LOG_ERR, caption, text);
    else if (!postFromWorker(true, caption, text))
        g_presenter.load()->showError(caption, text);
}

void ShowInfo(const QString& text)
{
    const QString caption = messageText(QStringLiteral("fmt_normal_title"));
    if (!messageBoxesAvailable())
        logMessage(LOG_INFO, caption, text);
    else if (!postFromWorker(false, caption, text))
        g_presenter.load()->showInfo(caption, text);
}

void LogError(const QString& text)
{
    logMessage(LOG_ERR, messageText(QStringLiteral("fmt_error_title")), text);
}

bool AskYesNo(const QString& text, const QString& caption, bool headlessAnswer)
{
    // Unlike ShowError, there is no worker-thread queueing: the presenter's askYesNo is called on
    // the caller's thread and its answer returned.
    if (messageBoxesAvailable())
        return g_presenter.load()->askYesNo(caption, text);
    logMessage(LOG_NOTICE, caption,
               text + QStringLiteral(" -> ") +
                   (headlessAnswer ? QStringLiteral("Yes") : QStringLiteral("No")));
    return headlessAnswer;
}

} // namespace korv
