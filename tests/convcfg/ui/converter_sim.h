#pragma once

// devsim's converter role as a child process, for the window tests: it answers searches
// with the converters it plays and records every datagram it receives.

#include <QByteArray>
#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <vector>

namespace configtest
{

class TConverterSim
{
public:
    struct TReceived {
        QByteArray data;
        QHostAddress to; // the address the datagram was sent to
    };

    TConverterSim() = default;
    ~TConverterSim();
    TConverterSim(const TConverterSim&) = delete;
    TConverterSim& operator=(const TConverterSim&) = delete;

    // Starts `devsim converter` on a system-chosen port of 0.0.0.0 with `args` (--device,
    // --count, ...) and waits for it to listen; a converter started before is stopped first,
    // with its record. False (with a test failure) when it does not listen.
    bool start(const QStringList& args);
    void stop();
    quint16 port() const { return m_port; }

    // Every datagram devsim has received so far, in order. A marker datagram sent from here
    // is waited for first, so a datagram sent before the call cannot still be on its way.
    std::vector<TReceived> received();
    // Of those, the setting commands ("#$" 01 ...).
    std::vector<TReceived> settingCommands();

    // What devsim printed so far.
    QByteArray output();

private:
    QProcess m_process;
    QString m_recordPath;
    QByteArray m_output;
    quint16 m_port = 0;
    int m_markers = 0;
};

} // namespace configtest
