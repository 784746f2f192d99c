#pragma once

#include "redirector/iothread.h"

#include <atomic>

namespace korv
{

// One command to an IP relay: mode 0 reads its state, 1 sets channel 1, 2 sets
// channel 2, 3 sets the red LED. A step succeeds when a reply with the right
// code and the requested bit arrives within its own wait.
class TRelayThread : public TIoThread
{
    Q_OBJECT
public:
    enum Mode { Read = 0, Channel1 = 1, Channel2 = 2, RedLed = 3 };

    // value: the requested channel state (modes 1, 2) or LED state (mode 3).
    TRelayThread(Options options, Mode mode, bool value, QObject* parent = nullptr);

    bool succeeded() const { return m_succeeded; }

protected:
    void run() override;

private:
    // Sends and waits for a reply; with checkBit >= 0 it must have code and
    // bit checkBit equal to the request. False when the command ended.
    bool step(std::uint8_t command, std::uint8_t code, int checkBit);
    void finish();

    const bool m_value;
    std::atomic<bool> m_succeeded{false};
};

} // namespace korv
