/*
 * Joins a TCP socket to a libtelnet state. Socket bytes go into telnet_recv, and libtelnet calls
 * back through eventHandler with DATA events, emitted as dataReceived, and SEND events, which are
 * written to the socket. Outgoing text takes the reverse path, from send to telnet_send to a SEND
 * event. A new libtelnet state is made for each connectTo, so negotiation from an earlier session
 * does not carry over.
 */
#include "devtools/telnetclient.h"

#include <libtelnet.h>

namespace korv
{

namespace
{

// Each row gives the option, the local answer (WILL/WONT) and the request to the peer (DO/DONT).
// The client sends its terminal type, lets the peer echo, and suppresses go-ahead both ways; the
// {-1,0,0} row ends the table.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

} // namespace

TTelnetClient::TTelnetClient(QObject* parent) : QObject(parent)
{
    connect(&m_socket, &QTcpSocket::readyRead, this, &TTelnetClient::readSocket);
    connect(&m_socket, &QTcpSocket::disconnected, this, &TTelnetClient::disconnected);
}

TTelnetClient::~TTelnetClient()
{
    // Unhooking first keeps abort from emitting disconnected while the object is being destroyed.
    m_socket.disconnect(this);
    m_socket.abort();
    if (m_telnet)
        telnet_free(m_telnet);
}

void TTelnetClient::resetTelnet()
{
    if (m_telnet)
        telnet_free(m_telnet);
    // Flags are 0, and this is passed as user data so eventHandler can find the object; a null
    // result is caught in connectTo.
    m_telnet = telnet_init(kOptions, &TTelnetClient::eventHandler, 0, this);
}

bool TTelnetClient::connectTo(const QString& host, quint16 port, int timeoutMs)
{
    m_error.clear();
    m_writeFailed = false;
    m_socket.abort();
    resetTelnet();
    if (!m_telnet) {
        m_error = QStringLiteral("Telnet state could not be created");
        return false;
    }
    m_socket.connectToHost(host, port);
    // Blocks the calling thread for up to timeoutMs.
    if (!m_socket.waitForConnected(timeoutMs)) {
        m_error = m_socket.error() == QAbstractSocket::SocketTimeoutError
                      ? QStringLiteral("Connect timed out: %1:%2").arg(host).arg(port)
                      : m_socket.errorString();
        m_socket.abort();
        return false;
    }
    return true;
}

void TTelnetClient::disconnectFrom()
{
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        m_socket.disconnectFromHost();
    // disconnectFromHost leaves the socket closing while unwritten data remains; abort then drops
    // that data so the call ends unconnected.
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        m_socket.abort();
}

bool TTelnetClient::isConnected() const
{
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

bool TTelnetClient::send(const QByteArray& bytes)
{
    if (!isConnected() || !m_telnet) {
        m_error = QStringLiteral("Not connected.");
        return false;
    }
    m_writeFailed = false;
    // telnet_send calls handle synchronously with SEND events, which set m_writeFailed on a short
    // write, so the flag is valid right after it returns.
    telnet_send(m_telnet, bytes.constData(), size_t(bytes.size()));
    if (m_writeFailed)
        return false;
    m_socket.flush();
    return true;
}

void TTelnetClient::readSocket()
{
    const QByteArray data = m_socket.readAll();
    if (m_telnet && !data.isEmpty())
        telnet_recv(m_telnet, data.constData(), size_t(data.size()));
}

void TTelnetClient::eventHandler(telnet_t*, telnet_event_t* event, void* user)
{
    static_cast<TTelnetClient*>(user)->handle(event);
}

void TTelnetClient::handle(telnet_event_t* ev)
{
    switch (ev->type) {
    case TELNET_EV_DATA:
        emit dataReceived(QByteArray(ev->data.buffer, qsizetype(ev->data.size)));
        break;
    case TELNET_EV_SEND:
        if (m_socket.write(ev->data.buffer, qint64(ev->data.size)) != qint64(ev->data.size)) {
            m_writeFailed = true;
            m_error = m_socket.errorString();
        }
        break;
    case TELNET_EV_TTYPE:
        // Answers the peer's request for a terminal type with "dumb", the same value
        // terminalType() reports.
        if (ev->ttype.cmd == TELNET_TTYPE_SEND)
            telnet_ttype_is(m_telnet, "dumb");
        break;
    case TELNET_EV_ERROR:
        m_error = QString::fromUtf8(ev->error.msg);
        emit errorOccurred(m_error);
        break;
    default:
        break;
    }
}

} // namespace korv
