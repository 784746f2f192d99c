/*
 * Picks the folder for the settings file from a fixed order of candidates: an explicit override,
 * then the executable's own folder when writable, then a per-user config folder. The chosen folder
 * is created when needed. programDirectory gathers the environment into TProgramDirInputs, so
 * resolveProgramDirectory depends only on that struct and the file system. A per-user folder is
 * seeded with the first installed settings file found.
 */
#include "engine/store/programdir.h"

#include "engine/store/inifilefuncv2.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace korv
{

namespace
{

QString withSlash(const QString& dir)
{
    return dir.endsWith(u'/') ? dir : dir + u'/';
}

bool isSystemProgramFolder(const QString& dir)
{
    // cleanPath plus the appended slash makes "/usr" match but not "/usrlocal". For example,
    // "/usr//bin/.." cleans to "/usr" and becomes "/usr/".
    const QString clean = QDir::cleanPath(dir) + u'/';
    return clean.startsWith(u"/usr/") || clean.startsWith(u"/bin/") || clean.startsWith(u"/sbin/");
}

bool ensureFolder(const QString& dir)
{
    // mkpath also returns true when the folder already exists.
    return QDir().mkpath(dir);
}

void seedDefaults(const QString& dir, const QStringList& defaultDirs)
{
    const QString target = dir + QString::fromLatin1(kSettingsFileName);
    // An existing settings file is never overwritten.
    if (QFileInfo::exists(target))
        return;
    for (const QString& src : defaultDirs) {
        const QString file = QDir(src).filePath(QString::fromLatin1(kSettingsFileName));
        if (!QFileInfo(file).isFile())
            continue;
        if (QFile::copy(file, target)) {
            // Installed files are often read-only; the user's copy is edited.
            QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ReadGroup | QFileDevice::ReadOther);
        }
        // Stops at the first folder holding the file, even when the copy failed, so later folders
        // are not tried.
        return;
    }
}

} // namespace

QString resolveProgramDirectory(const TProgramDirInputs& in)
{
    if (!in.korvHome.isEmpty()) {
        const QString dir = QDir(in.korvHome).absolutePath();
        // With KORV_HOME set, no other candidate is tried. If that folder cannot be created, the
        // result is empty.
        return ensureFolder(dir) ? withSlash(dir) : QString();
    }
    if (!in.exeDir.isEmpty() && !isSystemProgramFolder(in.exeDir)) {
        const QByteArray native = QFile::encodeName(in.exeDir);
        // Both write and search rights are needed to create files inside the folder.
        if (::access(native.constData(), W_OK | X_OK) == 0)
            return withSlash(QDir(in.exeDir).absolutePath());
    }
    QString config = in.xdgConfigHome;
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules require, and
    // HOME/.config is used instead.
    if (config.isEmpty() || QDir::isRelativePath(config)) {
        if (in.home.isEmpty())
            return {};
        config = QDir(in.home).filePath(QStringLiteral(".config"));
    }
    const QString dir = withSlash(QDir(config).filePath(QStringLiteral("korv")));
    if (!ensureFolder(dir))
        return {};
    seedDefaults(dir, in.defaultDirs);
    return dir;
}

QString executableDirectory()
{
    // applicationDirPath needs an application object. Without one, the target of the running
    // binary's /proc link is used.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

QStringList installedDataDirectories()
{
    const QString exe = executableDirectory();
    return {exe, QDir::cleanPath(exe + QStringLiteral("/../share/korv")),
            QStringLiteral("/usr/share/korv")};
}

QString programDirectory()
{
    TProgramDirInputs in;
    in.korvHome = qEnvironmentVariable("KORV_HOME");
    in.exeDir = executableDirectory();
    in.xdgConfigHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    in.home = qEnvironmentVariable("HOME");
    in.defaultDirs = installedDataDirectories();
    return resolveProgramDirectory(in);
}

QString settingsFilePath()
{
    const QString dir = programDirectory();
    return dir.isEmpty() ? QString() : dir + QString::fromLatin1(kSettingsFileName);
}

} // namespace korv
