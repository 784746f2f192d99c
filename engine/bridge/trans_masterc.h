#pragma once

// Client run mode: each virtual port is bridged to one TCP connection that
// this program opens to the device (IPAddr:IPPort of the record).
//
// Two workers per port:
// - TMasterTransClass_NTS, the network worker: makes the first connection of
//   an Active port (so ports start side by side, none waits for another's
//   device), then one poll() loop on the port, the connection and its wake-up
//   moves the bytes both ways (TBridgePump); it also checks and re-establishes
//   the connection ("enKeepConnect").
// - TMasterTransClass_STN, the serial worker: asks the extension library for
//   bytes to send while no application holds the port, every "STNWait" ms
//   (without a library its thread is not started).
// Blocks are at most kTransBlockSize bytes. The pass pauses "STNWait" and
// "NTSWait" only pace the extension library's query entries; "RetryCntinterval"
// separates reconnect attempts.
//
// With "enKeepConnect" off the connection made at start is used as long as it
// lasts; a failed read or write marks it down and nothing reconnects it.

#include "engine/bridge/basemastertransc.h"

#include <atomic>
#include <chrono>
#include <memory>

namespace korv
{

class TMasterTransClass;

class TMasterTransClass_NTS : public TBaseTransClass_Master
{
    Q_OBJECT
public:
    TMasterTransClass_NTS(TMasterTransClass* owner, IVSPortAx* port, TTcpClient* client);

    void Init() override;
    // Start (main thread, before the worker runs): connect first thing.
    void requestFirstConnect() { m_firstConnect.store(true); }
    // Peeks at the connection and sets the connected flag from it.
    bool ConnectionCheck();
    // Connects again unless the check passes; events tet_TryReConnect and
    // tet_Connected; runs the parameter check with reason reconnect.
    bool Reconnect();

protected:
    void Execute() override;

private:
    void connectionLost(bool readError);
    // The connection made at start: on failure tet_errorConnect with the
    // reason; a handler that sets Terminate stops the port.
    void FirstConnect();

    TMasterTransClass* m_owner;
    std::atomic<bool> m_firstConnect{false};
    int m_ntsWait = 10;
    // Earliest time of the next connection attempt: one per
    // "RetryCntinterval", whatever the application writes meanwhile.
    std::chrono::steady_clock::time_point m_nextAttempt{};
};

class TMasterTransClass_STN : public TBaseTransClass_Master
{
    Q_OBJECT
public:
    TMasterTransClass_STN(TMasterTransClass* owner, IVSPortAx* port, TTcpClient* client,
                          TMasterTransClass_NTS* network);

    void Init() override;
    // Only a loaded extension library gives it work.
    bool Wanted() const override;
    void detachNetworkThread() { m_network = nullptr; }

protected:
    void Execute() override;

private:
    TMasterTransClass* m_owner;
    TMasterTransClass_NTS* m_network;
    int m_stnWait = 10;
};

class TMasterTransClass : public TBaseMasterTransClass
{
    Q_OBJECT
public:
    explicit TMasterTransClass(QObject* owner = nullptr);
    ~TMasterTransClass() override;

    TMasterTransClass_STN* SerialThread() const { return m_stn.get(); }
    TMasterTransClass_NTS* NetworkThread() const { return m_nts.get(); }

    bool Start(const TVSPInfo& info, bool raise) override;
    // Copies the record in; the client takes IPAddr:IPPort, SynHost/SynPort
    // follow them. Any thread.
    void TakeRecord(const TVSPInfo& info) override;
    // The record's Connected flag; any thread.
    void setRecordConnected(bool on)
    {
        updateVSPInfo([on](TVSPInfo& info) { info.Connected = on; });
    }
    quint32 SerialToNetTotal() const override { return m_nts->SentTotal(); }
    quint32 NetToSerialTotal() const override { return m_nts->WrittenTotal(); }

private:
    std::unique_ptr<TMasterTransClass_NTS> m_nts;
    std::unique_ptr<TMasterTransClass_STN> m_stn;
};

} // namespace korv
