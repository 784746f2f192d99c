#pragma once

#include <QObject>

class QSocketNotifier;

namespace korv
{

// SIGTERM, SIGINT and SIGHUP as a Qt signal on the thread that created the
// object (a self-pipe read by a socket notifier), so that the program closes
// the normal way instead of dying with its port link left behind. One
// instance per process; the default actions are restored when it goes.
class TCloseSignal : public QObject
{
    Q_OBJECT
public:
    explicit TCloseSignal(QObject* parent = nullptr);
    ~TCloseSignal() override;

    // False when the pipe could not be made (the signals keep their
    // default actions).
    bool isActive() const { return m_notifier != nullptr; }
    // The last signal that arrived, 0 before any.
    int receivedSignal() const { return m_received; }

signals:
    // One of the signals arrived (several at once come as one).
    void received(int signalNumber);

private:
    void onReadable();

    QSocketNotifier* m_notifier = nullptr;
    int m_received = 0;
};

} // namespace korv
