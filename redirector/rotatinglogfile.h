#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <mutex>

namespace korv
{

// The fixed date-time text of every log line (files and log window alike).
QString logTimestamp(const QDateTime& at = QDateTime::currentDateTime());

// A log file that is opened for each write and closed again, so nothing stays
// open between lines. Once a write leaves it at rotateLimit bytes or more, it
// is renamed to "<base>_YYMMDD_HHNNSS.log" and the next write starts a new
// file. A file that cannot be opened loses the data silently; a failed rename
// leaves the file growing. All operations are safe from several threads.
class TRotatingLogFile
{
public:
    static constexpr qint64 kDefaultRotateLimit = 5000000;

    TRotatingLogFile(const QString& fileName, qint64 rotateLimit);

    const QString& fileName() const { return m_fileName; }

    // Appends data in one piece; false when the file could not be opened or
    // written.
    bool append(const QByteArray& data);

    // The text after the last `lines` CR LF lines (up to, not including, the
    // file's last byte) and the whole file size; 0 and empty when the file
    // cannot be read.
    qint64 readTail(int lines, QByteArray& tail) const;

    // fileName with its extension replaced by "_YYMMDD_HHNNSS.log".
    static QString rotatedName(const QString& fileName, const QDateTime& at);
    // path with its extension replaced by suffix (suffix includes the dot).
    static QString replaceExtension(const QString& path, const QString& suffix);

private:
    const QString m_fileName;
    const qint64 m_rotateLimit;
    mutable std::mutex m_mutex;
};

} // namespace korv
