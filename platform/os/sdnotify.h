#pragma once

// Service manager notifications (sd_notify): no-ops unless the process was
// started by systemd with a notification socket ($NOTIFY_SOCKET).

#include <QString>

namespace korv
{

// The ports are up: "READY=1" and "STATUS=<status>".
void notifyServiceReady(const QString& status);
void notifyServiceStatus(const QString& status);
// The service is stopping: "STOPPING=1".
void notifyServiceStopping();

} // namespace korv
