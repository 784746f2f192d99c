/*
 * Handles the systemd side of korvp: it registers or removes the unit as the switches ask, runs
 * the headless port manager as a notify-type service, and makes the checks the desktop start
 * needs. Registration first runs the global start-up steps, because the unit records the program
 * directory they find. Errors go to standard error and syslog through logAndPrint, or are shown
 * through ShowError.
 */
#include "manager/service/servicepath.h"

#include "engine/common/fmtmsg.h"
#include "engine/common/showmsgc.h"
#include "engine/store/programdir.h"
#include "manager/headless/headlessrunner.h"
#include "manager/startup/startupsteps.h"
#include "platform/os/sdnotify.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <syslog.h>

namespace korv
{

namespace
{

const QString kDisplayName = QString::fromLatin1(kServiceName);

QString thisProgram()
{
    // The resolved path of the running binary goes into the unit; Qt's application path is used
    // when /proc gives nothing.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return exe.isEmpty() ? QCoreApplication::applicationFilePath() : exe;
}

void logAndPrint(int level, const QString& text)
{
    // The text is converted once so stderr and syslog get the same bytes, and it is passed as a %s
    // argument, never as the format.
    const QByteArray line = text.toUtf8();
    std::fprintf(stderr, "korvp: %s\n", line.constData());
    std::fflush(stderr);
    ::syslog(level, "%s", line.constData());
}

} // namespace

TUnitEnv serviceEnvironment(const QString& programDir)
{
    // KORV_HOME is always set; KORV_PORT_DIR is added only when this process has a non-empty one.
    TUnitEnv env{{QStringLiteral("KORV_HOME"), programDir}};
    const QString portDir = qEnvironmentVariable("KORV_PORT_DIR");
    if (!portDir.isEmpty())
        env.emplace_back(QStringLiteral("KORV_PORT_DIR"), portDir);
    return env;
}

int runServiceRegistration(TStartupSteps& steps, const TServiceSwitches& sw)
{
    // Without a program directory there is no settings file, so nothing can be registered.
    if (!steps.runGlobalSteps()) {
        logAndPrint(LOG_ERR, QStringLiteral("no program directory (set KORV_HOME)"));
        return 1;
    }
    if (!sw.install && !sw.uninstall) {
        // "\install" takes the service path, but only "-" and "/" register.
        logAndPrint(LOG_ERR, QStringLiteral("not started by the service manager; to register the "
                                            "service use -install or /install, to remove it "
                                            "-uninstall or /uninstall"));
        return 1;
    }
    QString error;
    if (sw.install) {
        // Install wins when both switches are given, because this branch returns before uninstall
        // is looked at.
        if (!installServiceUnit(thisProgram(), serviceEnvironment(steps.directory()), &error)) {
            ShowError(QStringLiteral("Service \"%1\" failed to install with error: \"%2\"")
                          .arg(kDisplayName, error));
            return 1;
        }
        if (!sw.silent)
            ShowInfo(QStringLiteral("Service installed successfully"));
        return 0;
    }
    if (!uninstallServiceUnit(&error)) {
        ShowError(QStringLiteral("Service \"%1\" failed to uninstall with error: \"%2\"")
                      .arg(kDisplayName, error));
        return 1;
    }
    if (!sw.silent)
        ShowInfo(QStringLiteral("Service uninstalled successfully"));
    return 0;
}

int runService()
{
    // Line buffering sends each line of the runner's output as soon as it ends, not when the
    // buffer fills.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    THeadlessRunner runner(stdout);
    runner.setServiceMode(true);
    // Readiness is sent once the ports run, with the port count and the run-mode token as status
    // text.
    runner.onRunning = [&runner](int ports) {
        notifyServiceReady(QStringLiteral("%1 port(s) running, run mode %2")
                               .arg(ports)
                               .arg(runner.runModeToken()));
    };
    runner.onStopping = [] { notifyServiceStopping(); };
    // The connection is queued, so a finished emitted before exec() still ends the loop once the
    // loop runs.
    QObject::connect(&runner, &THeadlessRunner::finished, QCoreApplication::instance(),
                     &QCoreApplication::quit, Qt::QueuedConnection);
    if (!runner.start())
        return 1;
    const int rc = QCoreApplication::exec();
    // The ports are stopped after the loop ends, whether it was ended by finished or by another
    // quit.
    runner.stop();
    return rc;
}

bool refuseStartWhileServiceInstalled()
{
    if (!serviceUnitInstalled())
        return false;
    logAndPrint(
        LOG_ERR,
        QStringLiteral("the service \"%1\" is installed (%2) and runs the virtual serial "
                       "ports, so this program does not start. Start or stop the service "
                       "with korvservicectrlp or \"%3\"; remove it with \"korvp -uninstall\".")
            .arg(kDisplayName, serviceUnitPath(),
                 (QStringList{QStringLiteral("systemctl")} +
                  systemctlArgs({QStringLiteral("start|stop"), kDisplayName}))
                     .join(u' ')));
    return true;
}

bool IsServiceInstalled()
{
    return serviceUnitInstalled();
}

void UninstallService()
{
    if (!serviceUnitInstalled())
        return;
    QString error;
    // A failure is only logged; this path shows no message.
    if (!uninstallServiceUnit(&error))
        ::syslog(LOG_WARNING, "korvp: removing the service failed: %s", qPrintable(error));
}

void removeStaleServiceRegistration()
{
    removeStaleServiceLinks();
}

} // namespace korv
