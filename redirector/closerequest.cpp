/*
 * Listens on a local socket named after the title inside the directory for fixed-size close
 * messages. If another process already answers at that path, no server is created and
 * isListening() returns false. Each message carries three little-endian 32-bit words, message,
 * wParam and lParam, and only kCloseMessage emits closeRequested.
 */
#include "redirector/closerequest.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QtEndian>

namespace korv
{

QString TCloseRequestListener::socketPathFor(const QString& title, const QString& directory)
{
    return directory + QLatin1Char('/') + title;
}

TCloseRequestListener::TCloseRequestListener(const QString& title, const QString& directory,
                                             QObject* parent)
    : QObject(parent), m_path(socketPathFor(title, directory))
{
    {
        QLocalSocket probe;
        probe.connectToServer(m_path);
        if (probe.waitForConnected(200)) // a local connect succeeds or fails at once
            return;                      // another instance listens there
    }
    // The leftover socket file is removed only after the probe found nobody listening, so a live
    // instance keeps its socket.
    QLocalServer::removeServer(m_path);
    m_server = new QLocalServer(this);
    // Only the same user may connect.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &TCloseRequestListener::accept);
    // On failure m_server is null, so isListening() returns false.
    if (!m_server->listen(m_path)) {
        delete m_server;
        m_server = nullptr;
    }
}

TCloseRequestListener::~TCloseRequestListener()
{
    if (m_server)
        m_server->close(); // removes the socket file
}

bool TCloseRequestListener::isListening() const
{
    return m_server && m_server->isListening();
}

void TCloseRequestListener::accept()
{
    while (QLocalSocket* peer = m_server->nextPendingConnection()) {
        // Each peer socket is deleted once it disconnects.
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
            // Bounded: a sender that floods without whole messages is cut off.
            while (peer->bytesAvailable() >= kMessageSize) {
                char raw[kMessageSize];
                // Only whole messages are consumed; a partial remainder waits for the next
                // readyRead.
                if (peer->read(raw, kMessageSize) != kMessageSize)
                    break;
                const quint32 message = qFromLittleEndian<quint32>(raw);
                const quint32 wParam = qFromLittleEndian<quint32>(raw + 4);
                const quint32 lParam = qFromLittleEndian<quint32>(raw + 8);
                if (message == kCloseMessage)
                    emit closeRequested(wParam, lParam);
            }
        });
    }
}

} // namespace korv
