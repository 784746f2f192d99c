/*
 * Locates the folder for the port links, lists what is in it and checks that a name can become a
 * link there.
 */
#include "platform/vsport/portdir.h"

#include <QDir>

#include <unistd.h>

namespace korv
{

QString portDirectory()
{
    const QByteArray env = qgetenv("KORV_PORT_DIR");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    if (::geteuid() == 0)
        return QStringLiteral("/dev/korv");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return QString::fromLocal8Bit(runtime) + QStringLiteral("/korv");
    return QStringLiteral("/tmp/korv-%1").arg(::getuid());
}

QStringList existingPortNames()
{
    // Hidden entries are not requested, so the dot-named lock file kept in this folder is not
    // taken for a port; the list is sorted by name.
    return QDir(portDirectory())
        .entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

bool isValidPortName(const QString& name)
{
    if (name.isEmpty() || name == "." || name == ".." || name.toUtf8().size() > 255)
        return false;
    for (const QChar c : name) {
        if (c == '/' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

} // namespace korv
