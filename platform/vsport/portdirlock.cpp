/*
 * Gives the port directory to one process at a time through an exclusive flock on a dot file
 * inside it. The holder writes its pid into that file so a refused process can name it. g_heldHere
 * counts the locks held by objects in this process, so heldElsewhere can answer without probing
 * its own lock.
 */
#include "platform/vsport/portdirlock.h"

#include "platform/vsport/portdir.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korv
{

namespace
{

std::atomic<int> g_heldHere{0};

QByteArray lockPath()
{
    return QFile::encodeName(portDirectory() + QStringLiteral("/.korvp.lock"));
}

pid_t readHolder(int fd)
{
    char buffer[32] = {};
    // Reads at most 31 bytes from offset 0 and parses them as a decimal pid. An empty file yields
    // 0, which the busy message shows as "?".
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (n <= 0)
        return 0;
    return pid_t(std::strtol(buffer, nullptr, 10));
}

} // namespace

TPortDirLock::~TPortDirLock()
{
    if (m_fd < 0)
        return;
    // Emptied before it is unlocked: a reader never sees our pid as a holder.
    [[maybe_unused]] int r = ::ftruncate(m_fd, 0);
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    --g_heldHere;
}

bool TPortDirLock::acquire()
{
    if (m_fd >= 0)
        return true;
    m_holder = 0;
    const QString dir = portDirectory();
    if (!QDir().mkpath(dir)) {
        m_error = QStringLiteral("cannot create the port directory %1").arg(dir);
        return false;
    }
    // O_NOFOLLOW makes the open fail when the lock path is a symbolic link.
    const int fd = ::open(lockPath().constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        m_error = QStringLiteral("cannot open the lock of the port directory %1: %2")
                      .arg(dir, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // LOCK_NB turns a held lock into an immediate failure instead of a wait.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        m_holder = readHolder(fd);
        ::close(fd);
        m_error = err == EWOULDBLOCK
                      ? QStringLiteral("the port directory %1 is in use by korvp process %2")
                            .arg(dir, m_holder ? QString::number(m_holder) : QStringLiteral("?"))
                      : QStringLiteral("cannot lock the port directory %1: %2")
                            .arg(dir, QString::fromLocal8Bit(std::strerror(err)));
        return false;
    }
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) < 0) {
        // The lock still holds; only the holder's name is missing for others.
    }
    m_fd = fd;
    ++g_heldHere;
    return true;
}

bool TPortDirLock::heldHere()
{
    return g_heldHere.load() > 0;
}

bool TPortDirLock::heldElsewhere(pid_t* holder)
{
    // flock conflicts between separate opens even within one process, so the probe would report
    // our own lock as busy.
    if (heldHere())
        return false;
    const int fd = ::open(lockPath().constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    // A shared probe succeeds whenever no exclusive lock is held and is released again by close.
    const bool busy = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (busy && holder)
        *holder = readHolder(fd);
    ::close(fd);
    return busy;
}

} // namespace korv
