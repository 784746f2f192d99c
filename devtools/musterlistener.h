#pragma once

// The detector's UDP socket: bound to 0.0.0.0:<port> with broadcast, it
// sends the search request and hands every valid reply to the owner.
// Main thread (QUdpSocket delivers on the thread it lives in, so the window
// receives replies on its own thread and no block crosses threads).

#include "devtools/musterreply.h"

#include <QHostAddress>
#include <QObject>
#include <QUdpSocket>

namespace korv
{

class TMusterListener : public QObject
{
    Q_OBJECT
public:
    explicit TMusterListener(QObject* parent = nullptr);

    // Stops, then binds 0.0.0.0:port (shared, so a second program can listen
    // too). False with errorString() when binding fails.
    bool start(quint16 port);
    void stop();
    bool isActive() const;
    QString errorString() const { return m_error; }
    quint16 port() const { return m_port; }

    // Sends the 344-byte request to target:port (default: the limited
    // broadcast at the listening port). False when not active or the send
    // failed.
    bool search(const QHostAddress& target = QHostAddress::Broadcast, quint16 port = 0);

signals:
    // One 344-byte type-2 datagram (the raw block and its decoding).
    void replyReceived(const QByteArray& block, const korv::TMusterReply& reply);

private:
    void readPending();

    QUdpSocket m_socket;
    QString m_error;
    quint16 m_port = 0;
};

} // namespace korv
