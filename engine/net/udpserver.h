#pragma once

// The shared UDP socket component of the UDP run mode. Each binding
// (address, port) is served by one socket per port number, bound to all local
// addresses and told each datagram's destination and receiving interface
// (IP_PKTINFO); every binding of that port number shares it. A datagram goes
// to the bindings it is meant for, as separate sockets per address would get
// it on a system that hands broadcasts to address-bound sockets:
// - unicast: the binding with the destination address, else the "0.0.0.0"
//   one;
// - broadcast (limited or directed): every binding whose address belongs to
//   the receiving interface, a binding to the destination address itself and
//   the "0.0.0.0" one;
// - multicast: the binding to the group (the group is joined on the default
//   interface while such a binding exists) and the "0.0.0.0" one.
// While active, datagrams are read on the object's thread (the main thread)
// and handed whole to the read handler once per binding; any thread may send
// from a binding.
//
// The port number's socket is bound when its first binding is added, so a
// port number another program holds on any address is refused there; adding
// or removing one binding never disturbs the others, and the socket closes
// with the last binding of its port number. Deactivating stops reading and
// sending; datagrams arriving meanwhile wait in the socket for the next
// activation.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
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

// Where a received datagram was going, from its IP_PKTINFO control message.
struct TUdpArrival {
    in_addr destination{}; // the header's destination address
    in_addr local{};       // the local address it counts as received on
    int interfaceIndex = 0;
};

// Finds the IP_PKTINFO message among the control messages recvmsg() returned
// (msg_control / msg_controllen of msg, already checked against MSG_CTRUNC by
// the caller). False when there is none or it is cut short.
bool ParseUdpArrival(const void* control, size_t controlLength, TUdpArrival& out);

class TUdpServer : public QObject
{
    Q_OBJECT
public:
    // Called on the object's thread for every datagram (empty ones included),
    // once per binding it is meant for. It may add and remove bindings.
    using TReadHandler =
        std::function<void(const TUdpBinding& binding, const QByteArray& datagram)>;

    explicit TUdpServer(QObject* parent = nullptr);
    ~TUdpServer() override;

    void setReadHandler(TReadHandler handler);

    // Object's thread. False, with the reason in *error, when this object
    // already has an equal binding, the address or port is invalid, the
    // address is neither local nor a multicast group, the system refuses the
    // port number (another program holds it) or the group cannot be joined.
    // Bindings of this object that differ only in address share a port.
    bool addBinding(const TUdpBinding& binding, QString* error = nullptr);
    bool hasBinding(const TUdpBinding& binding) const;
    // Leaves the binding's group when no other binding of its port number
    // has it; closes the socket with the port number's last binding. False
    // when there is no such binding.
    bool removeBinding(const TUdpBinding& binding);
    void clearBindings();
    QList<TUdpBinding> bindings() const;

    bool active() const { return m_active.load(); }
    // Object's thread.
    void setActive(bool on);

    // Any thread. Sends one datagram from the binding (its port number, and
    // its address as the source when that is a local unicast address), so the
    // peer can answer it. While the socket's buffer is full it waits,
    // re-checking *cancel. False when inactive, without that binding, or when
    // the system refuses the datagram.
    bool send(const TUdpBinding& from, const sockaddr_in& to, const char* data, int size,
              const std::atomic<bool>* cancel = nullptr) const;

    // Largest datagram read whole; longer ones (impossible over IPv4) are
    // dropped.
    static constexpr int kMaxDatagram = 65536;

private:
    struct Socket;
    struct Entry {
        in_addr address{};
        bool group = false;  // a multicast group joined for this binding
        bool source = false; // sent from: an address of an interface
    };
    void readSocket(const std::shared_ptr<Socket>& socket);
    std::vector<TUdpBinding> route(int port, bool haveArrival, const TUdpArrival& arrival);
    // Object's thread: the interface holding a local address, 0 when none.
    int interfaceOf(in_addr address);
    std::shared_ptr<Socket> socketFor(const TUdpBinding& binding) const;

    TReadHandler m_handler;
    std::atomic<bool> m_active{false};
    mutable std::mutex m_mutex; // m_entries, m_sockets (senders look up from other threads)
    std::map<TUdpBinding, Entry> m_entries;
    std::map<int, std::shared_ptr<Socket>> m_sockets;       // by port number
    std::map<int, QSocketNotifier*> m_notifiers;            // object's thread only
    std::map<std::uint32_t, int> m_interfaces;              // local address -> interface
    std::chrono::steady_clock::time_point m_interfacesRead; // object's thread only
    std::vector<char> m_buffer;
};

} // namespace korv
