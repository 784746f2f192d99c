/*
 * Sends one command to an I/O controller from the thread and waits for its reply. It connects if
 * needed, builds the command for its mode and reports 50 % progress. It sets succeeded only when
 * the reply arrives within replyTimeoutMs.
 */
#include "redirector/controllerthread.h"

#include "redirector/portcommands.h"

namespace korv
{

TControllerThread::TControllerThread(Options options, Mode mode, std::uint8_t outputs,
                                     QObject* parent)
    : TIoThread(std::move(options), mode, parent), m_outputs(outputs)
{
}

void TControllerThread::run()
{
    if (!connectIfNeeded())
        return;
    switch (m_mode) {
    case SetOutputs:
        sendCommand(BuildComPortCommand(kIoSetOutputs, m_outputs));
        break;
    case ReadInputs:
        sendCommand(BuildComPortCommand(kIoRead, 0x00));
        break;
    // ReadOutputs uses the same read command as ReadInputs, but with argument 0x30 instead of
    // 0x00.
    default:
        sendCommand(BuildComPortCommand(kIoRead, 0x30));
        break;
    }
    emit progress(50);
    emit status(QStringLiteral("NVT sent, waiting to replay..."));
    switch (waitEvent(m_options.replyTimeoutMs)) {
    case Wake::Reply:
        m_succeeded = true;
        break;
    // Cancellation ends without fail and leaves succeeded false.
    case Wake::Cancelled:
        break;
    default:
        fail(QStringLiteral("Waiting replay failed"));
        break;
    }
}

} // namespace korv
