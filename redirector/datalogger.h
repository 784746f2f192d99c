#pragma once

#include "redirector/rotatinglogfile.h"

#include <QString>

#include <atomic>
#include <mutex>

namespace korv
{

// The redirector's data log. While enabled, the first line of a run is
// preceded by "[<date-time>]" CR LF; every line is "<date-time> : <text>" CR LF;
// when the run wrote at least one line, destruction adds one more CR LF.
// Safe to use from several threads.
class TDataLogger
{
public:
    TDataLogger(const QString& fileName, bool enabled,
                qint64 rotateLimit = TRotatingLogFile::kDefaultRotateLimit);
    ~TDataLogger();
    TDataLogger(const TDataLogger&) = delete;
    TDataLogger& operator=(const TDataLogger&) = delete;

    // The program file's name with its extension replaced by "_data.log".
    static QString defaultFileName(const QString& programPath);

    void Log(const QString& text);
    // While enabled: "Data recieved from <from> (<count> bytes)".
    void LogReceived(const QString& from, qint64 count);
    // Appends text as it is (no time stamp, no line end).
    void WriteRaw(const QString& text);

    void setEnabled(bool on) { m_enabled = on; }
    bool isEnabled() const { return m_enabled; }
    QString fileName() const { return m_file.fileName(); }

private:
    TRotatingLogFile m_file;
    std::atomic<bool> m_enabled;
    std::mutex m_mutex; // keeps the header and its line together
    bool m_firstLine = true;
};

} // namespace korv
