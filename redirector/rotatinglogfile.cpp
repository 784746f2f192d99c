#include "redirector/rotatinglogfile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace korv
{

QString logTimestamp(const QDateTime& at)
{
    return at.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

TRotatingLogFile::TRotatingLogFile(const QString& fileName, qint64 rotateLimit)
    : m_fileName(fileName), m_rotateLimit(rotateLimit)
{
}

QString TRotatingLogFile::replaceExtension(const QString& path, const QString& suffix)
{
    const QFileInfo info(path);
    const QString base =
        info.completeBaseName().isEmpty() ? info.fileName() : info.completeBaseName();
    const QString dir = info.path();
    const QString name = base + suffix;
    return dir == QLatin1String(".") && !path.startsWith(QLatin1String("./"))
               ? name
               : dir + QLatin1Char('/') + name;
}

QString TRotatingLogFile::rotatedName(const QString& fileName, const QDateTime& at)
{
    return replaceExtension(fileName,
                            at.toString(QStringLiteral("_yyMMdd_HHmmss")) + QStringLiteral(".log"));
}

bool TRotatingLogFile::append(const QByteArray& data)
{
    if (m_fileName.isEmpty())
        return false;
    std::lock_guard lock(m_mutex);
    QFile file(m_fileName);
    // Append mode creates a missing file and always writes at its end.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const bool written = file.write(data) == data.size();
    file.close();
    // The size is taken after closing so that it covers every flushed byte.
    if (QFileInfo(m_fileName).size() >= m_rotateLimit)
        QFile::rename(m_fileName, rotatedName(m_fileName, QDateTime::currentDateTime()));
    return written;
}

qint64 TRotatingLogFile::readTail(int lines, QByteArray& tail) const
{
    tail.clear();
    std::lock_guard lock(m_mutex);
    QFile file(m_fileName);
    if (m_fileName.isEmpty() || !file.open(QIODevice::ReadOnly))
        return 0;
    const qint64 size = file.size();
    if (size <= 0)
        return 0;

    // Walk back in blocks, counting CRs. The CR ending the last line does not
    // start a line of its own, so it is not counted.
    constexpr qint64 kBlock = 64 * 1024;
    const qint64 scanEnd = size - 1; // the last byte is never returned
    char last = 0;
    if (!file.seek(scanEnd) || !file.getChar(&last))
        return 0;
    const bool endsWithCrLf = last == '\n';
    qint64 start = 0;
    int crs = 0;
    qint64 pos = scanEnd;
    bool found = false;
    QByteArray block;
    while (pos > 0 && !found) {
        const qint64 from = std::max<qint64>(0, pos - kBlock);
        if (!file.seek(from))
            return 0;
        block = file.read(pos - from);
        if (block.size() != pos - from)
            return 0;
        for (qint64 i = block.size() - 1; i >= 0; --i) {
            if (block[i] != '\r')
                continue;
            const qint64 at = from + i;
            if (endsWithCrLf && at == size - 2)
                continue; // terminator of the last line
            if (++crs == lines) {
                start = at + 1;
                found = true;
                break;
            }
        }
        pos = from;
    }
    if (found) {
        char next = 0;
        if (file.seek(start) && file.getChar(&next) && next == '\n')
            ++start;
    }
    if (start >= scanEnd || !file.seek(start))
        return size;
    tail = file.read(scanEnd - start);
    return size;
}

} // namespace korv
