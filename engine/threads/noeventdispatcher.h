#pragma once

// The event dispatcher of the bridge workers: they block in poll() on their
// own descriptors and never run a Qt event loop, so their threads need none.
// Installed before a worker starts, it keeps Qt from making one per thread
// (a GLib context and an eventfd each: a descriptor per port, and a start
// that fails inside Qt when the descriptors run out).

#include <QAbstractEventDispatcher>

namespace korv
{

class TNoEventDispatcher : public QAbstractEventDispatcher
{
    Q_OBJECT
public:
    using QAbstractEventDispatcher::QAbstractEventDispatcher;

    bool processEvents(QEventLoop::ProcessEventsFlags) override { return false; }
    void registerSocketNotifier(QSocketNotifier*) override {}
    void unregisterSocketNotifier(QSocketNotifier*) override {}
    void registerTimer(int, qint64, Qt::TimerType, QObject*) override {}
    bool unregisterTimer(int) override { return false; }
    bool unregisterTimers(QObject*) override { return false; }
    QList<TimerInfo> registeredTimers(QObject*) const override { return {}; }
    int remainingTime(int) override { return -1; }
    void wakeUp() override {}
    void interrupt() override {}
};

} // namespace korv
