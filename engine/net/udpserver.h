#pragma once

// The shared UDP socket component of the UDP run mode: one bound socket per
// binding (address, port), broadcast enabled on each. While active, datagrams
// are read on the object's thread (the main thread) and handed whole to the
// read handler together with the binding that received them; any thread may
// send from a binding.
//
// A binding's socket is bound when the binding is added, so an address and
// port another program holds are refused there, and adding or removing one
// binding never disturbs the others. Deactivating stops reading and sending;
// datagrams arriving meanwhile wait in the socket for the next activation.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <netinet/in.h>

class QSocketNotifier;

namespace korv
{

struct TUdpBinding {
    QString address; // dotted IPv4; "0.0.0.0" = all local addresses
    int port = 0;

    // "address:port"
    QString text() const;
    bool operator==(const TUdpBinding&) const = default;
    auto operator<=>(const TUdpBinding& other) const
    {
        if (port != other.port)
            return port <=> other.port;
        return address.compare(other.address) <=> 0;
    }
};

// Dotted IPv4 text and port -> socket address; false for anything else.
bool MakeUdpAddress(const QString& address, int port, sockaddr_in& out);

class TUdpServer : public QObject
{
    Q_OBJECT
public:
    // Called on the object's thread for every datagram (empty ones included).
    // It may add and remove bindings.
    using TReadHandler =
        std::function<void(const TUdpBinding& binding, const QByteArray& datagram)>;

    explicit TUdpServer(QObject* parent = nullptr);
    ~TUdpServer() override;

    void setReadHandler(TReadHandler handler);

    // Object's thread. Binds a socket for the binding. False, with the
    // reason in *error, when this object already has an equal binding, the
    // address or port is invalid, or the system refuses it (another program
    // holds the address and port, or the address is not local). Bindings of
    // this object that differ only in address may share a port.
    bool addBinding(const TUdpBinding& binding, QString* error = nullptr);
    bool hasBinding(const TUdpBinding& binding) const;
    // Closes the binding's socket; false when there is none.
    bool removeBinding(const TUdpBinding& binding);
    void clearBindings();
    QList<TUdpBinding> bindings() const;

    bool active() const { return m_active.load(); }
    // Object's thread.
    void setActive(bool on);

    // Any thread. Sends one datagram from the binding's socket (so the peer
    // sees that address and port as the sender). While the socket's buffer
    // is full it waits, re-checking *cancel. False when inactive, without
    // that binding, or when the system refuses the datagram.
    bool send(const TUdpBinding& from, const sockaddr_in& to, const char* data, int size,
              const std::atomic<bool>* cancel = nullptr) const;

    // Largest datagram read whole; longer ones (impossible over IPv4) are
    // dropped.
    static constexpr int kMaxDatagram = 65536;

private:
    struct Socket;
    void readSocket(const std::shared_ptr<Socket>& socket);
    std::shared_ptr<Socket> find(const TUdpBinding& binding) const;

    TReadHandler m_handler;
    std::atomic<bool> m_active{false};
    mutable std::mutex m_mutex; // m_sockets (senders look up from other threads)
    std::map<TUdpBinding, std::shared_ptr<Socket>> m_sockets;
    std::map<TUdpBinding, QSocketNotifier*> m_notifiers; // object's thread only
    std::vector<char> m_buffer;
};

} // namespace korv
