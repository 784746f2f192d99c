/*
 * Chooses where the program keeps its log files and its runtime marker, checks for a usable IPv4
 * network, and keeps a single-instance marker through an exclusive, non-blocking flock. When the
 * usual location is not usable, the folders fall back to XDG locations under the home or /tmp.
 */
#include "redirector/programfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkInterface>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korv
{

QString ProgramFilesFolder(const QString& programPath)
{
    const QFileInfo program(programPath);
    const QString beside = program.absolutePath();
    // access checks write permission for the real user on the executable's folder.
    if (::access(QFile::encodeName(beside).constData(), W_OK) == 0)
        return beside;
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative value is treated as unset.
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    const QString folder = state + QLatin1Char('/') + program.completeBaseName();
    QDir().mkpath(folder);
    return folder;
}

QString ProcessingLogPath(const QString& programPath)
{
    return ProgramFilesFolder(programPath) + QLatin1Char('/') +
           QFileInfo(programPath).completeBaseName() + QStringLiteral(".log");
}

QString DataLogPath(const QString& programPath)
{
    return ProgramFilesFolder(programPath) + QLatin1Char('/') +
           QFileInfo(programPath).completeBaseName() + QStringLiteral("_data.log");
}

QString RuntimeDirectory()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        return runtime;
    // Example: uid 1000 gives /tmp/korv-1000; when the folder already exists, mkdir fails and that
    // folder is used as it is.
    const QString folder = QStringLiteral("/tmp/korv-%1").arg(::getuid());
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    return folder;
}

bool HasIpv4Network()
{
    for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
        const auto flags = nic.flags();
        // Interfaces that are down or loopback are skipped; one non-loopback IPv4 address on any
        // remaining interface is enough.
        if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : nic.addressEntries())
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol && !entry.ip().isLoopback())
                return true;
    }
    return false;
}

TSingleInstance::TSingleInstance(const QString& directory)
{
    const QByteArray path = QFile::encodeName(directory + QLatin1Char('/') + QLatin1String(kName));
    // O_CLOEXEC keeps the descriptor, and with it the lock, out of programs this process executes.
    m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0)
        return; // no marker possible: behave as the first instance
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        // Only EWOULDBLOCK counts as another holder; any other flock failure also drops the
        // descriptor but reports no earlier instance.
        m_existed = errno == EWOULDBLOCK;
        ::close(m_fd);
        m_fd = -1;
    }
}

TSingleInstance::~TSingleInstance()
{
    // Closing the descriptor releases the flock for the next instance.
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace korv
