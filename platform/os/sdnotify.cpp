#include "platform/os/sdnotify.h"

#include <systemd/sd-daemon.h>

namespace korv
{

namespace
{

// STATUS= is one line; a newline would end the assignment.
QByteArray statusLine(const QString& status)
{
    QString line = status;
    line.replace(u'\n', u' ');
    return QByteArrayLiteral("STATUS=") + line.toUtf8();
}

} // namespace

void notifyServiceReady(const QString& status)
{
    const QByteArray state = QByteArrayLiteral("READY=1\n") + statusLine(status);
    sd_notify(0, state.constData());
}

void notifyServiceStatus(const QString& status)
{
    sd_notify(0, statusLine(status).constData());
}

void notifyServiceStopping()
{
    sd_notify(0, "STOPPING=1");
}

} // namespace korv
