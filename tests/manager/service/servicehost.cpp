/*
 * Gives the service tests a korvp environment in temporary folders: the constructor makes home,
 * unit and port folders, writes a shell script that korvp reaches through KORV_SYSTEMCTL, and
 * writes a default KORV.INI. The script appends each call's arguments to a calls file and exits 1
 * when an argument equals $SYSTEMCTL_FAIL. run() reads m_env at each call, so a test may change
 * env() first; ini(), unit() and calls() then read back what korvp and the script left.
 */
#include "tests/manager/service/servicehost.h"

#include "tests/common/testutil.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace korvtest
{

ServiceHost::ServiceHost()
    : m_home(makeTempDir()), m_unitDir(makeTempDir() + "/units"), m_ports(makeTempDir())
{
    const QString tools = makeTempDir();
    m_calls = tools + "/calls";
    const QString script = tools + "/systemctl";
    // The call is logged before the failure check, so a refused verb still shows in calls().
    writeFile(script,
              "#!/bin/sh\n"
              "echo \"$*\" >> '" +
                  QFile::encodeName(m_calls) +
                  "'\n"
                  "for a in \"$@\"; do\n"
                  "  if [ -n \"$SYSTEMCTL_FAIL\" ] && [ \"$a\" = \"$SYSTEMCTL_FAIL\" ]; then\n"
                  "    echo \"Failed to $a unit: Access denied\" >&2; exit 1\n"
                  "  fi\n"
                  "done\n");
    // Without the owner execute bit korvp could not run the script.
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_env = QProcessEnvironment::systemEnvironment();
    // NOTIFY_SOCKET is dropped so korvp has no notification socket unless a test adds one;
    // KORV_SYSTEMD_SCOPE is dropped so the default scope applies.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "NOTIFY_SOCKET", "KORV_SYSTEMD_SCOPE"})
        m_env.remove(name);
    m_env.insert("KORV_HOME", m_home);
    m_env.insert("KORV_PORT_DIR", m_ports);
    m_env.insert("KORV_AUTOSTART_DIR", m_home + "/autostart");
    m_env.insert("KORV_SYSTEMD_DIR", m_unitDir);
    m_env.insert("KORV_SYSTEMCTL", script);
    writeIni("[GlobalSet]\nGlobal_Language=English.ini\nRunMode=Client\nendevscan=0\n"
             "AutoStartWithWindows=0\n");
}

void ServiceHost::writeIni(const QByteArray& text)
{
    writeFile(QDir(m_home).filePath("KORV.INI"), text);
}

QByteArray ServiceHost::ini() const
{
    return readFile(QDir(m_home).filePath("KORV.INI"));
}

QByteArray ServiceHost::unit() const
{
    return readFile(unitPath());
}

QByteArray ServiceHost::calls() const
{
    return readFile(m_calls);
}

RunResult ServiceHost::run(const QStringList& args)
{
    QProcess process;
    process.setProcessEnvironment(m_env);
    process.start(binPath("korvp"), args);
    RunResult result;
    // On a start slower than 5 s or a run over 30 s the child is killed and the result keeps
    // exitCode -1 and empty output.
    if (!process.waitForStarted(5000) || !process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "korvp " << args.join(' ').toStdString() << " did not end";
        return result;
    }
    // A crash or signal gives -1, not a stale exit code.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

} // namespace korvtest
