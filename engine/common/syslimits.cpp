/*
 * Turns errno values from failed calls into texts naming the system limit that was hit, with its
 * current value read from /proc or getrlimit. It also checks whether enough descriptors remain
 * under the open-file limit. limitOfErrno picks the limit, limitText formats its language text,
 * and errnoText chains the two, falling back to strerror.
 */
#include "engine/common/syslimits.h"

#include "engine/common/fmtmsg.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace korv
{

namespace
{

QString procValue(const char* path)
{
    QFile file(QString::fromLatin1(path));
    // An unreadable file gives "?" as the value, so the limit text is still produced.
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll().trimmed());
}

QString rlimitValue(int resource)
{
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0)
        return QStringLiteral("?");
    if (limit.rlim_cur == RLIM_INFINITY)
        return QStringLiteral("unlimited");
    return QString::number(qulonglong(limit.rlim_cur));
}

} // namespace

TSysLimit limitOfErrno(int err, bool pty)
{
    switch (err) {
    case EMFILE:
        return TSysLimit::files;
    case ENFILE:
        return TSysLimit::systemFiles;
    case ENOSPC:
    // These errors only mean the pty limit for posix_openpt. errnoText never passes pty, so for it
    // they yield the plain system error text.
    case EAGAIN:
        return pty ? TSysLimit::ptys : TSysLimit::none;
    default:
        return TSysLimit::none;
    }
}

QString limitText(TSysLimit limit)
{
    switch (limit) {
    case TSysLimit::ptys:
        return FormatMsg(QStringLiteral("fmt_limit_ptys"), {procValue("/proc/sys/kernel/pty/max")});
    case TSysLimit::files:
        return FormatMsg(QStringLiteral("fmt_limit_files"), {rlimitValue(RLIMIT_NOFILE)});
    case TSysLimit::systemFiles:
        return FormatMsg(QStringLiteral("fmt_limit_sysfiles"),
                         {procValue("/proc/sys/fs/file-max")});
    case TSysLimit::threads:
        return FormatMsg(QStringLiteral("fmt_limit_threads"), {rlimitValue(RLIMIT_NPROC)});
    case TSysLimit::none:
        break;
    }
    return QString();
}

QString errnoText(int err)
{
    const TSysLimit limit = limitOfErrno(err);
    if (limit != TSysLimit::none)
        return limitText(limit);
    return QString::fromLocal8Bit(std::strerror(err));
}

bool descriptorsLeft(int need)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return true;
    // open returns the lowest free descriptor. With 100 free, need 6 and a limit of 1024, 100 + 6
    // + 32 = 138 fits. A failure other than a descriptor limit is not taken as running out.
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowest < 0)
        return errno != EMFILE && errno != ENFILE;
    ::close(lowest);
    return rlim_t(lowest) + rlim_t(need) + rlim_t(kDescriptorReserve) <= limit.rlim_cur;
}

} // namespace korv
