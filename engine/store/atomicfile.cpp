/*
 * Writes a file through a temporary file and a rename. The path is first resolved through its
 * symbolic links to the real target, and a hidden, uniquely named file is created exclusively
 * beside it. That file gets the old file's owner and mode, is filled, fsynced and closed, and is
 * then renamed over the target. The folder is synced last so the rename itself reaches the disk.
 * Every failure after the temporary file exists closes and unlinks it before reporting, so the
 * target changes only through the final rename.
 */
#include "engine/store/atomicfile.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korv
{

namespace
{

// The caller passes errno in err because later calls could overwrite errno before the text is
// built.
QString errnoText(const char* what, const QString& path, int err)
{
    return QStringLiteral("%1 %2: %3")
        .arg(QString::fromLatin1(what), path, QString::fromLocal8Bit(std::strerror(err)));
}

// Follows symbolic links (at most 40, as the kernel does) to the file that
// is really replaced.
QString resolveLinks(const QString& path)
{
    QString current = QFileInfo(path).absoluteFilePath();
    for (int i = 0; i < 40; ++i) {
        const QFileInfo info(current);
        if (!info.isSymLink())
            return current;
        current = info.symLinkTarget();
        if (current.isEmpty())
            break;
    }
    // An empty link target ends the walk and falls back to the given path made absolute. After 40
    // steps, as in a link loop, the last path reached is returned as it is.
    return current.isEmpty() ? QFileInfo(path).absoluteFilePath() : current;
}

bool writeAll(int fd, const QByteArray& data, int& err)
{
    const char* p = data.constData();
    qsizetype left = data.size();
    // write() may store fewer bytes than asked, so it repeats from where it stopped. EINTR
    // retries; any other error stops with errno kept in err.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

void syncFolder(const QByteArray& folder)
{
    // Failure to open or sync the folder is ignored: the data is already flushed and the rename
    // done.
    const int dfd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

} // namespace

bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (path.isEmpty())
        return fail(QStringLiteral("no file name"));

    const QString target = resolveLinks(path);
    const QFileInfo targetInfo(target);
    const QByteArray targetName = target.toLocal8Bit();
    const QByteArray folder = targetInfo.absolutePath().toLocal8Bit();

    struct stat old {
    };
    const bool existed = ::stat(targetName.constData(), &old) == 0;
    if (existed && !S_ISREG(old.st_mode))
        return fail(QStringLiteral("%1 is not a regular file").arg(target));

    // A fresh name beside the target; the kernel applies the umask to the
    // mode of a new file, an existing file's mode is copied below.
    QByteArray tmpName;
    int fd = -1;
    // A random hex suffix is tried up to 100 times. O_EXCL makes open fail rather than reuse an
    // existing name; only EEXIST tries again, and any other error ends at once. Mode 0600 for a
    // replacement keeps it private until fchmod copies the old mode.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmpName = folder + "/." + targetInfo.fileName().toLocal8Bit() + ".tmp" +
                  QByteArray::number(QRandomGenerator::global()->generate(), 16);
        fd = ::open(tmpName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    existed ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST)
            return fail(
                errnoText("cannot create a temporary file in", targetInfo.absolutePath(), errno));
    }
    // Reached only when all 100 names were taken, so the error is reported as EEXIST.
    if (fd < 0)
        return fail(
            errnoText("cannot create a temporary file in", targetInfo.absolutePath(), EEXIST));

    auto abandon = [&](const char* what, int err) {
        ::close(fd);
        ::unlink(tmpName.constData());
        return fail(errnoText(what, target, err));
    };

    if (existed) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Only a privileged process may give a file away; keeping the
            // writer as owner is the best an ordinary user can do.
        }
        // Only permission bits, including setuid, setgid and sticky, are copied. An fchown failure
        // is tolerated, but an fchmod failure abandons the write.
        if (::fchmod(fd, old.st_mode & 07777) != 0)
            return abandon("cannot set the mode of the new", errno);
    }
    int err = 0;
    if (!writeAll(fd, data, err))
        return abandon("cannot write", err);
    if (::fsync(fd) != 0)
        return abandon("cannot flush", errno);
    // close() can report a delayed write error, so it is checked. The descriptor is gone either
    // way, so abandon, which closes again, is not used here.
    if (::close(fd) != 0) {
        err = errno;
        ::unlink(tmpName.constData());
        return fail(errnoText("cannot write", target, err));
    }
    // The rename happens within one folder, so the target is swapped in one step and readers see
    // either the old or the new content.
    if (::rename(tmpName.constData(), targetName.constData()) != 0) {
        err = errno;
        ::unlink(tmpName.constData());
        return fail(errnoText("cannot replace", target, err));
    }
    syncFolder(folder);
    return true;
}

} // namespace korv
