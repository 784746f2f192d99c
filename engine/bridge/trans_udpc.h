#pragma once

// UDP run mode: each virtual port exchanges datagrams. Bytes the application
// writes go out as datagrams of at most kTransBlockSize bytes to the send
// address (IPAddr2:IPPort2, broadcast allowed), sent from the port's receive
// binding; datagrams that the port's receive binding (IPAddr:IPPort) gets are
// written to the port whole, in order.
//
// Receiving happens on the main thread (the port set manager routes each
// datagram to DeliverDatagram); the one worker per port, TUDPTransClass_STN,
// blocks in poll() on the port and writes the queued datagrams to it, so a
// slow application never holds up the main thread. The extension library is
// not called in this mode.

#include "engine/bridge/basetransc.h"
#include "engine/net/udpserver.h"

#include <deque>
#include <memory>
#include <mutex>

namespace korv
{

class TUDPTransClass;

// The socket description of a port.
struct TUDPNetworkinfo {
    std::shared_ptr<TUdpServer> Socket; // shared by all ports of the mode
    QString SendAddr;                   // IPAddr2
    qint32 SendPort = 0;                // IPPort2
    QString RecvAddr;                   // IPAddr
    qint32 RecvPort = 0;                // IPPort
};

class TUDPTransClass_STN : public TBaseTransClass
{
    Q_OBJECT
public:
    TUDPTransClass_STN(TUDPTransClass* owner, IVSPortAx* port);
    // Ends the loop before the members it uses go.
    ~TUDPTransClass_STN() override;

    // Reads "NTSWait": the longest pause between tries to write a datagram
    // the application has no room for yet.
    void Init() override;
    // "SendAddr:SendPort"
    QString PeerName() const override;
    void setNetworkInfo(const TUDPNetworkinfo& info);

    // Main thread: queues a datagram for the port. False (dropped) when more
    // than kMaxQueuedBytes already wait, as on a serial line nobody reads.
    bool enqueue(const QByteArray& datagram);
    void clearQueue();
    static constexpr qsizetype kMaxQueuedBytes = 1 << 20;

protected:
    void Execute() override;

private:
    void pumpSerial();
    void send(const QByteArray& block);
    // Writes queued datagrams while the port takes them. False when the
    // application has no room (the rest waits).
    bool flushToPort();
    bool hasQueued() const;

    TUDPTransClass* m_owner;
    int m_ntsWait = 10;

    mutable std::mutex m_infoMutex;
    std::shared_ptr<TUdpServer> m_socket;
    TUdpBinding m_from;
    sockaddr_in m_to{};
    bool m_toValid = false;
    QString m_sendName;

    mutable std::mutex m_queueMutex;
    std::deque<QByteArray> m_queue;
    qsizetype m_queuedBytes = 0;
    qsizetype m_frontWritten = 0;  // bytes of the front datagram already written
    quint64 m_queueGeneration = 0; // changes when the queue is cleared
};

class TUDPTransClass : public TBaseMainTransClass
{
    Q_OBJECT
public:
    explicit TUDPTransClass(QObject* owner = nullptr);
    ~TUDPTransClass() override;

    // Set by the port set manager before Start.
    void setNetworkInfo(const TUDPNetworkinfo& info);
    TUDPNetworkinfo NetworkInfo() const;
    // IPAddr taken at Start.
    QString ListIP() const;
    // "IPAddr2:IPPort2"
    QString UDPSendName() const;
    TUDPTransClass_STN* SerialThread() const { return m_stn.get(); }

    // Connected := Active; Active has no other effect (the binding receives
    // either way).
    bool Start(const TVSPInfo& info, bool raise) override;
    void Stop() override;
    void TakeRecord(const TVSPInfo& info) override;
    quint32 SerialToNetTotal() const override { return m_stn->SentTotal(); }
    quint32 NetToSerialTotal() const override { return m_stn->WrittenTotal(); }

    // Main thread: a datagram the port's binding received. While no
    // application holds the port it is dropped with tset_serialnotopen.
    void DeliverDatagram(const QByteArray& datagram);

private:
    std::unique_ptr<TUDPTransClass_STN> m_stn;
    mutable std::mutex m_mutex; // m_info, m_listIP
    TUDPNetworkinfo m_info;
    QString m_listIP;
};

} // namespace korv
