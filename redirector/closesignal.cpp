/*
 * Turns SIGTERM, SIGINT and SIGHUP into the received Qt signal. The handler writes the signal
 * number as one byte into a non-blocking pipe. A socket notifier on the read end then calls
 * onReadable on the object's thread, which drains the pipe and emits the last number it read.
 */
#include "redirector/closesignal.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace korv
{

namespace
{

constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};
int g_pipe[2] = {-1, -1};

void onSignal(int number)
{
    // Restoring errno keeps it intact for the interrupted code. The write result is ignored: if
    // the non-blocking pipe is full, the byte is dropped.
    const int saved = errno;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t r = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TCloseSignal::TCloseSignal(QObject* parent) : QObject(parent)
{
    // The pipe is process-wide and made only once. If it cannot be made, m_notifier stays null, so
    // isActive is false and no handler is installed.
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TCloseSignal::onReadable);
    struct sigaction action {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kSignals)
        ::sigaction(number, &action, nullptr);
}

TCloseSignal::~TCloseSignal()
{
    if (!m_notifier)
        return;
    for (const int number : kSignals)
        std::signal(number, SIG_DFL);
}

void TCloseSignal::onReadable()
{
    char buffer[16];
    int number = 0;
    // Reads until the non-blocking pipe is empty and read stops returning bytes. Only the last
    // byte of the last chunk is kept, so signals that pile up cause a single emit.
    for (ssize_t n; (n = ::read(g_pipe[0], buffer, sizeof buffer)) > 0;)
        number = static_cast<unsigned char>(buffer[n - 1]);
    if (!number)
        return;
    m_received = number;
    emit received(number);
}

} // namespace korv
