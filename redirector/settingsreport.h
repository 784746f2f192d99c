#pragma once

#include "redirector/devicetable.h"
#include "redirector/redirectorsettings.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <vector>

class QProcess;
class QTcpSocket;

namespace korv
{

class TProcessingLogger;

// What the report shows of the running program (the window collects it).
struct TReportInput {
    TRedirectorSettings settings; // the page values as they are now
    bool startOnBoot = false;
    // Texts of the status labels and counters, as the window shows them.
    QString status, baud, bits, parity, stopBits;
    QString serialRx, serialTx, lanRx, lanTx;
    std::vector<TDeviceRecord> devices; // the last device search
    const TProcessingLogger* log = nullptr;
    QString dataLogFile;
};

// The settings report: the program, this PC (os-release, uname, the network
// as `ip address show` prints it), the settings, the two short dialogues with
// the device (Telnet Are-You-There on port 23, the set-up console on port 99),
// the last device search and the tail of the processing log.
//
// Threads: window thread. Lines arrive by lineAdded (one line each) and
// textAdded (a block of lines, LF-separated) in report order; finished()
// follows the closing sections. Start() again begins a new report and
// abandons the old one; Stop() (the report window closed) ends the
// dialogues.
class TSettingsReport : public QObject
{
    Q_OBJECT
public:
    struct Ports {
        quint16 ayt = 23;
        quint16 setup = 99;
        int connectTimeoutMs = 10000;
    };

    explicit TSettingsReport(QObject* parent = nullptr);
    ~TSettingsReport() override;

    void Start(const TReportInput& input, Ports ports);
    void Start(const TReportInput& input) { Start(input, Ports{}); }
    void Stop();
    bool running() const { return m_running; }

    static QString boxLine();                      // 68 '*'
    static QString ruleLine();                     // 54 '*'
    static QString boxTitle(const QString& title); // "*" + centred title + "*", 68 wide

signals:
    void lineAdded(const QString& line);
    void textAdded(const QString& text);
    void finished();

private:
    void add(const QString& line) { emit lineAdded(line); }
    void addHeader();
    void addSettings();
    void startAyt();
    void startSetup();
    void closingSections();
    QTcpSocket* newSocket(quint16 port);

    TReportInput m_input;
    Ports m_ports;
    bool m_running = false;
    unsigned m_generation = 0;
    QPointer<QProcess> m_ip;
    QPointer<QTcpSocket> m_ayt;
    QPointer<QTcpSocket> m_setup;
    bool m_aytDone = false;
};

// Lines about this system: os-release PRETTY_NAME (or NAME VERSION) and the
// kernel from uname.
QStringList OperatingSystemLines(const QString& osReleasePath = QStringLiteral("/etc/os-release"));

} // namespace korv
