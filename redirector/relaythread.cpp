/*
 * Runs one relay command on its own thread: it connects if needed, then performs one or two
 * request/reply steps. Each step sends a command frame and blocks until a reply, a time-out or
 * cancellation. It then checks the reply code and, optionally, one bit of the reply value against
 * m_value. finish is reached only after every step of the mode has passed, so succeeded() stays
 * false after a failure or cancellation.
 */
#include "redirector/relaythread.h"

#include "redirector/portcommands.h"

namespace korv
{

TRelayThread::TRelayThread(Options options, Mode mode, bool value, QObject* parent)
    : TIoThread(std::move(options), mode, parent), m_value(value)
{
}

// A code of 0 accepts any reply that arrives, and checkBit -1 skips the bit test; for example,
// Channel2 with value true needs bit 6 set in reply.value.
bool TRelayThread::step(std::uint8_t command, std::uint8_t code, int checkBit)
{
    sendCommand(BuildComPortCommand(kIoRead, command));
    Reply reply;
    const Wake wake = waitEvent(m_options.replyTimeoutMs, &reply);
    // Cancellation returns false without reporting a failure.
    if (wake == Wake::Cancelled)
        return false;
    bool ok = wake == Wake::Reply;
    if (ok && code != 0)
        ok =
            reply.code == code && (checkBit < 0 || bool(reply.value & (1u << checkBit)) == m_value);
    if (!ok)
        fail(QStringLiteral("Waiting replay failed"));
    return ok;
}

void TRelayThread::finish()
{
    m_succeeded = true;
    emit status(QStringLiteral("Value set/read in %1 ms").arg(elapsedMs()));
    emit progress(70);
}

void TRelayThread::run()
{
    if (!connectIfNeeded())
        return;
    const QString waiting = QStringLiteral("NVT sent, waiting to replay...");
    switch (m_mode) {
    case Read:
        emit progress(50);
        emit status(waiting);
        // Two commands run in turn; only the first reply's code is checked, and the second only
        // needs to arrive.
        if (step(0x00, kIoInputs, -1) && step(0x30, 0, -1))
            finish();
        break;
    case Channel1:
    case Channel2: {
        const bool one = m_mode == Channel1;
        emit progress(50);
        emit status(waiting);
        const std::uint8_t first = one ? (m_value ? 0x15 : 0x25) : (m_value ? 0x16 : 0x26);
        // The second command is sent only after the first step passed.
        if (!step(first, kIoOutputs, one ? 5 : 6))
            break;
        emit progress(60);
        emit status(QStringLiteral("Set LED, waiting to replay..."));
        const std::uint8_t second = one ? (m_value ? 0x10 : 0x20) : (m_value ? 0x17 : 0x27);
        if (step(second, kIoOutputs, one ? 0 : 7))
            finish();
        break;
    }
    default:
        emit progress(60);
        emit status(QStringLiteral("Set RedLED, waiting to replay..."));
        if (step(m_value ? 0x11 : 0x21, kIoOutputs, 1))
            finish();
        break;
    }
}

} // namespace korv
