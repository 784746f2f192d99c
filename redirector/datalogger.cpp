/*
 * Appends time-stamped lines to a rotating log file. Log and the destructor share m_mutex, so the
 * one-time header and the first line stay adjacent.
 */
#include "redirector/datalogger.h"

namespace korv
{

TDataLogger::TDataLogger(const QString& fileName, bool enabled, qint64 rotateLimit)
    : m_file(fileName, rotateLimit), m_enabled(enabled)
{
}

TDataLogger::~TDataLogger()
{
    std::lock_guard lock(m_mutex);
    // The closing line end is added only if this run wrote at least one line while enabled.
    if (m_enabled && !m_firstLine)
        WriteRaw(QStringLiteral("\r\n"));
}

QString TDataLogger::defaultFileName(const QString& programPath)
{
    return TRotatingLogFile::replaceExtension(programPath, QStringLiteral("_data.log"));
}

void TDataLogger::Log(const QString& text)
{
    if (!m_enabled)
        return;
    // The stamp is taken before locking. The header written with the first line reuses the same
    // stamp.
    const QString stamp = logTimestamp();
    std::lock_guard lock(m_mutex);
    if (m_firstLine) {
        WriteRaw(QLatin1Char('[') + stamp + QStringLiteral("]\r\n"));
        m_firstLine = false;
    }
    WriteRaw(stamp + QStringLiteral(" : ") + text + QStringLiteral("\r\n"));
}

void TDataLogger::LogReceived(const QString& from, qint64 count)
{
    if (isEnabled())
        Log(QStringLiteral("Data recieved from %1 (%2 bytes)").arg(from).arg(count));
}

void TDataLogger::WriteRaw(const QString& text)
{
    // Text is stored as UTF-8.
    m_file.append(text.toUtf8());
}

} // namespace korv
