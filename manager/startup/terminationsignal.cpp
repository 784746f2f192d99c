#include "manager/startup/terminationsignal.h"

#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace korv
{

namespace
{

int g_signalPipe[2] = {-1, -1};
std::atomic<bool> g_pending{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void onTerminationSignal(int)
{
    g_pending.store(true);
    const char byte = 1;
    [[maybe_unused]] ssize_t r = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

TTerminationSignal::TTerminationSignal(QObject* parent) : QObject(parent)
{
    if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TTerminationSignal::onReadable);
    struct sigaction action {
    };
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

TTerminationSignal::~TTerminationSignal()
{
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

bool TTerminationSignal::pending()
{
    return g_pending.load();
}

void TTerminationSignal::onReadable()
{
    char buffer[16];
    while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
    }
    emit received();
}

} // namespace korv
