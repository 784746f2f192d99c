#pragma once

// The service manager's surroundings for a test process: a temporary program
// folder, unit folder and port folder, and a recording systemctl (calls() has
// one line per call; $SYSTEMCTL_FAIL names a verb it refuses with exit code 1).
// Set in this process's environment, so korvp started from here sees them too.

#include "tests/common/testutil.h"

#include <QFile>

namespace korvtest
{

class ServiceCtlEnv
{
public:
    ServiceCtlEnv() : m_home(makeTempDir()), m_units(makeTempDir()), m_tools(makeTempDir())
    {
        writeFile(m_home + "/KORV.INI", "[GlobalSet]\nGlobal_Language=English.ini\n"
                                        "RunMode=Client\nendevscan=0\nAutoStartWithWindows=0\n");
        const QString script = m_tools + "/systemctl";
        writeFile(script,
                  "#!/bin/sh\necho \"$*\" >> '" + QFile::encodeName(calls_path()) +
                      "'\nfor a in \"$@\"; do\n"
                      "  if [ -n \"$SYSTEMCTL_FAIL\" ] && [ \"$a\" = \"$SYSTEMCTL_FAIL\" ]; then\n"
                      "    echo \"Failed to $a KORVService.service: Access denied\" >&2; exit 1\n"
                      "  fi\ndone\n");
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qunsetenv("DISPLAY");
        qunsetenv("WAYLAND_DISPLAY");
        qunsetenv("SYSTEMCTL_FAIL");
        qunsetenv("KORV_SYSTEMD_SCOPE");
        qputenv("KORV_HOME", QFile::encodeName(m_home));
        qputenv("KORV_PORT_DIR", QFile::encodeName(makeTempDir()));
        qputenv("KORV_AUTOSTART_DIR", QFile::encodeName(m_home + "/autostart"));
        qputenv("KORV_SYSTEMD_DIR", QFile::encodeName(m_units));
        qputenv("KORV_SYSTEMCTL", QFile::encodeName(script));
    }
    QString unitPath() const { return m_units + "/KORVService.service"; }
    QString calls_path() const { return m_tools + "/calls"; }
    QByteArray calls() const { return readFile(calls_path()); }

private:
    QString m_home;
    QString m_units;
    QString m_tools;
};

} // namespace korvtest
