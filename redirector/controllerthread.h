#pragma once

#include "redirector/iothread.h"

#include <atomic>

namespace korv
{

// One command to an I/O controller: mode 0 sets the eight outputs, mode 1
// reads the inputs (first read step), mode 2 reads the outputs (second step;
// the owner starts it after a successful mode 1). The reply is applied by the
// window (HandleIoReply), which hands it to SignalReply.
class TControllerThread : public TIoThread
{
    Q_OBJECT
public:
    enum Mode { SetOutputs = 0, ReadInputs = 1, ReadOutputs = 2 };

    // outputs: bit i = output i on (mode 0 only).
    TControllerThread(Options options, Mode mode, std::uint8_t outputs = 0,
                      QObject* parent = nullptr);

    // Whether the device replied in time (valid after the thread finished).
    bool succeeded() const { return m_succeeded; }

protected:
    void run() override;

private:
    const std::uint8_t m_outputs;
    std::atomic<bool> m_succeeded{false};
};

} // namespace korv
