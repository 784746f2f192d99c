#pragma once

// The shared TCP server of the Server run mode: one listening socket per
// binding (address, port; "0.0.0.0" = all local addresses) and one thread
// that accepts devices and watches the connections nobody serves.
//
// A new connection is handed to the connect handler on the server thread. The
// handler either claims it (returns true: the server stops watching it and
// the claimer reads and writes it from its own thread) or refuses it (false:
// the server closes it). A claimed connection may be given back (unclaim)
// when it is displaced: the server then watches it again, discards what it
// sends and frees it when the peer closes.

#include "engine/net/serverconnection.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace korv
{

struct TTcpBinding {
    QString address;
    int port = 0;
};

// Binding rule: equal ports, and equal addresses or one of them "0.0.0.0".
bool BindingsOverlap(const TTcpBinding& a, const TTcpBinding& b);

class TTcpServer
{
public:
    // True: claimed. Must not block for long (it holds up accepting).
    using TConnectHandler = std::function<bool(const std::shared_ptr<TServerConnection>&)>;

    TTcpServer();
    ~TTcpServer();
    TTcpServer(const TTcpServer&) = delete;
    TTcpServer& operator=(const TTcpServer&) = delete;

    // Called on the server thread for each accepted connection. Set before
    // activating.
    void setConnectHandler(TConnectHandler handler);

    // Binding list; changes take effect at the next activation.
    std::vector<TTcpBinding> bindings() const;
    void addBinding(const TTcpBinding& binding);
    // Index of the binding equal to (address, port), else of the first one
    // overlapping it; -1 when none.
    int findBinding(const QString& address, int port) const;
    bool deleteBinding(int index);
    void clearBindings();
    // True when this process could listen on the binding now (a trial
    // socket with the options the server uses). error gets the reason.
    static bool canListen(const TTcpBinding& binding, QString* error = nullptr);

    // Main thread. Activating listens on every binding and starts the server
    // thread; bindings that cannot listen are returned (the others listen).
    // Deactivating stops the thread, closes the listeners and ends every
    // connection (claimers see the end on their sockets).
    std::vector<TTcpBinding> activate();
    void deactivate();
    bool active() const { return m_active.load(); }

    // Connection states of claimed connections, from any thread.
    // Links a claimed connection to owner (null unlinks); keeps linkedCount.
    void setSlot(const std::shared_ptr<TServerConnection>& conn, const void* owner);
    // Gives a claimed connection back to the server (unlinked, still open).
    void unclaim(const std::shared_ptr<TServerConnection>& conn);
    // Unlinks, forgets and ends the connection.
    void close(const std::shared_ptr<TServerConnection>& conn);

    // Connections currently linked to a port.
    int linkedCount() const { return m_linked.load(); }
    // Connections the server holds (claimed or not).
    int connectionCount() const;

private:
    void run();
    // Accepts until none is waiting; false when accepting must pause (out of
    // descriptors or memory).
    bool acceptFrom(int listenFd);
    void serveUnclaimed(const std::shared_ptr<TServerConnection>& conn);
    void closeListeners();
    void forget(const std::shared_ptr<TServerConnection>& conn);
    void wake();

    mutable std::mutex m_mutex; // bindings, connections, claimed flags
    std::vector<TTcpBinding> m_bindings;
    std::vector<std::shared_ptr<TServerConnection>> m_conns;
    std::vector<int> m_listenFds; // main thread writes while the thread is stopped
    TConnectHandler m_onConnect;
    std::atomic<bool> m_active{false};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_linked{0};
    int m_wakeFd = -1;
    std::thread m_thread;
};

} // namespace korv
