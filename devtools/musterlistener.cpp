/*
 * Wraps one UDP socket that broadcasts the search request and decodes incoming datagrams into
 * replies. start must succeed before search does anything. readPending runs from the socket's
 * readyRead, which is connected once in the constructor, so rebinding keeps the same connection.
 */
#include "devtools/musterlistener.h"

#include <QNetworkDatagram>

namespace korv
{

TMusterListener::TMusterListener(QObject* parent) : QObject(parent)
{
    connect(&m_socket, &QUdpSocket::readyRead, this, &TMusterListener::readPending);
}

bool TMusterListener::start(quint16 port)
{
    // Closing first lets start be called again to move to another port.
    stop();
    m_error.clear();
    if (!m_socket.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::ShareAddress)) {
        m_error = m_socket.errorString();
        return false;
    }
    // m_port changes only on a successful bind; search falls back to it when no port is given.
    m_port = port;
    return true;
}

void TMusterListener::stop()
{
    m_socket.close();
}

bool TMusterListener::isActive() const
{
    return m_socket.state() == QAbstractSocket::BoundState;
}

bool TMusterListener::search(const QHostAddress& target, quint16 port)
{
    if (!isActive())
        return false;
    const auto req = MusterSearchRequest();
    const qint64 n = m_socket.writeDatagram(reinterpret_cast<const char*>(req.data()),
                                            qint64(req.size()), target, port ? port : m_port);
    if (n != qint64(req.size())) {
        m_error = m_socket.errorString();
        return false;
    }
    return true;
}

void TMusterListener::readPending()
{
    // Drains every queued datagram per signal. One that fails DecodeMusterReply (wrong size or
    // type, such as a 344-byte request whose type byte is 0) is dropped without a signal.
    while (m_socket.hasPendingDatagrams()) {
        // Read with a buffer larger than a reply so a longer datagram shows
        // its real size instead of being truncated to 344.
        const QNetworkDatagram d = m_socket.receiveDatagram(2048);
        const QByteArray data = d.data();
        const auto reply = DecodeMusterReply(
            reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size()));
        if (reply)
            emit replyReceived(data, *reply);
    }
}

} // namespace korv
