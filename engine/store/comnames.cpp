/*
 * Lists the system's port names and finds free "COMn" names by comparing upper-cased names against
 * that list plus the caller's names. The system lookup is serialised by one mutex.
 */
#include "engine/store/comnames.h"

#include "platform/vsport/portdir.h"

#include <QSet>

#include <mutex>

namespace korv
{

namespace
{

std::mutex g_listMutex;

QSet<QString> upperSet(const QStringList& names)
{
    QSet<QString> set;
    for (const QString& n : names)
        set.insert(n.toUpper());
    return set;
}

} // namespace

QStringList existingComNames()
{
    std::lock_guard lock(g_listMutex);
    return existingPortNames();
}

bool isComNameUsed(const QString& name, const QStringList& alsoUsed)
{
    const QString upper = name.toUpper();
    return upperSet(existingComNames()).contains(upper) || upperSet(alsoUsed).contains(upper);
}

bool FindFreeComName(QString& name, const QStringList& alsoUsed)
{
    // The set is built once for all 2048 candidates; with "COM1" and "com2" used, the result is
    // "COM3".
    const QSet<QString> used = upperSet(existingComNames() + alsoUsed);
    for (int i = 1; i <= 2048; ++i) {
        const QString candidate = QStringLiteral("COM%1").arg(i);
        if (!used.contains(candidate)) {
            name = candidate;
            return true;
        }
    }
    return false;
}

} // namespace korv
