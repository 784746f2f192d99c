#pragma once

#include "redirector/rotatinglogfile.h"

#include <QObject>
#include <QString>

#include <atomic>

namespace korv
{

// The redirector's processing log: every line goes to the log window (signal
// windowLine) and, while enabled, to the log file as
// "(II)|(WW)|(EE) <date-time> : <text>" CR LF.
//
// Threads: Log and ReadTail may be called from any thread; file lines never
// interleave. windowLine is always emitted on the logger's own thread, through
// its event loop, in the order the lines were logged.
class TProcessingLogger : public QObject
{
    Q_OBJECT
public:
    enum Level { Info = 0, Warning = 1, Error = 2 };
    static constexpr int kTailLines = 200;

    // When enabled, logs "Program execute". An empty file name writes no file.
    TProcessingLogger(const QString& fileName, bool enabled,
                      qint64 rotateLimit = TRotatingLogFile::kDefaultRotateLimit,
                      QObject* parent = nullptr);
    // When enabled, writes "Program exit" to the file.
    ~TProcessingLogger() override;

    // The program file's name with its extension replaced by ".log".
    static QString defaultFileName(const QString& programPath);

    // level 0, 1, 2 (values outside are clamped to that range).
    void Log(const QString& text, int level);
    // The size of the log file in bytes and, in text, its last 200 lines.
    qint64 ReadTail(QString& text) const;

    void setEnabled(bool on) { m_enabled = on; }
    bool isEnabled() const { return m_enabled; }
    QString fileName() const { return m_file.fileName(); }

    static QString levelTag(int level);

signals:
    // "<date-time> : <text>", for the log window.
    void windowLine(const QString& line);

private:
    void WriteLine(const QString& stamp, const QString& text, int level);

    TRotatingLogFile m_file;
    std::atomic<bool> m_enabled;
};

} // namespace korv
