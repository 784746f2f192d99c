#pragma once

// Folds repeated identical lines of a port for headless and service output: a
// line equal to the port's previous one is counted instead of written, and
// the count is written once a second as "<line> (repeated N times)". A
// different line of the port writes the pending count first, so the order of
// what happened is kept. The timer runs only while counts are pending. Main
// thread only.

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

namespace korv
{

class TRepeatFolder : public QObject
{
    Q_OBJECT
public:
    using TSink = std::function<void(const QString& port, const QString& text)>;

    explicit TRepeatFolder(TSink sink, int periodMs = 1000, QObject* parent = nullptr);

    // A line of a port (an empty port name is never folded).
    void line(const QString& port, const QString& text);
    // Writes every pending count (before the program's last lines).
    void flushAll();

private:
    struct TPortState {
        QString last;
        qint64 pending = 0;
    };
    void flush(const QString& port, TPortState& state);
    void tick();

    TSink m_sink;
    QHash<QString, TPortState> m_ports;
    QTimer m_timer;
};

} // namespace korv
