#pragma once

#include <QObject>

#include <initializer_list>

class QSocketNotifier;

namespace korv
{

// Signals as a Qt signal on the thread that made the object: the handler
// writes the signal's number to a self-pipe that a socket notifier reads.
// One instance per process; the default actions come back when it goes.
class TSignalPipe : public QObject
{
    Q_OBJECT
public:
    explicit TSignalPipe(std::initializer_list<int> numbers, QObject* parent = nullptr);
    ~TSignalPipe() override;

    // False when the pipe could not be made (the signals keep their
    // default actions).
    bool isActive() const { return m_notifier != nullptr; }
    // The last signal that arrived, 0 before any. Set by the handler, so it
    // is seen before received() runs: long work on the main thread asks it.
    static int receivedSignal();

signals:
    // One of the signals arrived (several at once come as one).
    void received(int signalNumber);

private:
    void onReadable();

    QSocketNotifier* m_notifier = nullptr;
    QList<int> m_numbers;
};

} // namespace korv
