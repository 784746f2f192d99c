#pragma once

// Telnet client on a QTcpSocket; the protocol side (option negotiation, IAC
// escaping, subnegotiation) is libtelnet. Supported options: terminal type
// (answered "dumb"), remote echo and suppress-go-ahead; every other option
// is refused. Lives on and is driven from one thread (the window's).

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>

struct telnet_t;
union telnet_event_t;

namespace korv
{

class TTelnetClient : public QObject
{
    Q_OBJECT
public:
    static constexpr int kConnectTimeoutMs = 1000;

    explicit TTelnetClient(QObject* parent = nullptr);
    ~TTelnetClient() override;

    // Connects and waits up to timeoutMs; false with errorString() on
    // failure (refused, time-out, bad address).
    bool connectTo(const QString& host, quint16 port, int timeoutMs = kConnectTimeoutMs);
    void disconnectFrom();
    bool isConnected() const;
    QString errorString() const { return m_error; }

    // Sends bytes as data (IAC doubled by libtelnet; no newline
    // translation, so "\n" goes out as one line feed). False with
    // errorString() when not connected or the write failed.
    bool send(const QByteArray& bytes);
    QString terminalType() const { return QStringLiteral("dumb"); }

signals:
    // Data bytes from the peer, protocol removed.
    void dataReceived(const QByteArray& bytes);
    void disconnected();
    // A protocol or socket error after connecting.
    void errorOccurred(const QString& text);

private:
    static void eventHandler(telnet_t* telnet, telnet_event_t* event, void* user);
    void handle(telnet_event_t* event);
    void readSocket();
    void resetTelnet();

    QTcpSocket m_socket;
    telnet_t* m_telnet = nullptr;
    QString m_error;
    bool m_writeFailed = false;
};

} // namespace korv
