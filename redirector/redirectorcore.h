#pragma once

#include "redirector/connection.h"
#include "redirector/nvtfilter.h"
#include "redirector/redirectorsettings.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QSocketNotifier;

namespace korv
{

class TDataLogger;
class TDirectPath;
class TProcessingLogger;
class TPingThread;
class TVSPort;
class TRfc2217Client;
class TNvtFilterTimer;
struct TRemotePortSetting;

// Fields of the window that show the core's state.
enum class TStatusField {
    ClientConnection, // LANStatusClientLabel: the connection's state text
    ServerConnection, // LANStatusServerLabel: "-", "Listen", "Connected", "Error", "Closed"
    PortStatus,       // StatusLabel: "-", "Created", "Opened", "Closed", "Removed"
    Baud,             // BaudLabel
    Bits,             // BitsLabel
    Parity,           // ParityLabel
    StopBits,         // StopBitsLabel
    Handshake,        // HandshakeLabel
};
inline constexpr int kStatusFieldCount = 8;

struct TByteCounters {
    qint64 lanRx = 0;
    qint64 lanTx = 0;
    qint64 serialRx = 0; // read from the virtual port (application wrote)
    qint64 serialTx = 0; // written into the virtual port
};

struct TCoreOptions {
    TConnectionTimings connection;
    int timerMs = 5;      // MainTimer period
    int keepTicks = 3000; // keep-connection message every keepTicks timer ticks
    int createPingTimeoutMs = 5000;
    int rfc2217ReplyTimeoutMs = 3000; // standard RFC 2217: wait for DO and for replies
    QHostAddress serverAddress = QHostAddress(QHostAddress::Any); // server role and control channel
};

// The redirector without its window: one virtual serial port bridged to one
// device over TCP, as client (through TConnection) or as server (one device
// connection at a time), with the NVT filter, the remote port commands, the
// TEA challenge answer, the keep-connection message, the control channel and
// the virtual loopback of the modem lines.
//
// Threads: create, call and destroy on the window thread; every signal is
// emitted on it. The only exception is SendToDevice, which any thread may
// call (the I/O controller and relay threads do): the bytes are queued to the
// window thread, which owns every socket. While only data flows, the direct
// path's thread reads and writes the client socket and the port; the window
// thread stops it before it touches either.
//
// What the window does:
//   - construct it after the loggers (it logs through them), call
//     setSettings() with the page values at start and again whenever a
//     control changes (cheap; control channel, ping and renew changes take
//     effect at once, addresses and role at the next CreateVirtualPort);
//   - "Create COM": StartCreate() (pings first when "Ping fail" is set),
//     then wait for createFinished(created) to re-enable its controls;
//   - "Delete COM": DeletePort(); false = an application holds the port,
//     show "Virtual serial port <name> is opend, can't be removed!";
//   - close: when IsPortOpen() ask the question, then Shutdown();
//     session end: SessionEnd();
//   - first instance: ApplySingleInstance(marker.alreadyExisted());
//   - show statusChanged() texts in the labels (statusText() for the
//     current ones) and counters() on its 250 ms timer;
//   - Binary I/O pages: clientSocketActive(), OpenClientSocket() /
//     CloseClientSocket(), setIoBorrowed(true) while a thread exists (socket
//     errors then raise ioSocketFailed instead of reaching TConnection),
//     clientConnected(), ioReply(code, value), SendToDevice().
class TRedirectorCore : public QObject
{
    Q_OBJECT
public:
    static constexpr int kTransmitCapacity = 32768;
    static constexpr int kFillLimit = 16384;

    TRedirectorCore(TProcessingLogger& log, TDataLogger& dataLog, TCoreOptions options = {},
                    QObject* parent = nullptr);
    // Deletes the port, stops the connection and its thread.
    ~TRedirectorCore() override;

    void setSettings(const TRedirectorSettings& settings);
    const TRedirectorSettings& settings() const { return m_settings; }

    // Single-instance marker: logs and resets the port driver as designed.
    void ApplySingleInstance(bool alreadyExisted);

    // "Create COM": pings the device first when "Ping fail" is set; emits
    // createFinished when the port exists or creation failed.
    void StartCreate();
    // Creates the port now (no ping); also emits createFinished.
    bool CreateVirtualPort();
    // False, changing nothing, while an application holds the port.
    bool DeletePort();
    // The normal close after the question: port deleted, connection stopped.
    void Shutdown();
    // Session end: close path without question; logs the system line.
    void SessionEnd();

    bool portExists() const;
    bool IsPortOpen() const;
    // Set from StartCreate until creation failed or the port is deleted.
    bool portBusy() const { return m_portBusy; }
    QString portName() const { return m_portName; }
    QString portPath() const; // the link applications open, empty without a port

    TByteCounters counters() const;
    QString statusText(TStatusField field) const;

    TConnection& connection() { return *m_connection; }
    TVSPort& port() { return *m_port; }

    // Data path, as the window's timer and port events run it (public for
    // tests and for the settings report).
    void SetFlowState(bool resume);
    void FlushPending();
    void SendKeepConnection();
    // Bytes to every control-channel client; returns the number of clients.
    int ForwardToControlClients(const QByteArray& bytes);
    int pendingCount() const { return m_pendingCount; }
    // The byte path runs on its own thread (see TDirectPath).
    bool directPathActive() const;
    bool throttled() const { return m_throttled; }
    int handflowMode() const { return m_handflowMode; }
    bool hasDeviceSocket() const { return m_deviceSocket != nullptr; }
    int controlClientCount() const;
    quint16 serverPort() const;         // bound port of the server role, 0 when not listening
    quint16 controlChannelPort() const; // bound port of the control channel, 0 when off

    // Binary I/O pages.
    bool clientSocketActive() const;
    void OpenClientSocket();
    void CloseClientSocket();
    void setIoBorrowed(bool borrowed) { m_ioBorrowed = borrowed; }
    // Any thread: sends bytes on the device socket (dropped when none).
    void SendToDevice(const QByteArray& bytes);

signals:
    void statusChanged(korv::TStatusField field, const QString& text);
    void createFinished(bool created);
    // An application opened (true) or closed the port.
    void portOpenChanged(bool open);
    // The client socket connected (the I/O threads' connected event).
    void clientConnected();
    // A client socket error while setIoBorrowed(true).
    void ioSocketFailed();
    // A sub-negotiation from the device in the client role: byte 3, byte 4.
    void ioReply(quint8 code, quint8 value);

private:
    class SocketAdapter;
    void logLine(const QString& text, int level);
    void setStatus(TStatusField field, const QString& text);
    void applyControlChannel();
    bool nvtFilterOn() const;
    bool portSetupOn() const;
    bool deviceReady() const;

    void onPortOpenClose(bool opened);
    void onPortRxChar();
    void readFromPort();
    void updatePortReadable();
    void onTimer();
    // MainTimer ticks only while it has work: from CreateVirtualPort until
    // the port goes (armed), and then while timerNeeded().
    bool timerNeeded() const;
    void startTimerIfNeeded();
    void disarmTimer();
    void onBaudRate(int baudRate);
    void onLineControl(int stopBits, int parity, int wordLength);
    void onHandflow(int controlHandShake, int flowReplace);

    void onClientConnected();
    void onClientDisconnected();
    void onClientError(QAbstractSocket::SocketError error);
    void onClientReadFailed();
    void onServerAccept();
    void onDeviceReadable(QTcpSocket* socket);
    void readDevice(QTcpSocket* socket);
    // The byte path's own thread: started whenever only data flows, stopped
    // (its leftovers taken back) before anything else touches the socket or
    // the port here; a stop queues serveAfterDirectPath.
    void tryDirectPath();
    void pauseDirectPath();
    void serveAfterDirectPath();
    void processDeviceBlock(const char* data, qint64 count);
    void deliverToPort(const char* data, int count);
    void drainPortQueue();
    void onCommand(const std::uint8_t* bytes, std::size_t count);
    void onControlAccept();
    void dropDeviceSocket(QTcpSocket* socket);
    void attachDeviceSocket(QTcpSocket* socket);
    // Sends raw bytes on the device socket; false without one.
    bool sendRaw(const QByteArray& bytes);
    // Bytes on the device socket in order; the count taken (the socket
    // buffers what the descriptor cannot take now), -1 on failure.
    qint64 writeDevice(const char* data, qint64 count);
    void sendPortCommand(const QByteArray& bytes);
    void applySetting(const TRemotePortSetting& setting);
    void resendLineSettings();
    void flushAndRefill();

    TProcessingLogger& m_log;
    TDataLogger& m_dataLog;
    const TCoreOptions m_options;
    TRedirectorSettings m_settings;

    std::unique_ptr<TVSPort> m_port;
    std::unique_ptr<SocketAdapter> m_socketAdapter;
    std::unique_ptr<TConnection> m_connection;
    QTcpSocket* m_client = nullptr;
    QTcpServer* m_server = nullptr;
    QTcpServer* m_control = nullptr;
    std::vector<QPointer<QTcpSocket>> m_controlClients;
    QTcpSocket* m_deviceSocket = nullptr;
    std::unique_ptr<TRfc2217Client> m_rfc2217;
    TNvtFilter m_filter;
    std::unique_ptr<TNvtFilterTimer> m_filterTimer;
    QTimer m_mainTimer;
    QPointer<TPingThread> m_createPing;

    QString m_portName;
    QString m_clientHost;
    quint16 m_clientPort = 0;
    bool m_portBusy = false;
    bool m_ioBorrowed = false;
    int m_handflowMode = 0;
    int m_lastBaudRate = 0;
    struct LineControl {
        int stopBits, parity, wordLength;
    };
    std::optional<LineControl> m_lastLine;
    std::optional<std::pair<int, int>> m_lastHandflow;
    bool m_flowStopped = false;   // the application was told to stop (CTS low / XOFF)
    bool m_closingClient = false; // our own close of the client socket
    bool m_teaDone = false;
    bool m_throttled = false;
    int m_keepTicks = 0;
    int m_flushTicks = 0;
    TByteCounters m_counters;
    std::array<QString, kStatusFieldCount> m_status;

    // Transmit buffer: m_pendingCount bytes at its front.
    std::array<char, kTransmitCapacity> m_transmit{};
    int m_pendingCount = 0;
    // Device bytes the port could not take yet (the pty was full): kept in
    // order, and the socket is not read until they are gone.
    QByteArray m_portQueue;
    qsizetype m_portQueueOffset = 0; // bytes of m_portQueue already written
    QSocketNotifier* m_portWritable = nullptr;
    QSocketNotifier* m_portReadable = nullptr; // the pty, for application bytes
    bool m_portOpen = false;
    bool m_portReadEmpty = false; // the last read of the port found nothing
    bool m_timerArmed = false;
    bool m_inFlush = false;
    QElapsedTimer m_overrunLogged;
    std::vector<std::uint8_t> m_scratch;
    std::vector<char> m_rxBuffer; // device socket reads, reused
    std::unique_ptr<TDirectPath> m_direct;
    bool m_serveQueued = false; // serveAfterDirectPath is on its way
    bool m_portHungUp = false;  // the direct path saw the application close the port
};

} // namespace korv
