/*
 * Turns POSIX signals into a Qt signal. The handler only stores the number and writes it as one
 * byte into a process-wide non-blocking pipe. A socket notifier on the read end then calls
 * onReadable in the event loop, which drains the pipe and emits received.
 */
#include "platform/os/signalpipe.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace korv
{

namespace
{

int g_pipe[2] = {-1, -1};
std::atomic<int> g_last{0};
static_assert(std::atomic<int>::is_always_lock_free);

void onSignal(int number)
{
    // errno is saved and restored because write may change it under the interrupted code.
    const int saved = errno;
    g_last.store(number);
    const char byte = char(number);
    [[maybe_unused]] const ssize_t r = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TSignalPipe::TSignalPipe(std::initializer_list<int> numbers, QObject* parent)
    : QObject(parent), m_numbers(numbers)
{
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TSignalPipe::onReadable);
    struct sigaction action {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : m_numbers)
        ::sigaction(number, &action, nullptr);
}

TSignalPipe::~TSignalPipe()
{
    if (!m_notifier)
        return;
    for (const int number : m_numbers)
        std::signal(number, SIG_DFL);
}

int TSignalPipe::receivedSignal()
{
    return g_last.load();
}

void TSignalPipe::onReadable()
{
    char buffer[16];
    int number = 0;
    // The pipe is non-blocking, so the loop stops once it is empty; only the last byte read is
    // reported.
    for (ssize_t n; (n = ::read(g_pipe[0], buffer, sizeof buffer)) > 0;)
        number = static_cast<unsigned char>(buffer[n - 1]);
    if (number)
        emit received(number);
}

} // namespace korv
