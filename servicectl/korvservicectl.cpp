/*
 * Runs the service commands behind the window. It checks whether the unit is installed, launches
 * korvp detached for install and remove, and runs systemctl start or stop as one tracked child
 * process at a time. The outcome of each systemctl run is reported through commandFinished, from
 * the finished or errorOccurred handler, or at once when a command is already running.
 */
#include "servicectl/korvservicectl.h"

#include "engine/store/programdir.h"
#include "platform/os/systemdunit.h"

#include <QFileInfo>

namespace korv
{

TKORVServiceCtl::TKORVServiceCtl(QObject* parent) : QObject(parent) {}

TKORVServiceCtl::~TKORVServiceCtl()
{
    // Disconnecting first keeps the finished and error handlers from running during kill() while
    // the unique_ptr is being destroyed; the wait is bounded at 2 s.
    if (m_process) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(2000);
    }
}

bool TKORVServiceCtl::installed() const
{
    return serviceUnitInstalled();
}

QString TKORVServiceCtl::korvpPath() const
{
    // An empty folder falls back to this program's directory, giving "<exe dir>/korvp".
    return (m_folder.isEmpty() ? executableDirectory() : m_folder) + QStringLiteral("/korvp");
}

bool TKORVServiceCtl::startKorvp(const QString& arg)
{
    const QString program = korvpPath();
    // Detached start: nothing tracks korvp afterwards, and the result only says whether the launch
    // itself worked.
    return QProcess::startDetached(program, {arg}, QFileInfo(program).absolutePath());
}

void TKORVServiceCtl::startService()
{
    runSystemctl(QStringLiteral("start"));
}

void TKORVServiceCtl::stopService()
{
    runSystemctl(QStringLiteral("stop"));
}

void TKORVServiceCtl::runSystemctl(const QString& verb)
{
    // Only one systemctl child may exist; a second request is answered synchronously with a
    // failure and leaves the running one untouched.
    if (m_process) {
        emit commandFinished(verb, false, QStringLiteral("another systemctl command is running"));
        return;
    }
    const QStringList args = systemctlArgs({verb, QString::fromLatin1(kServiceName)});
    // Text used in error messages, for example "systemctl start KORVService" when systemctlArgs
    // adds nothing else.
    const QString shown = QStringLiteral("systemctl ") + args.join(u' ');
    m_process = std::make_unique<QProcess>();
    // Merged channels let the finished handler read stdout and stderr together in one readAll for
    // the error text.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // With stdin on the null device, any read by systemctl sees end of file instead of waiting for
    // input.
    m_process->setStandardInputFile(QProcess::nullDevice());
    connect(m_process.get(), &QProcess::finished, this,
            [this, verb, shown](int code, QProcess::ExitStatus status) {
                const QString output = QString::fromLocal8Bit(m_process->readAll()).trimmed();
                // release() clears m_process at once, so busy() is false and a new command can
                // start from a commandFinished handler, while deleteLater postpones deleting the
                // QProcess until its own signal has returned.
                m_process.release()->deleteLater();
                if (status == QProcess::NormalExit && code == 0) {
                    emit commandFinished(verb, true, {});
                    return;
                }
                // For example, exit code 5 with output "x" gives "systemctl start KORVService
                // failed (exit code 5): x".
                QString error =
                    status == QProcess::NormalExit
                        ? QStringLiteral("%1 failed (exit code %2)").arg(shown).arg(code)
                        : QStringLiteral("%1 crashed").arg(shown);
                if (!output.isEmpty())
                    error += QStringLiteral(": ") + output;
                emit commandFinished(verb, false, error);
            });
    connect(m_process.get(), &QProcess::errorOccurred, this,
            [this, verb, shown](QProcess::ProcessError e) {
                // Other errors arise after a successful start and are followed by finished, which
                // reports them; only a failed start never gets finished.
                if (e != QProcess::FailedToStart)
                    return;
                const QString why = m_process->errorString();
                m_process.release()->deleteLater();
                emit commandFinished(verb, false,
                                     QStringLiteral("%1: %2 could not be started (%3)")
                                         .arg(shown, systemctlProgram(), why));
            });
    m_process->start(systemctlProgram(), args);
}

} // namespace korv
