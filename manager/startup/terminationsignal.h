#pragma once

// SIGINT and SIGTERM as a Qt signal on the main thread (a self-pipe read by a
// socket notifier); SIGPIPE is ignored. One instance per process.

#include <QObject>

class QSocketNotifier;

namespace korv
{

class TTerminationSignal : public QObject
{
    Q_OBJECT
public:
    explicit TTerminationSignal(QObject* parent = nullptr);
    ~TTerminationSignal() override;

    // True once a signal arrived, before received() runs: long work on the
    // main thread (creating the ports) asks it to end early.
    static bool pending();

signals:
    void received();

private:
    void onReadable();

    QSocketNotifier* m_notifier = nullptr;
};

} // namespace korv
