/*
 * Sends a close request to a running redirector over a Unix stream socket named after the
 * redirector's window title, in the per-user runtime folder. The request is three 32-bit words
 * serialized little-endian and sent in one call. The connection is closed right away, without
 * reading any reply.
 */
#include "terminator/terminator.h"

#include <QDir>
#include <QFile>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace korv
{

QString TerminatorBanner()
{
    return QStringLiteral("This is command line tool version 1.1 for terminate Brantel_VSP, "
                          "(c) Brantel, free to use with Brantel device servers\r\n"
                          "Usage: Brantel_VSP_exit.exe\r\n");
}

QString TerminatorRuntimeDirectory()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A relative XDG_RUNTIME_DIR is ignored and falls back to the /tmp folder.
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        return runtime;
    // For example, uid 1000 gives "/tmp/korv-1000".
    return QStringLiteral("/tmp/korv-%1").arg(::getuid());
}

bool PostCloseRequest(const QString& directory, const QString& title, quint32 message,
                      quint32 wParam, quint32 lParam)
{
    const QByteArray path = QFile::encodeName(directory + QLatin1Char('/') + title);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, which the zero-initialised address supplies
    // after the memcpy, so a path filling the whole field is refused.
    if (path.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool sent = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        unsigned char raw[12];
        const quint32 words[3] = {message, wParam, lParam};
        // Lowest byte first: message 0x01020304 becomes bytes 04 03 02 01 in raw[0..3], followed
        // by wParam and lParam.
        for (int w = 0; w < 3; ++w)
            for (int b = 0; b < 4; ++b)
                raw[w * 4 + b] = static_cast<unsigned char>(words[w] >> (8 * b));
        // MSG_NOSIGNAL turns a closed peer into a send error instead of SIGPIPE; a short send also
        // counts as not sent.
        sent = ::send(fd, raw, sizeof raw, MSG_NOSIGNAL) == ssize_t(sizeof raw);
    }
    ::close(fd);
    return sent;
}

} // namespace korv
