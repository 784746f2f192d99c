#pragma once

// Bridge bases: TBaseMainTransClass (one per bridged port: the virtual port,
// the port record, state changes) and TBaseTransClass (a worker thread of a
// bridge). Transports for each run mode derive from both.

#include "engine/bridge/bridgepump.h"
#include "engine/common/syslimits.h"
#include "engine/common/typedefcv2.h"
#include "engine/threads/mainthreadcall.h"
#include "engine/threads/namedevent.h"
#include "engine/threads/priority.h"
#include "engine/threads/wakefd.h"

#include <QAbstractEventDispatcher>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace korv
{

class IVSPortAx;

class TIniFile;
class TBaseTransClass;

// Data tracker callback, called on the worker thread: (the worker, tset_datarec,
// port name, byte count, the bytes).
using TTrackDataEvent =
    std::function<void(QObject* sender, TSerialEventType type, const QString& portName, int count,
                       const QByteArray& data)>;

// Name of the process-wide open event shared by all ports.
inline constexpr const char* kSerialOpenEventName = "SerialOpenEvent";

// One bridged port. Created, started, stopped and freed on the main thread by
// the port set manager. Before Start: set GConfig_ini, IntfItem and the event
// handlers.
class TBaseMainTransClass : public QObject
{
    Q_OBJECT
public:
    explicit TBaseMainTransClass(QObject* owner = nullptr);
    ~TBaseMainTransClass() override;

    bool ActivePortMap() const { return m_activePortMap.load(); }
    TIntfItem* IntfItem() const { return m_intfItem; }
    void setIntfItem(TIntfItem* item) { m_intfItem = item; }
    QString TCPIPName() const { return GetTCPIPName(); }
    IVSPortAx* VSPort() const { return m_vsport.get(); }
    // "Networktimeout" of "GlobalSet" (ms), read each time.
    int TCPIPTimeout() const;
    // "thread_priority" of "GlobalSet", read each time.
    TThreadPriority tpPriority() const;
    std::shared_ptr<TEvent> SerialOpenEvent() const { return m_serialOpenEvent; }
    void setSerialOpenEvent(std::shared_ptr<TEvent> event) { m_serialOpenEvent = std::move(event); }
    bool VSPisOpen() const;
    // A copy of the port record; any thread.
    TVSPInfo VSPInfo() const;
    // Sets only the record's state (a worker's synchronisation result), so
    // changes the main thread makes to other fields meanwhile stay; any thread.
    void setState(std::int32_t state)
    {
        updateVSPInfo([state](TVSPInfo& info) { info.State = state; });
    }
    QString VSPConfigStr() const;

    TIniFile* GConfig_ini() const { return m_ini; }
    void setGConfig_ini(TIniFile* ini) { m_ini = ini; }

    // Raised on the main thread with the record after every change the
    // virtual port reports.
    TVSPStateUpdateEvent OnVSPStateUpdate;
    // The transport's events (Sender = the transport), on the main thread.
    // Set by the port set manager; transports forward their workers' events.
    TTCPIPEvent OnTCPIPEvent;
    TSerialEvent OnSerialEvent;

    // "IPAddr:IPPort" of the record.
    virtual QString GetTCPIPName() const;
    // Event dispatch from the worker threads (on the main thread): passed on
    // to OnTCPIPEvent / OnSerialEvent with this transport as the sender.
    virtual void DoTCPIPEvent(QObject* sender, TTCPIPEventType type, const TEventData& data,
                              bool& terminate);
    virtual void DoSerialEvent(QObject* sender, TSerialEventType type, const TEventData& data,
                               bool& terminate);
    // Here only the port part (StartPort); transports override and call it
    // first. raise: errors throw TKorvError, else false is returned.
    virtual bool Start(const TVSPInfo& info, bool raise);
    // Creates the virtual port named PortName. Throws TKorvError
    // ("fmt_serialcantopen") on failure.
    virtual void StartPort(const TVSPInfo& info);
    // Suspends the workers, then deletes the virtual port. Throws TKorvError
    // ("error_serialisusedcantstop") while an application holds the port (the
    // port stays).
    virtual void Stop();
    // Pauses every worker (no bytes move until the next Start).
    void SuspendWorkers();
    virtual void TakeRecord(const TVSPInfo& info);
    // Give every worker the trackers / take them away; false without workers.
    virtual bool SetTrackers(TTrackDataEvent serialToNet, TTrackDataEvent netToSerial);
    virtual bool ClearTrackers();
    // Byte totals shown in the list: application -> network and network ->
    // application. Read without a lock.
    virtual quint32 SerialToNetTotal() const { return 0; }
    virtual quint32 NetToSerialTotal() const { return 0; }

    // Hooks kept for the port control's remaining events; not attached.

protected:
    virtual void DoBaudRate(int baudRate);
    virtual void DoLineControl(int stopBits, int parity, int wordLength);
    virtual void DoOpenClose(bool opened);
    // Called after the open state changed, so idle workers re-check it.
    virtual void WakeWorkers();

    void setActivePortMap(bool on) { m_activePortMap.store(on); }
    // Replaces the record (any thread; readers see the whole old or new one).
    void setVSPInfo(const TVSPInfo& info);
    // Changes the record under its lock.
    void updateVSPInfo(const std::function<void(TVSPInfo&)>& change);
    void raiseStateUpdate();
    QByteArray portNameBytes() const;
    // Start step shared by the transports: the worker's events go to this
    // port's dispatch (DoTCPIPEvent / DoSerialEvent); then name, priority,
    // Init and Resume.
    void startWorker(TBaseTransClass* worker, const QString& portName, TThreadPriority priority);
    // The transport's workers, in the order they are suspended. Set by the
    // transport's constructor; its destructor clears them before freeing them.
    void setWorkers(std::vector<TBaseTransClass*> workers) { m_workers = std::move(workers); }
    // The Start frame of the transports: ActivePortMap off, StartPort on a copy
    // of info, Started set, then steps(record) for the mode's part. ActivePortMap
    // goes on when steps returns true; false from steps is returned as is. An
    // exception stops the port again, stores the record as neither started nor
    // connected, and is thrown on (raise) or gives false.
    bool startFrame(const TVSPInfo& info, bool raise,
                    const std::function<bool(TVSPInfo& record)>& steps);

private:
    std::atomic<bool> m_activePortMap{false};
    TIntfItem* m_intfItem = nullptr;
    TIniFile* m_ini = nullptr;
    std::unique_ptr<IVSPortAx> m_vsport;
    std::shared_ptr<TEvent> m_serialOpenEvent;
    mutable std::mutex m_infoMutex;
    TVSPInfo m_info;
    std::vector<TBaseTransClass*> m_workers;
};

// A worker thread of a bridge: created suspended (Resume starts it), paused by
// Suspend, ended by Terminate + wait (the destructor does both). Loops in
// subclasses block in poll() on their descriptors and wakeFd().
class TBaseTransClass : public QThread, private TBridgePumpHost
{
    Q_OBJECT
public:
    explicit TBaseTransClass(IVSPortAx* port);
    ~TBaseTransClass() override;

    virtual void Init() {}
    virtual QString PeerName() const { return {}; }
    // False when the worker has nothing to do in this run: its thread is
    // then not started.
    virtual bool Wanted() const { return true; }

    void setPortName(const QString& name);
    QString portName() const;
    void setEventTargets(TTCPIPEvent tcpip, TSerialEvent serial);
    void setThreadPriority(TThreadPriority priority) { m_priority.store(priority); }
    void setTrackers(TTrackDataEvent serialToNet, TTrackDataEvent netToSerial);
    void clearTrackers();

    // Runs (first call starts the thread) / pauses at the next loop check.
    // A thread that cannot be started leaves StartFailure() set.
    void Resume();
    // The system limit that kept the thread from starting (none: started or
    // not tried).
    TSysLimit StartFailure() const { return m_startFailure; }
    void Suspend();
    bool Suspended() const { return m_paused.load(); }
    // Asks the loop to end and wakes it; the main thread waits with wait().
    void Terminate();
    bool Terminated() const { return m_terminated.load(); }
    // Wakes the loop from poll() so it re-checks its state.
    void Wake() { m_wake.signal(); }

    // Byte totals: handed to the network / written to the virtual port.
    // Read without a lock by the list refresh.
    quint32 SentTotal() const { return m_sentTotal.load(std::memory_order_relaxed); }
    quint32 WrittenTotal() const { return m_writtenTotal.load(std::memory_order_relaxed); }

    // The TCP transports' data path (run by the network worker).
    TBridgePump& pump() { return m_pump; }

protected:
    void run() override;
    virtual void Execute() = 0;

    // Event helpers: return at once when terminating; otherwise run the target
    // on the main thread and wait. Exceptions of the target are swallowed.
    void RaiseTCPIPEvent(TTCPIPEventType type, const QString& text, int value = 0);
    void RaiseSerialEvent(TSerialEventType type, const QString& text, int value = 0);
    // Runs fn on the main thread and waits (false when cancelled).
    bool RunOnMainThread(const std::function<void()>& fn) { return m_mainCall.run(fn); }

    // Blocks while suspended; false once terminated. After a pause the data
    // path starts empty (the port was stopped meanwhile).
    bool WaitWhileSuspended();
    // Sleeps ms (negative = until woken) or until woken; drains the wake-up.
    void Pause(int ms);
    int wakeFd() const { return m_wake.fd(); }
    void drainWake() { m_wake.drain(); }
    const std::atomic<bool>* terminatedFlag() const { return &m_terminated; }

    // A pass pause of "GlobalSet" ("STNWait", "NTSWait"; ms, default 10,
    // never negative).
    static int readPassWait(TIniFile* ini, const char* key);
    // The serial workers of the TCP transports: while an extension library
    // is loaded and no application holds the port, asks it every passWait ms
    // for bytes to send and hands them to send(). Sleeps without a library.
    void runExtensionQueries(int passWait, const std::function<void(const QByteArray&)>& send);

    // Asked before each read of the connection: true stops reading it (a
    // newer connection waits to take over).
    bool pumpInterrupted() const override { return false; }
    // Raises owner's OnVSPStateUpdate with info on the main thread and waits.
    void raiseStateUpdate(TBaseMainTransClass* owner, const TVSPInfo& info);

    void addSent(int n) { m_sentTotal.fetch_add(quint32(n), std::memory_order_relaxed); }
    void addWritten(int n) { m_writtenTotal.fetch_add(quint32(n), std::memory_order_relaxed); }
    void trackSerialToNet(const QByteArray& data);
    void trackNetToSerial(const QByteArray& data);

    IVSPortAx* m_port;

private:
    // TBridgePumpHost
    IVSPortAx* pumpPort() const override { return m_port; }
    QString pumpPortName() const override { return portName(); }
    int pumpWakeFd() const override { return wakeFd(); }
    void pumpDrainWake() override { drainWake(); }
    void pumpWake() override { Wake(); }
    bool pumpHalted() const override { return Terminated() || Suspended(); }
    void pumpTCPIPEvent(TTCPIPEventType type, const QString& text) override
    {
        RaiseTCPIPEvent(type, text);
    }
    void pumpSerialEvent(TSerialEventType type, const QString& text) override
    {
        RaiseSerialEvent(type, text);
    }
    void pumpSent(QByteArrayView data) override
    {
        addSent(int(data.size()));
        if (m_hasTrackers.load(std::memory_order_relaxed))
            trackSerialToNet(data.toByteArray());
    }
    void pumpWritten(QByteArrayView data) override
    {
        addWritten(int(data.size()));
        if (m_hasTrackers.load(std::memory_order_relaxed))
            trackNetToSerial(data.toByteArray());
    }

    // One body for both event kinds: remembers the last event and its data
    // under lock, then runs target on the main thread.
    template <typename Type, typename Target>
    void raiseEvent(std::mutex& lock, const Target& target, TEventData& data, Type& last, Type type,
                    const QString& text, int value);
    void track(const TTrackDataEvent& tracker, const QByteArray& data);

    mutable std::mutex m_mutex; // name, event targets, trackers
    QString m_portName;
    TTCPIPEvent m_tcpipTarget;
    TSerialEvent m_serialTarget;
    TTrackDataEvent m_trackSerialToNet;
    TTrackDataEvent m_trackNetToSerial;
    std::atomic<bool> m_hasTrackers{false};

    std::mutex m_tcpipLock;
    std::mutex m_serialLock;
    TEventData m_tcpipData;
    TEventData m_serialData;
    TTCPIPEventType m_lastTCPIPEvent = tet_none;
    TSerialEventType m_lastSerialEvent = tset_none;

    std::mutex m_pauseMutex;
    std::condition_variable m_pauseCv;
    std::atomic<bool> m_paused{true};
    std::atomic<bool> m_terminated{false};
    bool m_started = false;
    TSysLimit m_startFailure = TSysLimit::none;
    // Installed at the first start; the thread frees it when it ends.
    QPointer<QAbstractEventDispatcher> m_dispatcher;
    std::atomic<TThreadPriority> m_priority{tpNormal};
    // Made when the thread first starts: a worker that never runs costs no
    // descriptor.
    TWakeFd m_wake{false};
    TMainThreadCall m_mainCall;
    std::atomic<quint32> m_sentTotal{0};
    std::atomic<quint32> m_writtenTotal{0};
    TBridgePump m_pump{*this};
};

} // namespace korv
