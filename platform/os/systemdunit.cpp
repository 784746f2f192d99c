/*
 * Decides where the service unit lives and what it contains, and drives systemctl to register or
 * remove it. systemdScope picks system or user, which in turn selects the unit folder, the
 * WantedBy target and the --user argument of every systemctl call. serviceUnitText fills the
 * template with escaped words; installServiceUnit writes it atomically, then runs daemon-reload
 * and enable, removing the file again when either fails. uninstallServiceUnit runs the reverse
 * order, and removeStaleServiceLinks clears enablement links whose unit file has gone.
 */
#include "platform/os/systemdunit.h"

#include "platform/os/unittemplate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>

#include <unistd.h>

namespace korv
{

namespace
{

QString unitFileName()
{
    return QString::fromLatin1(kServiceName) + QStringLiteral(".service");
}

bool hasControl(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

// A double-quoted word of a unit line: '\' and '"' escaped, '%' (specifiers)
// doubled, and '$' doubled where the line expands variables (ExecStart).
QString unitWord(const QString& word, bool dollar)
{
    // For example, 50%$x becomes "50%%$$x" in ExecStart and "50%%$x" in an Environment line, while
    // C:\a becomes "C:\\a".
    QString out = QStringLiteral("\"");
    for (const QChar c : word) {
        if (c == u'\\' || c == u'"')
            out += u'\\';
        else if (c == u'%')
            out += u'%';
        else if (dollar && c == u'$')
            out += u'$';
        out += c;
    }
    return out + u'"';
}

bool writable(const QString& path)
{
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

} // namespace

TSystemdScope systemdScope()
{
    // The value is trimmed and lower-cased, so " User " selects the user scope. Any other value
    // falls back to the effective uid, with root meaning system.
    const QString scope = qEnvironmentVariable("KORV_SYSTEMD_SCOPE").trimmed().toLower();
    if (scope == u"user")
        return TSystemdScope::user;
    if (scope == u"system")
        return TSystemdScope::system;
    return ::geteuid() == 0 ? TSystemdScope::system : TSystemdScope::user;
}

QString systemdUnitDir()
{
    const QString dir = qEnvironmentVariable("KORV_SYSTEMD_DIR");
    // An override is made absolute and normalised, so a relative value depends on the current
    // folder at the moment of the call.
    if (!dir.isEmpty())
        return QDir::cleanPath(QDir(dir).absolutePath());
    if (systemdScope() == TSystemdScope::system)
        return QStringLiteral("/etc/systemd/system");
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored like an unset one, falling back to $HOME/.config.
    if (config.isEmpty() || QDir::isRelativePath(config)) {
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty())
            return {};
        config = QDir(home).filePath(QStringLiteral(".config"));
    }
    return QDir::cleanPath(config + QStringLiteral("/systemd/user"));
}

QString serviceUnitPath()
{
    const QString dir = systemdUnitDir();
    return dir.isEmpty() ? QString() : dir + u'/' + unitFileName();
}

QString serviceUnitText(const QString& program, const TUnitEnv& env, TSystemdScope scope,
                        QString* error)
{
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return QString();
    };
    // ExecStart needs an absolute program path; relative paths and paths with control characters
    // are refused before anything is written.
    if (program.isEmpty() || QDir::isRelativePath(program) || hasControl(program))
        return fail(
            QStringLiteral("the program path \"%1\" cannot be used in a unit").arg(program));
    QString environment;
    for (const auto& [name, value] : env) {
        // An empty name or one with '=' cannot form NAME=value, and control characters would break
        // the single-line setting.
        if (name.isEmpty() || name.contains(u'=') || hasControl(name) || hasControl(value))
            return fail(
                QStringLiteral("the environment value %1 cannot be used in a unit").arg(name));
        // Environment lines do not expand $, so only ExecStart doubles it.
        environment +=
            QStringLiteral("Environment=") + unitWord(name + u'=' + value, false) + u'\n';
    }
    QString text = QString::fromUtf8(kServiceUnitTemplate);
    text.replace(QStringLiteral("@EXEC_START@"),
                 unitWord(program, true) + QStringLiteral(" --service"));
    text.replace(QStringLiteral("@ENVIRONMENT@"), environment);
    text.replace(QStringLiteral("@WANTED_BY@"), scope == TSystemdScope::system
                                                    ? QStringLiteral("multi-user.target")
                                                    : QStringLiteral("default.target"));
    return text;
}

bool serviceUnitInstalled()
{
    const QString path = serviceUnitPath();
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    // Removing the file needs write access to the folder as well as the file, so both are checked.
    return writable(path) && writable(QFileInfo(path).absolutePath());
}

QString systemctlProgram()
{
    const QString program = qEnvironmentVariable("KORV_SYSTEMCTL");
    return program.isEmpty() ? QStringLiteral("systemctl") : program;
}

QStringList systemctlArgs(const QStringList& args)
{
    QStringList all;
    if (systemdScope() == TSystemdScope::user)
        all << QStringLiteral("--user");
    return all + args;
}

bool runSystemctl(const QStringList& args, QString* error, int timeoutMs)
{
    const QString program = systemctlProgram();
    const QStringList all = systemctlArgs(args);
    const QString shown = QStringLiteral("systemctl ") + all.join(u' ');
    QProcess process;
    // Both output channels are merged so the error can quote whatever systemctl printed. Stdin is
    // the null device, so it never waits for input.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, all);
    if (!process.waitForStarted(timeoutMs)) {
        if (error)
            *error = QStringLiteral("%1: %2 could not be started (%3)")
                         .arg(shown, program, process.errorString());
        return false;
    }
    // On a timeout the process is killed and given two more seconds to exit. The message shows the
    // limit in whole seconds, so 30000 ms appears as 30 s.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(2000);
        if (error)
            *error = QStringLiteral("%1: no answer within %2 s").arg(shown).arg(timeoutMs / 1000);
        return false;
    }
    // Only a normal exit with code 0 counts; a crash gives the "crashed" message.
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    if (error) {
        const QString output = QString::fromLocal8Bit(process.readAll()).trimmed();
        *error = process.exitStatus() == QProcess::NormalExit
                     ? QStringLiteral("%1 failed (exit code %2)").arg(shown).arg(process.exitCode())
                     : QStringLiteral("%1 crashed").arg(shown);
        if (!output.isEmpty())
            *error += QStringLiteral(": ") + output;
    }
    return false;
}

bool installServiceUnit(const QString& program, const TUnitEnv& env, QString* error)
{
    const QString path = serviceUnitPath();
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("no folder for the unit file (HOME is not set)");
        return false;
    }
    // An existing file is never overwritten, even one this call could rewrite.
    if (QFileInfo::exists(path)) {
        if (error)
            *error = QStringLiteral("the service is already installed (%1)").arg(path);
        return false;
    }
    const QString text = serviceUnitText(program, env, systemdScope(), error);
    if (text.isEmpty())
        return false;
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        if (error)
            *error = QStringLiteral("the folder %1 cannot be created")
                         .arg(QFileInfo(path).absolutePath());
        return false;
    }
    QSaveFile file(path);
    // Without the direct-write fallback, a folder where no temporary file can be made fails the
    // call instead of having the unit written in place.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        if (error)
            *error = QStringLiteral("%1 cannot be written: %2").arg(path, file.errorString());
        return false;
    }
    // The mode becomes 0644: owner read-write, everyone else read-only.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ReadGroup | QFileDevice::ReadOther);
    const QString unit = unitFileName();
    if (runSystemctl({QStringLiteral("daemon-reload")}, error) &&
        runSystemctl({QStringLiteral("enable"), unit}, error))
        return true;
    // Leave nothing half-installed: the unit goes again.
    QFile::remove(path);
    // The error from the failed step stays in error; this reload's own outcome is not reported.
    runSystemctl({QStringLiteral("daemon-reload")});
    return false;
}

bool uninstallServiceUnit(QString* error)
{
    const QString path = serviceUnitPath();
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        if (error)
            *error = QStringLiteral("the service is not installed (%1 does not exist)")
                         .arg(path.isEmpty() ? unitFileName() : path);
        return false;
    }
    if (!serviceUnitInstalled()) {
        if (error)
            *error = QStringLiteral("%1 cannot be changed by this user").arg(path);
        return false;
    }
    // disable runs while the unit file still exists so systemctl can find its enablement links; on
    // failure nothing is removed.
    if (!runSystemctl({QStringLiteral("disable"), unitFileName()}, error))
        return false;
    QFile file(path);
    if (!file.remove()) {
        if (error)
            *error = QStringLiteral("%1 cannot be removed: %2").arg(path, file.errorString());
        return false;
    }
    return runSystemctl({QStringLiteral("daemon-reload")}, error);
}

bool removeStaleServiceLinks()
{
    const QString dir = systemdUnitDir();
    // This runs only when the unit file itself is gone; otherwise the links are live.
    if (dir.isEmpty() || QFileInfo::exists(serviceUnitPath()))
        return false;
    bool removed = false;
    const QFileInfoList wants =
        QDir(dir).entryInfoList({QStringLiteral("*.wants")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo& folder : wants) {
        const QString link = folder.absoluteFilePath() + u'/' + unitFileName();
        const QFileInfo info(link);
        // A link to a unit file that is gone (exists() follows the link).
        if (info.isSymLink() && !info.exists() && writable(folder.absoluteFilePath()) &&
            QFile::remove(link))
            removed = true;
    }
    // Reload only when something changed, so systemd forgets the removed links.
    if (removed)
        runSystemctl({QStringLiteral("daemon-reload")});
    return removed;
}

} // namespace korv
