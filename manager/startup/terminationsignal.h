#pragma once

#include "platform/os/signalpipe.h"

namespace korv
{

// SIGINT and SIGTERM as a Qt signal on the main thread; SIGPIPE is ignored.
// One instance per process.
class TTerminationSignal : public TSignalPipe
{
public:
    explicit TTerminationSignal(QObject* parent = nullptr);

    // True once a signal arrived, before received() runs: long work on the
    // main thread (creating the ports) asks it to end early.
    static bool pending() { return receivedSignal() != 0; }
};

} // namespace korv
