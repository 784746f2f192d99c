/*
 * Joins a virtual serial port to network worker threads. TBaseMainTransClass owns the port and
 * turns its baud, line and open/close signals into changes of a mutex-guarded TVSPInfo. It then
 * notifies the extension library and OnVSPStateUpdate, creates ports, starts workers and passes
 * trackers to them. TBaseTransClass is a worker thread that pauses, resumes and terminates through
 * a condition variable and a wake descriptor. It hands TCP/IP and serial events to the main thread
 * through m_mainCall, passing each event a copy of its data.
 */
#include "engine/bridge/basetransc.h"

#include "engine/bridge/paramcheck.h"
#include "engine/common/fmtmsg.h"
#include "engine/common/showmsgc.h"
#include "engine/ext/extdlldef.h"
#include "engine/store/globalsettings.h"
#include "engine/store/inifilefuncv2.h"
#include "engine/threads/noeventdispatcher.h"
#include "platform/vsport/vsport.h"

#include <algorithm>

#include <poll.h>

namespace korv
{

// This object is the context of each connection. Under Qt's rules the handlers therefore run on
// this object's thread, and they are queued if the port emits from another thread.
TBaseMainTransClass::TBaseMainTransClass(QObject* owner)
    : QObject(owner), m_vsport(std::make_unique<TVSPort>()),
      m_serialOpenEvent(TEvent::named(QString::fromLatin1(kSerialOpenEventName)))
{
    m_vsport->setObjectName(QStringLiteral("VSPort"));
    m_vsport->SetQueueSizes(32768, 32768);
    m_vsport->SetTimeouts(1, 100, 1000, 10, 1);
    connect(m_vsport.get(), &IVSPortAx::OnBaudRate, this,
            [this](IVSPortAx*, int baudRate) { DoBaudRate(baudRate); });
    connect(m_vsport.get(), &IVSPortAx::OnLineControl, this,
            [this](IVSPortAx*, int stopBits, int parity, int wordLength) {
                DoLineControl(stopBits, parity, wordLength);
            });
    connect(m_vsport.get(), &IVSPortAx::OnOpenClose, this,
            [this](IVSPortAx*, bool opened) { DoOpenClose(opened); });
}

// The extension library hears of the deletion before anything is torn down. The signals are
// disconnected first so nothing the port emits while being deleted reaches this object.
TBaseMainTransClass::~TBaseMainTransClass()
{
    ExtVComEvent(portNameBytes(), ext_vcom_deleted);
    m_vsport->disconnect(this);
    m_vsport->Delete();
}

// Read from the settings on every call, with a default of 500 and no range check.
int TBaseMainTransClass::TCPIPTimeout() const
{
    int value = 500;
    ReadIntDef(m_ini, QString::fromLatin1(kGlobalSection), QStringLiteral("Networktimeout"), true,
               500, value);
    return value;
}

// A missing "thread_priority" reads as 0 before it is mapped.
TThreadPriority TBaseMainTransClass::tpPriority() const
{
    int value = 0;
    ReadIntDef(m_ini, QString::fromLatin1(kGlobalSection), QStringLiteral("thread_priority"), true,
               0, value);
    return threadPriorityFromSetting(value);
}

bool TBaseMainTransClass::VSPisOpen() const
{
    return m_vsport->IsOpen();
}

// Returns a copy taken under the lock, so callers on any thread get fields that belong together.
TVSPInfo TBaseMainTransClass::VSPInfo() const
{
    std::lock_guard<std::mutex> lock(m_infoMutex);
    return m_info;
}

QString TBaseMainTransClass::VSPConfigStr() const
{
    return korv::VSPConfigStr(VSPInfo());
}

void TBaseMainTransClass::setVSPInfo(const TVSPInfo& info)
{
    std::lock_guard<std::mutex> lock(m_infoMutex);
    m_info = info;
}

// change runs while the non-recursive mutex is held, so it must not call VSPInfo or setVSPInfo,
// which would deadlock.
void TBaseMainTransClass::updateVSPInfo(const std::function<void(TVSPInfo&)>& change)
{
    std::lock_guard<std::mutex> lock(m_infoMutex);
    change(m_info);
}

QByteArray TBaseMainTransClass::portNameBytes() const
{
    return VSPInfo().PortName.toLocal8Bit();
}

// Handler exceptions are swallowed so they do not escape into the port's signal handlers.
void TBaseMainTransClass::raiseStateUpdate()
{
    if (!OnVSPStateUpdate)
        return;
    try {
        OnVSPStateUpdate(this, VSPInfo());
    } catch (...) {
    }
}

QString TBaseMainTransClass::GetTCPIPName() const
{
    const TVSPInfo info = VSPInfo();
    return QStringLiteral("%1:%2").arg(info.IPAddr).arg(info.IPPort);
}

// The event targets, name and priority are set before Init and Resume, so the thread sees them
// from its first run. A worker that is not Wanted is left unstarted, and that is not an error.
void TBaseMainTransClass::startWorker(TBaseTransClass* worker, const QString& portName,
                                      TThreadPriority priority)
{
    worker->setEventTargets(
        [this](QObject* sender, TTCPIPEventType type, const TEventData& data, bool& terminate) {
            DoTCPIPEvent(sender, type, data, terminate);
        },
        [this](QObject* sender, TSerialEventType type, const TEventData& data, bool& terminate) {
            DoSerialEvent(sender, type, data, terminate);
        });
    worker->setPortName(portName);
    worker->setThreadPriority(priority);
    worker->Init();
    if (!worker->Wanted())
        return;
    worker->Resume();
    // A start failure is logged with the port name and thrown, which Start either rethrows or
    // turns into false.
    if (worker->StartFailure() != TSysLimit::none) {
        const QString text = limitText(worker->StartFailure());
        LogError(portName + QStringLiteral(": ") + text);
        throw TKorvError(text);
    }
}

void TBaseMainTransClass::DoTCPIPEvent(QObject*, TTCPIPEventType type, const TEventData& data,
                                       bool& terminate)
{
    if (OnTCPIPEvent)
        OnTCPIPEvent(this, type, data, terminate);
}

void TBaseMainTransClass::DoSerialEvent(QObject*, TSerialEventType type, const TEventData& data,
                                        bool& terminate)
{
    if (OnSerialEvent)
        OnSerialEvent(this, type, data, terminate);
}

// Only TKorvError is caught; any other exception passes through, whatever raise says.
bool TBaseMainTransClass::Start(const TVSPInfo& info, bool raise)
{
    try {
        StartPort(info);
    } catch (const TKorvError&) {
        if (raise)
            throw;
        return false;
    }
    return true;
}

// A resource limit is logged and reported by its own text. A failure with no known limit gives the
// plain "cannot open" message and is not logged. The extension library hears of the port only once
// it exists.
void TBaseMainTransClass::StartPort(const TVSPInfo& info)
{
    // A port that would eat into the reserve fails here, whole, instead of
    // half-way in one of its descriptors.
    if (!descriptorsLeft(kPortDescriptors)) {
        const QString text = limitText(TSysLimit::files);
        LogError(info.PortName + QStringLiteral(": ") + text);
        throw TKorvError(text);
    }
    if (!m_vsport->CreatePort(info.PortName)) {
        bool pty = false;
        const TSysLimit limit = limitOfErrno(m_vsport->CreateError(&pty), pty);
        if (limit == TSysLimit::none)
            throw TKorvError(FormatMsg(QStringLiteral("fmt_serialcantopen"), {info.PortName}));
        const QString text = limitText(limit);
        LogError(info.PortName + QStringLiteral(": ") + text);
        throw TKorvError(text);
    }
    ExtVComEvent(info.PortName.toLocal8Bit(), ext_vcom_created);
}

// The active port map is off during the start and is switched on only when steps succeeds. A false
// from steps returns at once. Only an exception runs Stop, whose own exception is ignored so the
// first one can be rethrown, and stores the record with Started and Connected cleared.
bool TBaseMainTransClass::startFrame(const TVSPInfo& info, bool raise,
                                     const std::function<bool(TVSPInfo& record)>& steps)
{
    setActivePortMap(false);
    TVSPInfo record = info;
    try {
        StartPort(record);
        record.Started = true;
        if (!steps(record))
            return false;
        setActivePortMap(true);
        return true;
    } catch (const std::exception&) {
        try {
            Stop();
        } catch (...) {
        }
        record.Started = false;
        record.Connected = false;
        setVSPInfo(record);
        if (raise)
            throw;
        return false;
    }
}

// Workers that are already suspended are skipped.
void TBaseMainTransClass::SuspendWorkers()
{
    for (TBaseTransClass* worker : m_workers) {
        if (!worker->Suspended())
            worker->Suspend();
    }
}

// Workers are suspended first. While an application holds the serial port open, this throws before
// the port is deleted.
void TBaseMainTransClass::Stop()
{
    SuspendWorkers();
    if (m_vsport->IsOpen())
        throw TKorvError(messageText(QStringLiteral("error_serialisusedcantstop")));
    m_vsport->Delete();
    setActivePortMap(false);
}

void TBaseMainTransClass::TakeRecord(const TVSPInfo&) {}

// Every worker gets the same pair of trackers; false means there was no worker to give them to.
bool TBaseMainTransClass::SetTrackers(TTrackDataEvent serialToNet, TTrackDataEvent netToSerial)
{
    for (TBaseTransClass* worker : m_workers)
        worker->setTrackers(serialToNet, netToSerial);
    return !m_workers.empty();
}

bool TBaseMainTransClass::ClearTrackers()
{
    for (TBaseTransClass* worker : m_workers)
        worker->clearTrackers();
    return !m_workers.empty();
}

void TBaseMainTransClass::WakeWorkers()
{
    for (TBaseTransClass* worker : m_workers)
        worker->Wake();
}

void TBaseMainTransClass::DoBaudRate(int baudRate)
{
    const bool open = m_vsport->IsOpen();
    // The open state is read before the lock is taken, so the lock covers only the two writes.
    updateVSPInfo([&](TVSPInfo& info) {
        info.SerialOpen = open;
        info.BaudRate = quint32(baudRate);
    });
    raiseStateUpdate();
}

void TBaseMainTransClass::DoLineControl(int stopBits, int parity, int wordLength)
{
    // The check runs on a copy, outside the lock. Only the line fields and State are written back,
    // so fields that another thread changed during the check survive.
    const bool open = m_vsport->IsOpen();
    TVSPInfo info = VSPInfo();
    info.SerialOpen = open;
    info.StopBits = quint8(stopBits);
    info.Parity = quint8(parity);
    info.DataBits = quint8(wordLength);
    info.State = vs_seriallineupdate;
    RunParamCheck(info, sr_linechanged);
    updateVSPInfo([&](TVSPInfo& current) {
        current.SerialOpen = info.SerialOpen;
        current.StopBits = info.StopBits;
        current.Parity = info.Parity;
        current.DataBits = info.DataBits;
        current.State = info.State;
    });
    raiseStateUpdate();
    // The change has been shown. Only an error state stays for the close to
    // show; otherwise the next open or close would be taken for a line
    // change, and the extension library would never hear that the port closed.
    updateVSPInfo([](TVSPInfo& current) {
        if (current.State == vs_seriallineupdate)
            current.State = vs_normal;
    });
}

// The named event is set on open before the state change.
void TBaseMainTransClass::DoOpenClose(bool opened)
{
    if (opened && m_serialOpenEvent)
        m_serialOpenEvent->set();
    int notify = -1;
    // The state becomes open or close only when it was normal, so an error state left by a line
    // change is not overwritten, and the library is notified only in that case. Example: normal
    // and opened gives vs_openserial and ext_vcom_opened, the update is raised, and the state then
    // returns to vs_normal.
    updateVSPInfo([&](TVSPInfo& info) {
        info.SerialOpen = opened;
        if (info.State == vs_normal) {
            info.State = opened ? vs_openserial : vs_closeserial;
            notify = opened ? ext_vcom_opened : ext_vcom_closed;
        }
    });
    if (notify >= 0)
        ExtVComEvent(portNameBytes(), notify);
    // Workers sleeping in Pause are woken so they see the new open state at once.
    WakeWorkers();
    raiseStateUpdate();
    updateVSPInfo([](TVSPInfo& info) { info.State = vs_normal; });
}

// ---------------------------------------------------------------------------

TBaseTransClass::TBaseTransClass(IVSPortAx* port) : m_port(port), m_mainCall(this)
{
    // Many ports mean many threads: keep their address space small.
    setStackSize(256 * 1024);
}

TBaseTransClass::~TBaseTransClass()
{
    Terminate();
    wait();
    // Only a thread that never ran leaves its dispatcher behind.
    delete m_dispatcher.data();
}

// The name is guarded by m_mutex because the worker thread reads it through portName, for example
// in track.
void TBaseTransClass::setPortName(const QString& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_portName = name;
}

QString TBaseTransClass::portName() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_portName;
}

void TBaseTransClass::setEventTargets(TTCPIPEvent tcpip, TSerialEvent serial)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tcpipTarget = std::move(tcpip);
    m_serialTarget = std::move(serial);
}

// m_hasTrackers is true when either tracker is set, which lets the track functions skip the lock
// when none is set.
void TBaseTransClass::setTrackers(TTrackDataEvent serialToNet, TTrackDataEvent netToSerial)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_trackSerialToNet = std::move(serialToNet);
    m_trackNetToSerial = std::move(netToSerial);
    m_hasTrackers.store(m_trackSerialToNet || m_trackNetToSerial);
}

void TBaseTransClass::clearTrackers()
{
    setTrackers({}, {});
}

// Does nothing after Terminate. The pause flag is cleared under m_pauseMutex before notifying, so
// a worker about to wait cannot miss the change. Only the first successful call starts the thread;
// later calls just unpause.
void TBaseTransClass::Resume()
{
    if (m_terminated.load())
        return;
    {
        std::lock_guard<std::mutex> lock(m_pauseMutex);
        m_paused.store(false);
    }
    m_pauseCv.notify_all();
    if (m_started)
        return;
    // If opening the wake descriptor fails and errno maps to no known limit, the failure is
    // recorded as a file limit, so StartFailure never reads none after a failed start.
    if (!m_wake.open()) {
        const TSysLimit limit = limitOfErrno(errno);
        m_startFailure = limit == TSysLimit::none ? TSysLimit::files : limit;
        return;
    }
    if (!m_dispatcher) {
        m_dispatcher = new TNoEventDispatcher;
        setEventDispatcher(m_dispatcher.data());
    }
    start();
    // A failed pthread_create leaves the thread neither running nor finished.
    if (!isRunning() && !isFinished()) {
        m_startFailure = TSysLimit::threads;
        return;
    }
    m_started = true;
    m_startFailure = TSysLimit::none;
}

// Signalling the wake descriptor cuts short a Pause, so the worker reaches WaitWhileSuspended
// promptly.
void TBaseTransClass::Suspend()
{
    {
        std::lock_guard<std::mutex> lock(m_pauseMutex);
        m_paused.store(true);
    }
    m_wake.signal();
}

// The flag is set under m_pauseMutex so a worker inside the condition wait sees it. The wake
// signal ends a Pause the same way.
void TBaseTransClass::Terminate()
{
    {
        std::lock_guard<std::mutex> lock(m_pauseMutex);
        m_terminated.store(true);
    }
    m_pauseCv.notify_all();
    m_wake.signal();
    // Release a worker waiting for the main thread; the caller (main thread)
    // then joins it without deadlock.
    if (QThread::currentThread() == thread())
        m_mainCall.cancel();
}

// The fast path reads the flags without the lock. A paused worker blocks until it is resumed or
// terminated. False means terminated, which ends the loop in run.
bool TBaseTransClass::WaitWhileSuspended()
{
    if (!m_paused.load())
        return !m_terminated.load();
    {
        std::unique_lock<std::mutex> lock(m_pauseMutex);
        m_pauseCv.wait(lock, [this] { return !m_paused.load() || m_terminated.load(); });
    }
    m_pump.reset();
    return !m_terminated.load();
}

// Waits up to ms milliseconds for the wake descriptor; -1 waits until it is signalled. Draining it
// makes the next Pause block again. Example: Pause(10) returns after 10 ms unless Suspend,
// Terminate or Wake signals first.
void TBaseTransClass::Pause(int ms)
{
    pollfd fd{m_wake.fd(), POLLIN, 0};
    if (::poll(&fd, 1, ms) > 0)
        m_wake.drain();
}

// The priority is applied here because it must be set from the worker thread itself. Execute
// normally runs once. After an exception, the worker waits 10 ms and starts again through
// WaitWhileSuspended, unless it was terminated.
void TBaseTransClass::run()
{
    applyThreadPriority(m_priority.load());
    // Worker threads never die of an exception.
    for (;;) {
        try {
            if (!WaitWhileSuspended())
                return;
            Execute();
            return;
        } catch (...) {
            if (m_terminated.load())
                return;
            Pause(10);
        }
    }
}

// The lock for each kind of event keeps events of one kind in order. The target is copied under
// m_mutex, so setEventTargets may replace it at the same time. Msg, Value and the last type are
// stored even when there is no target, and the handler's terminate flag is discarded.
template <typename Type, typename Target>
void TBaseTransClass::raiseEvent(std::mutex& lock, const Target& targetMember, TEventData& data,
                                 Type& last, Type type, const QString& text, int value)
{
    if (m_terminated.load())
        return;
    std::lock_guard<std::mutex> hold(lock);
    Target target;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        target = targetMember;
    }
    data.Msg = text;
    data.Value = value;
    last = type;
    if (!target)
        return;
    // By value: a handler may free this port while the worker stops waiting.
    m_mainCall.run([this, target, type, copy = data] {
        bool terminate = false;
        try {
            target(this, type, copy, terminate);
        } catch (...) {
        }
    });
}

void TBaseTransClass::RaiseTCPIPEvent(TTCPIPEventType type, const QString& text, int value)
{
    raiseEvent(m_tcpipLock, m_tcpipTarget, m_tcpipData, m_lastTCPIPEvent, type, text, value);
}

void TBaseTransClass::RaiseSerialEvent(TSerialEventType type, const QString& text, int value)
{
    raiseEvent(m_serialLock, m_serialTarget, m_serialData, m_lastSerialEvent, type, text, value);
}

// The tracker gets the data-received type, the port name and the size. Its exceptions are
// swallowed; otherwise they would reach run and restart Execute.
void TBaseTransClass::track(const TTrackDataEvent& tracker, const QByteArray& data)
{
    if (!tracker)
        return;
    try {
        tracker(this, tset_datarec, portName(), int(data.size()), data);
    } catch (...) {
    }
}

void TBaseTransClass::trackSerialToNet(const QByteArray& data)
{
    // The relaxed load is only a quick skip. The tracker itself is read under m_mutex, so a
    // tracker cleared just before is seen as empty.
    if (!m_hasTrackers.load(std::memory_order_relaxed))
        return;
    TTrackDataEvent tracker;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        tracker = m_trackSerialToNet;
    }
    track(tracker, data);
}

void TBaseTransClass::trackNetToSerial(const QByteArray& data)
{
    if (!m_hasTrackers.load(std::memory_order_relaxed))
        return;
    TTrackDataEvent tracker;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        tracker = m_trackNetToSerial;
    }
    track(tracker, data);
}

// Missing keys give 10, and negative values are raised to 0, so -5 becomes 0.
int TBaseTransClass::readPassWait(TIniFile* ini, const char* key)
{
    int value = 10;
    ReadIntDef(ini, QString::fromLatin1(kGlobalSection), QString::fromLatin1(key), true, 10, value);
    return value < 0 ? 0 : value;
}

// Each round waits passWait milliseconds when the extension library is loaded, or until woken when
// it is not. Wake, Suspend and Terminate all end the wait early.
void TBaseTransClass::runExtensionQueries(int passWait,
                                          const std::function<void(const QByteArray&)>& send)
{
    while (WaitWhileSuspended()) {
        const bool ext = ExtDllLoaded();
        Pause(ext ? passWait : -1);
        if (Terminated())
            return;
        // The library may only inject bytes while no application holds the virtual port and the
        // worker is not suspended.
        if (!ext || Suspended() || m_port->IsOpen())
            continue;
        QByteArray injected;
        // Asked again after the library's turn: an application that opened
        // meanwhile gets its own bytes to the device first, not after these.
        if (ExtNetQueryEvent(portName().toLocal8Bit(), injected) && !m_port->IsOpen())
            send(injected);
    }
}

// info is captured by value, so the main thread reports the state as it was when this was called.
// Handler exceptions are swallowed there.
void TBaseTransClass::raiseStateUpdate(TBaseMainTransClass* owner, const TVSPInfo& info)
{
    RunOnMainThread([owner, info] {
        if (owner->OnVSPStateUpdate) {
            try {
                owner->OnVSPStateUpdate(owner, info);
            } catch (...) {
            }
        }
    });
}

} // namespace korv
