/*
 * Sends every log line to the window through a queued windowLine signal and, while enabled,
 * appends it to a rotating file with a level tag. The timestamp is taken once per line, so the
 * window and the file show the same time. The constructor and destructor bracket the file with
 * start and exit lines.
 */
#include "redirector/processinglogger.h"

#include <algorithm>

namespace korv
{

TProcessingLogger::TProcessingLogger(const QString& fileName, bool enabled, qint64 rotateLimit,
                                     QObject* parent)
    : QObject(parent), m_file(fileName, rotateLimit), m_enabled(enabled)
{
    if (enabled)
        Log(QStringLiteral("Program execute"), Info);
}

TProcessingLogger::~TProcessingLogger()
{
    // Written straight to the file, not through Log: no window line is queued from a logger being
    // destroyed.
    if (m_enabled)
        WriteLine(logTimestamp(), QStringLiteral("Program exit"), Info);
}

QString TProcessingLogger::defaultFileName(const QString& programPath)
{
    return TRotatingLogFile::replaceExtension(programPath, QStringLiteral(".log"));
}

QString TProcessingLogger::levelTag(int level)
{
    static const char* const tags[] = {"(II)", "(WW)", "(EE)"};
    // Example: level 5 clamps to 2 and gives "(EE)"; level -1 gives "(II)".
    return QLatin1String(tags[std::clamp(level, 0, 2)]);
}

void TProcessingLogger::Log(const QString& text, int level)
{
    const QString stamp = logTimestamp();
    // The window line has no level tag; only the file line gets one.
    const QString line = stamp + QStringLiteral(" : ") + text;
    // Queued even on the own thread: a window connected right after
    // construction still sees the first line, and order is kept across threads.
    QMetaObject::invokeMethod(
        this, [this, line] { emit windowLine(line); }, Qt::QueuedConnection);
    if (m_enabled)
        WriteLine(stamp, text, level);
}

void TProcessingLogger::WriteLine(const QString& stamp, const QString& text, int level)
{
    const QString line = levelTag(level) + QLatin1Char(' ') + stamp + QStringLiteral(" : ") + text +
                         QStringLiteral("\r\n");
    m_file.append(line.toUtf8());
}

qint64 TProcessingLogger::ReadTail(QString& text) const
{
    QByteArray tail;
    // The returned size is that of the whole file, not of the tail text.
    const qint64 size = m_file.readTail(kTailLines, tail);
    text = QString::fromUtf8(tail);
    return size;
}

} // namespace korv
