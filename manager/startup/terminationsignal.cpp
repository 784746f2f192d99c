/*
 * Turns SIGINT and SIGTERM into a Qt signal and ignores SIGPIPE.
 */
#include "manager/startup/terminationsignal.h"

#include <csignal>

namespace korv
{

TTerminationSignal::TTerminationSignal(QObject* parent) : TSignalPipe({SIGINT, SIGTERM}, parent)
{
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace korv
