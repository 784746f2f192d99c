#include "engine/common/showmsgc.h"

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
    const QByteArray line =
        (caption.isEmpty() ? text : caption + QStringLiteral(": ") + text).toUtf8();
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
    ::syslog(level, "%s", line.constData());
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
    if (raise) {
        if (g_service)
            logMessage(LOG_ERR, caption, text);
        throw TKorvError(text);
    }
    if (messageBoxesAvailable())
        g_presenter.load()->showError(caption, text);
    else
        logMessage(LOG_ERR, caption, text);
}

void ShowInfo(const QString& text)
{
    const QString caption = messageText(QStringLiteral("fmt_normal_title"));
    if (messageBoxesAvailable())
        g_presenter.load()->showInfo(caption, text);
    else
        logMessage(LOG_INFO, caption, text);
}

bool AskYesNo(const QString& text, const QString& caption, bool headlessAnswer)
{
    if (messageBoxesAvailable())
        return g_presenter.load()->askYesNo(caption, text);
    logMessage(LOG_NOTICE, caption,
               text + QStringLiteral(" -> ") +
                   (headlessAnswer ? QStringLiteral("Yes") : QStringLiteral("No")));
    return headlessAnswer;
}

} // namespace korv
