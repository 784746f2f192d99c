#include "redirector/redirectorcore.h"

#include "platform/vsport/vsport.h"
#include "redirector/datalogger.h"
#include "redirector/directpath.h"
#include "redirector/nvtfiltertimer.h"
#include "redirector/pingthread.h"
#include "redirector/portcommands.h"
#include "redirector/processinglogger.h"
#include "redirector/rfc2217client.h"
#include "redirector/teaauth.h"

#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include <algorithm>
#include <cstring>

namespace korv
{

namespace
{

// What the device socket may hold unsent before FlushPending waits for
// bytesWritten: enough to keep the link busy, small enough that the
// transmit buffer's fill limit still throttles the application.
constexpr qint64 kSocketWriteCap = 65536;
constexpr qint64 kSocketReadBuffer = 65536;

// The socket error numbers the log lines have always shown.
int winsockCode(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return 10061;
    case QAbstractSocket::RemoteHostClosedError:
        return 10053;
    case QAbstractSocket::HostNotFoundError:
        return 11001;
    case QAbstractSocket::SocketTimeoutError:
        return 10060;
    case QAbstractSocket::NetworkError:
        return 10051;
    case QAbstractSocket::SocketAccessError:
        return 10013;
    case QAbstractSocket::AddressInUseError:
        return 10048;
    default:
        return 10000 + int(error);
    }
}

} // namespace

class TRedirectorCore::SocketAdapter : public TConnectionSocket
{
public:
    explicit SocketAdapter(TRedirectorCore& core) : m_core(core) {}
    void OpenClientSocket() override { m_core.OpenClientSocket(); }
    void CloseClientSocket() override { m_core.CloseClientSocket(); }

private:
    TRedirectorCore& m_core;
};

TRedirectorCore::TRedirectorCore(TProcessingLogger& log, TDataLogger& dataLog, TCoreOptions options,
                                 QObject* parent)
    : QObject(parent), m_log(log), m_dataLog(dataLog), m_options(options)
{
    m_status.fill(QStringLiteral("-"));
    m_port = std::make_unique<TVSPort>();
    connect(m_port.get(), &TVSPort::OnOpenClose, this,
            [this](IVSPortAx*, bool opened) { onPortOpenClose(opened); });
    // Application bytes are watched here, on the pty itself (see
    // updatePortReadable), not through OnRxChar: one thread hop less.
    connect(m_port.get(), &TVSPort::OnBaudRate, this,
            [this](IVSPortAx*, int baud) { onBaudRate(baud); });
    connect(
        m_port.get(), &TVSPort::OnLineControl, this,
        [this](IVSPortAx*, int stop, int parity, int word) { onLineControl(stop, parity, word); });
    connect(
        m_port.get(), &TVSPort::OnHandflow, this,
        [this](IVSPortAx*, int control, int replace, int, int) { onHandflow(control, replace); });
    // Virtual loopback: DTR drives DSR, and RTS drives CTS unless RTS/CTS
    // flow control owns CTS (SetFlowState). A pty has no modem lines, so
    // these come only from a port that has them.
    connect(m_port.get(), &TVSPort::OnDTR, this, [this](IVSPortAx*, bool on) {
        if (m_settings.loopback)
            m_port->SetDSR(on);
    });
    connect(m_port.get(), &TVSPort::OnRTS, this, [this](IVSPortAx*, bool on) {
        if (m_settings.loopback && m_handflowMode != 1)
            m_port->SetCTS(on);
    });

    TNvtFilter::Callbacks callbacks;
    callbacks.error = [this](std::string_view text) {
        logLine(QString::fromLatin1(text.data(), qsizetype(text.size())), 2);
    };
    callbacks.command = [this](const std::uint8_t* bytes, std::size_t count) {
        onCommand(bytes, count);
    };
    callbacks.data = [this](const std::uint8_t* bytes, std::size_t count) {
        deliverToPort(reinterpret_cast<const char*>(bytes), int(count));
    };
    callbacks.nop = [this] { ForwardToControlClients(QByteArray("\xFF\xF1", 2)); };
    callbacks.ayt = [this] { ForwardToControlClients(QByteArray("\xFF\xF6", 2)); };
    m_filter.setCallbacks(std::move(callbacks));
    m_filterTimer = std::make_unique<TNvtFilterTimer>(m_filter);

    m_socketAdapter = std::make_unique<SocketAdapter>(*this);
    m_connection = std::make_unique<TConnection>(*m_socketAdapter, m_options.connection);
    connect(m_connection.get(), &TConnection::stateTextChanged, this,
            [this](const QString& text) { setStatus(TStatusField::ClientConnection, text); });
    connect(m_connection.get(), &TConnection::logMessage, this,
            [this](const QString& text, int level) { logLine(text, level); });

    m_client = new QTcpSocket(this);
    connect(m_client, &QTcpSocket::connected, this, &TRedirectorCore::onClientConnected);
    connect(m_client, &QTcpSocket::disconnected, this, &TRedirectorCore::onClientDisconnected);
    connect(m_client, &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) { onClientError(error); });
    connect(m_client, &QTcpSocket::readyRead, this, [this] { onDeviceReadable(m_client); });
    connect(m_client, &QTcpSocket::bytesWritten, this, [this] { flushAndRefill(); });

    TRfc2217Client::Hooks hooks;
    hooks.send = [this](const QByteArray& bytes) { sendRaw(bytes); };
    hooks.log = [this](const QString& text, int level) { logLine(text, level); };
    hooks.ready = [this] { resendLineSettings(); };
    m_rfc2217 = std::make_unique<TRfc2217Client>(std::move(hooks), m_options.rfc2217ReplyTimeoutMs);

    m_mainTimer.setInterval(m_options.timerMs);
    connect(&m_mainTimer, &QTimer::timeout, this, &TRedirectorCore::onTimer);
}

TRedirectorCore::~TRedirectorCore()
{
    m_direct.reset(); // its thread uses the port and the socket
    m_mainTimer.stop();
    if (m_createPing) {
        m_createPing->Cancel();
        m_createPing->wait();
        delete m_createPing;
    }
    // The worker closes the client socket on its way out (served here).
    m_connection.reset();
    if (m_port)
        m_port->Delete();
}

void TRedirectorCore::logLine(const QString& text, int level)
{
    m_log.Log(text, level);
}

void TRedirectorCore::setStatus(TStatusField field, const QString& text)
{
    m_status[std::size_t(field)] = text;
    emit statusChanged(field, text);
}

QString TRedirectorCore::statusText(TStatusField field) const
{
    return m_status[std::size_t(field)];
}

void TRedirectorCore::setSettings(const TRedirectorSettings& settings)
{
    const TRedirectorSettings old = m_settings;
    pauseDirectPath(); // it runs with the filter settings it started with
    m_settings = settings;
    if (settings.pingToKeep != old.pingToKeep || !m_connection->isRunning())
        m_connection->SetPingEnabled(settings.pingToKeep);
    m_connection->setAutoRenew(settings.autoRenew && m_connection->pingEnabled());
    if (settings.controlChannelEnable != old.controlChannelEnable ||
        settings.controlChannelPort != old.controlChannelPort || !m_control)
        applyControlChannel();
    startTimerIfNeeded(); // the keep-connection box may have been checked
}

bool TRedirectorCore::nvtFilterOn() const
{
    return (m_settings.nvtEnabled && m_settings.nvtFilter) || m_settings.standardRfc2217;
}

void TRedirectorCore::applyControlChannel()
{
    bool ok = false;
    int port = m_settings.controlChannelPort.trimmed().toInt(&ok);
    if (!ok || port < 0 || port > 65535)
        port = 24;
    if (!m_settings.controlChannelEnable) {
        if (m_control) {
            for (const auto& client : m_controlClients)
                if (client)
                    client->abort();
            m_controlClients.clear();
            delete m_control;
            m_control = nullptr;
        }
        return;
    }
    if (m_control && m_control->isListening() && m_control->serverPort() == port)
        return;
    delete m_control;
    m_control = new QTcpServer(this);
    connect(m_control, &QTcpServer::newConnection, this, &TRedirectorCore::onControlAccept);
    if (!m_control->listen(m_options.serverAddress, quint16(port)))
        logLine(QStringLiteral("Control channel can't listen on port %1 (%2)")
                    .arg(port)
                    .arg(m_control->errorString()),
                2);
}

quint16 TRedirectorCore::controlChannelPort() const
{
    return m_control && m_control->isListening() ? m_control->serverPort() : 0;
}

quint16 TRedirectorCore::serverPort() const
{
    return m_server && m_server->isListening() ? m_server->serverPort() : 0;
}

int TRedirectorCore::controlClientCount() const
{
    return int(std::count_if(m_controlClients.begin(), m_controlClients.end(),
                             [](const QPointer<QTcpSocket>& c) { return !c.isNull(); }));
}

void TRedirectorCore::onControlAccept()
{
    while (QTcpSocket* client = m_control->nextPendingConnection()) {
        client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_controlClients.emplace_back(client);
        connect(client, &QTcpSocket::readyRead, this, [this, client] {
            // Passed to the device unchanged; dropped when there is none.
            const QByteArray bytes = client->readAll();
            sendRaw(bytes);
        });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    }
    std::erase_if(m_controlClients, [](const QPointer<QTcpSocket>& c) { return c.isNull(); });
}

int TRedirectorCore::ForwardToControlClients(const QByteArray& bytes)
{
    int count = 0;
    for (const auto& client : m_controlClients)
        if (client && client->state() == QAbstractSocket::ConnectedState) {
            client->write(bytes);
            ++count;
        }
    return count;
}

void TRedirectorCore::ApplySingleInstance(bool alreadyExisted)
{
    if (!m_settings.resetDriver)
        return;
    if (alreadyExisted) {
        logLine(QStringLiteral("Brantel VSP is allready started. Vexlor driver isn't reseting"), 0);
        return;
    }
    m_port->ResetBus();
    logLine(QStringLiteral("Vexor driver reset"), 0);
}

// --- creating and deleting the port ---------------------------------------

void TRedirectorCore::StartCreate()
{
    m_portBusy = true;
    if (!m_settings.pingFail) {
        CreateVirtualPort();
        return;
    }
    if (m_createPing)
        return; // a test ping is already under way
    logLine(QStringLiteral("Sending test ping to %1 device").arg(m_settings.ip), 0);
    auto* ping = new TPingThread(m_settings.ip, m_options.createPingTimeoutMs);
    m_createPing = ping;
    connect(ping, &TPingThread::pingResult, this, [this, ping](int result) {
        ping->wait();
        ping->deleteLater();
        m_createPing = nullptr;
        if (result == TPingThread::Answered) {
            CreateVirtualPort();
            return;
        }
        logLine(QStringLiteral("Ping reply failed, virtual port isn't created"), 2);
        m_portBusy = false;
        emit createFinished(false);
    });
    ping->start();
}

bool TRedirectorCore::CreateVirtualPort()
{
    m_portBusy = true;
    m_portName = m_settings.comName;
    bool ok = false;
    const QString portText = m_settings.serverMode ? m_settings.serverPort : m_settings.port;
    const uint number = portText.trimmed().toUInt(&ok);
    if (!ok || number > 65535 || (!m_settings.serverMode && number == 0)) {
        logLine(QStringLiteral("Can't create serial port %1 (invalid port number \"%2\")")
                    .arg(m_portName, portText),
                2);
        m_portBusy = false;
        emit createFinished(false);
        return false;
    }
    m_pendingCount = 0;
    m_throttled = false;
    m_flowStopped = false;
    m_timerArmed = true;
    m_clientHost = m_settings.ip.trimmed();
    m_clientPort = quint16(number);

    if (m_settings.serverMode) {
        delete m_server;
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, &TRedirectorCore::onServerAccept);
        if (m_server->listen(m_options.serverAddress, quint16(number))) {
            setStatus(TStatusField::ServerConnection, QStringLiteral("Listen"));
        } else {
            logLine(QStringLiteral("Can't listen on port %1 (%2)")
                        .arg(number)
                        .arg(m_server->errorString()),
                    2);
            setStatus(TStatusField::ServerConnection, QStringLiteral("Error"));
        }
    } else if (m_settings.connectClosed) {
        m_connection->Activate(m_clientHost);
    }

    if (!m_port->CreatePort(m_portName)) {
        m_connection->Deactivate();
        disarmTimer();
        delete m_server;
        m_server = nullptr;
        logLine(QStringLiteral("Can't create serial port %1").arg(m_portName), 2);
        m_portBusy = false;
        emit createFinished(false);
        return false;
    }
    delete m_portWritable;
    m_portWritable = nullptr;
    delete m_portReadable;
    m_portReadable = nullptr;
    if (m_port->writableFd() >= 0) {
        m_portWritable = new QSocketNotifier(m_port->writableFd(), QSocketNotifier::Write, this);
        m_portWritable->setEnabled(false);
        connect(m_portWritable, &QSocketNotifier::activated, this,
                &TRedirectorCore::drainPortQueue);
        m_portReadable = new QSocketNotifier(m_port->writableFd(), QSocketNotifier::Read, this);
        m_portReadable->setEnabled(false);
        connect(m_portReadable, &QSocketNotifier::activated, this, &TRedirectorCore::onPortRxChar);
    }
    logLine(QStringLiteral("Virtual serial port %1 created").arg(m_portName), 0);
    setStatus(TStatusField::PortStatus, QStringLiteral("Created"));
    startTimerIfNeeded(); // a device may be connected already
    emit createFinished(true);
    return true;
}

bool TRedirectorCore::portExists() const
{
    return !m_port->linkPath().isEmpty();
}

QString TRedirectorCore::portPath() const
{
    return m_port->linkPath();
}

bool TRedirectorCore::IsPortOpen() const
{
    return m_port->IsOpen();
}

bool TRedirectorCore::DeletePort()
{
    if (m_port->IsOpen())
        return false;
    pauseDirectPath();
    disarmTimer();
    delete m_portWritable;
    m_portWritable = nullptr;
    delete m_portReadable;
    m_portReadable = nullptr;
    m_portQueue.clear();
    m_portQueueOffset = 0;
    m_port->Delete();
    m_portBusy = false;
    m_connection->Deactivate();
    if (m_server) {
        if (m_deviceSocket && m_deviceSocket != m_client) {
            QTcpSocket* device = m_deviceSocket;
            m_deviceSocket = nullptr;
            device->abort();
            device->deleteLater();
        }
        delete m_server;
        m_server = nullptr;
    }
    setStatus(TStatusField::ServerConnection, QStringLiteral("Closed"));
    logLine(QStringLiteral("Virtual serial port %1 removed").arg(m_portName), 0);
    setStatus(TStatusField::PortStatus, QStringLiteral("Removed"));
    return true;
}

void TRedirectorCore::Shutdown()
{
    pauseDirectPath();
    disarmTimer();
    if (m_createPing)
        m_createPing->Cancel();
    delete m_portWritable;
    m_portWritable = nullptr;
    delete m_portReadable;
    m_portReadable = nullptr;
    m_port->Delete();
    m_connection->Deactivate();
}

void TRedirectorCore::SessionEnd()
{
    Shutdown();
    logLine(QStringLiteral("Application was terminated by system Windows"), 0);
}

// --- the application side ---------------------------------------------------

void TRedirectorCore::onPortOpenClose(bool opened)
{
    pauseDirectPath();
    m_portHungUp = false;
    if (opened) {
        logLine(QStringLiteral("Virtual serial port %1 opened").arg(m_portName), 0);
        if (!m_settings.serverMode)
            m_connection->ActivateIfStopped(m_clientHost);
        setStatus(TStatusField::PortStatus, QStringLiteral("Opened"));
        m_counters = {};
        if (m_direct)
            m_direct->resetCounters();
        if (m_settings.serverMode && (!m_server || !m_server->isListening()) && m_clientPort) {
            delete m_server;
            m_server = new QTcpServer(this);
            connect(m_server, &QTcpServer::newConnection, this, &TRedirectorCore::onServerAccept);
            if (m_server->listen(m_options.serverAddress, m_clientPort))
                setStatus(TStatusField::ServerConnection, QStringLiteral("Listen"));
        }
        m_portOpen = true;
        // Bytes the application wrote before the event came are read now.
        onPortRxChar();
    } else {
        m_portOpen = false;
        updatePortReadable();
        logLine(QStringLiteral("Virtual serial port %1 closed").arg(m_portName), 0);
        setStatus(TStatusField::PortStatus, QStringLiteral("Closed"));
        for (TStatusField f : {TStatusField::Bits, TStatusField::StopBits, TStatusField::Parity,
                               TStatusField::Baud, TStatusField::Handshake})
            setStatus(f, QStringLiteral("-"));
        if (m_portQueueOffset < m_portQueue.size()) {
            m_dataLog.Log(QStringLiteral("Data dropped, no application holds %1 (%2 bytes)")
                              .arg(m_portName)
                              .arg(m_portQueue.size() - m_portQueueOffset));
            m_portQueue.clear();
            m_portQueueOffset = 0;
            if (m_portWritable)
                m_portWritable->setEnabled(false);
        }
        if (!m_settings.connectClosed && !m_settings.serverMode)
            m_connection->Deactivate();
    }
    emit portOpenChanged(opened);
}

void TRedirectorCore::SetFlowState(bool resume)
{
    // Only a change is signalled: an XON on every read would only repeat
    // itself, and the overrun warning once per overrun is enough.
    if (resume != m_flowStopped)
        return;
    m_flowStopped = !resume;
    switch (m_handflowMode) {
    case 0:
        // At most once a second: under a steady flow the limit is met on
        // nearly every read, and a line each time would cost more than the
        // data itself (the bytes wait in the port; nothing is lost).
        if (!resume && (!m_overrunLogged.isValid() || m_overrunLogged.hasExpired(1000))) {
            m_overrunLogged.start();
            logLine(QStringLiteral("Buffer overrun, data can be lost! (NONE Handflow)"), 2);
        }
        break;
    case 1:
        m_port->SetCTS(resume);
        break;
    case 2: {
        const char byte = resume ? '\x11' : '\x13';
        m_port->Write(&byte, 1);
        break;
    }
    }
}

void TRedirectorCore::onPortRxChar()
{
    readFromPort();
    flushAndRefill();
    updatePortReadable();
    startTimerIfNeeded();
}

void TRedirectorCore::updatePortReadable()
{
    if (!m_portReadable)
        return;
    // Watched while an application holds the port and the transmit buffer
    // has room for a read (a throttled read goes on as soon as a flush made
    // room, not on the next timer tick): a closed slave hangs up
    // continuously, and unread bytes stay readable.
    bool watch = m_portOpen && m_pendingCount < kFillLimit - 1 && !directPathActive();
    // The hang-up is looked for when watching starts and after a read found
    // nothing (a slave that closed while watched), not on every event.
    if (watch && (!m_portReadable->isEnabled() || m_portReadEmpty)) {
        pollfd p{int(m_portReadable->socket()), POLLIN, 0};
        if (::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) && !(p.revents & POLLIN))
            watch = false; // hung up before the close event came
    }
    m_portReadable->setEnabled(watch);
}

void TRedirectorCore::readFromPort()
{
    // The port tells of new bytes once after a read found it empty: read
    // until it is empty (Read gives 0) or the transmit buffer is full.
    for (;;) {
        if (m_pendingCount > kFillLimit) {
            SetFlowState(false);
            m_throttled = true;
            return;
        }
        if (!m_settings.serverMode && m_pendingCount > 0)
            m_connection->ActivateIfStopped(m_clientHost);
        const int room = kFillLimit - m_pendingCount - 1;
        if (room <= 0) {
            if (m_port->BytesAvailable() > 0) {
                SetFlowState(false);
                m_throttled = true;
            }
            return;
        }
        char* at = m_transmit.data() + m_pendingCount;
        int r = m_port->Read(at, room);
        m_portReadEmpty = r <= 0;
        if (r <= 0) {
            m_throttled = false;
            // The application may have been stopped with nothing left to
            // read (XOFF stops its output): let it go on now there is room.
            if (m_flowStopped)
                SetFlowState(true);
            return;
        }
        m_dataLog.LogReceived(m_portName, r);
        const bool full = r == room && m_port->BytesAvailable() > 0;
        // Less than asked: the read emptied the port (no second read that
        // would only find it empty; new bytes raise the notifier again).
        const bool drained = r < room;
        // Capacity is twice the fill limit: a full read of 0xFF still fits.
        if (nvtFilterOn())
            r = NvtEscapeInPlace(at, r);
        m_counters.serialRx += r;
        m_pendingCount += r;
        // Bytes wait: a connection the device closed starts again.
        if (!m_settings.serverMode && !m_deviceSocket)
            m_connection->ActivateIfStopped(m_clientHost);
        if (full) {
            SetFlowState(false);
            m_throttled = true;
            return;
        }
        SetFlowState(true);
        m_throttled = false;
        if (drained)
            return;
    }
}

void TRedirectorCore::flushAndRefill()
{
    if (m_inFlush)
        return; // bytesWritten from the socket's flush() inside this loop
    m_inFlush = true;
    const auto done = qScopeGuard([this] {
        m_inFlush = false;
        tryDirectPath();
        updatePortReadable(); // reading may have stopped or become possible
        startTimerIfNeeded();
    });
    // Send what waits; a throttled read gets its turn as soon as the buffer
    // has room again. A few rounds at most, ending on a flush: the port's
    // notifier (watched while the buffer has room) brings the next ones
    // after the other events had their turn.
    for (int round = 0;; ++round) {
        const int before = m_pendingCount;
        FlushPending();
        if (!m_throttled || m_pendingCount == before || round == 4)
            return;
        readFromPort();
    }
}

void TRedirectorCore::FlushPending()
{
    m_flushTicks = 0;
    if (!deviceReady() || m_pendingCount == 0)
        return;
    if (m_deviceSocket->state() != QAbstractSocket::ConnectedState)
        return;
    const qint64 room = kSocketWriteCap - m_deviceSocket->bytesToWrite();
    if (room <= 0)
        return; // bytesWritten calls again
    const int n = int(std::min<qint64>(room, m_pendingCount));
    const qint64 sent = writeDevice(m_transmit.data(), n);
    if (sent <= 0)
        return; // keep everything for the next try
    m_counters.lanTx += sent;
    std::memmove(m_transmit.data(), m_transmit.data() + sent, size_t(m_pendingCount - sent));
    m_pendingCount -= int(sent);
}

qint64 TRedirectorCore::writeDevice(const char* data, qint64 count)
{
    pauseDirectPath();
    qint64 done = 0;
    // Straight to the descriptor while the socket holds nothing unsent:
    // QTcpSocket::write would only buffer and post its flush through the
    // event loop. Order is kept, as buffered bytes always go first.
    const qintptr fd = m_deviceSocket->socketDescriptor();
    if (fd >= 0 && m_deviceSocket->bytesToWrite() == 0) {
        ssize_t n;
        do
            n = ::send(int(fd), data, size_t(count), MSG_NOSIGNAL | MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        if (n > 0)
            done = n;
        // An error other than a full socket is left to the socket's own
        // write below, which reports it the usual way.
    }
    if (done == count)
        return done;
    const qint64 queued = m_deviceSocket->write(data + done, count - done);
    if (queued < 0)
        return done > 0 ? done : -1;
    // Out now, not on the next event loop pass. flush() may emit
    // bytesWritten, which comes back through flushAndRefill (guarded).
    m_deviceSocket->flush();
    return done + queued;
}

void TRedirectorCore::SendKeepConnection()
{
    m_keepTicks = 0;
    if (!(m_settings.nvtEnabled && m_settings.keepConnection) || !m_deviceSocket)
        return;
    sendRaw(BuildKeepConnectionMessage());
    logLine(QStringLiteral("Keep connection message sent"), 0);
}

bool TRedirectorCore::timerNeeded() const
{
    // Bytes wait (flush, throttled re-read, port retry) or the
    // keep-connection message counts its ticks on a connection.
    return m_pendingCount > 0 || m_throttled || m_portQueueOffset < m_portQueue.size() ||
           (m_settings.nvtEnabled && m_settings.keepConnection && m_deviceSocket);
}

void TRedirectorCore::startTimerIfNeeded()
{
    if (m_timerArmed && !m_mainTimer.isActive() && timerNeeded())
        m_mainTimer.start();
}

void TRedirectorCore::disarmTimer()
{
    m_timerArmed = false;
    m_mainTimer.stop();
}

void TRedirectorCore::onTimer()
{
    if (m_keepTicks++ >= m_options.keepTicks)
        SendKeepConnection();
    if (++m_flushTicks > 1) {
        FlushPending();
        if (m_throttled) {
            readFromPort();
            flushAndRefill();
        }
        updatePortReadable();
    }
    if (m_portQueueOffset < m_portQueue.size())
        drainPortQueue(); // retries a port that refused bytes
    // Idle: no ticks until there is work again (startTimerIfNeeded).
    if (!timerNeeded())
        m_mainTimer.stop();
}

// --- line settings from the application -----------------------------------

void TRedirectorCore::applySetting(const TRemotePortSetting& setting)
{
    if (!setting.send.isEmpty())
        sendPortCommand(setting.send);
    if (!setting.logText.isEmpty())
        logLine(setting.logText, setting.logLevel);
    if (setting.baudLabel)
        setStatus(TStatusField::Baud, *setting.baudLabel);
    if (setting.bitsLabel)
        setStatus(TStatusField::Bits, *setting.bitsLabel);
    if (setting.parityLabel)
        setStatus(TStatusField::Parity, *setting.parityLabel);
    if (setting.stopBitsLabel)
        setStatus(TStatusField::StopBits, *setting.stopBitsLabel);
    if (setting.handshakeLabel)
        setStatus(TStatusField::Handshake, *setting.handshakeLabel);
    if (setting.handflowMode)
        m_handflowMode = *setting.handflowMode;
}

void TRedirectorCore::sendPortCommand(const QByteArray& bytes)
{
    if (!m_settings.standardRfc2217) {
        sendRaw(bytes);
        return;
    }
    // One setting may be several sub-negotiations: each goes on its own.
    qsizetype start = 0;
    for (qsizetype i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] != '\xFF')
            continue;
        if (bytes[i + 1] == '\xFF') {
            ++i; // an escaped 0xFF value byte
            continue;
        }
        if (bytes[i + 1] != '\xF0')
            continue;
        QByteArray command = bytes.mid(start, i + 2 - start);
        start = i + 2;
        ++i;
        // Standard numbering of the stop size: 1 one, 2 two, 3 one and a half.
        if (command.size() >= 5 && std::uint8_t(command[3]) == kSetStopSize) {
            const std::uint8_t v = std::uint8_t(command[4]);
            command[4] = char(v == 2 ? 3 : v == 3 ? 2 : v);
        }
        m_rfc2217->SendCommand(command);
    }
}

bool TRedirectorCore::portSetupOn() const
{
    return m_settings.nvtEnabled && m_settings.nvtPortSetup && deviceReady();
}

bool TRedirectorCore::deviceReady() const
{
    // A device that sends a TEA challenge takes nothing before the answer.
    return m_deviceSocket && (!m_settings.useTeaAuth || m_teaDone);
}

void TRedirectorCore::onBaudRate(int baudRate)
{
    m_lastBaudRate = baudRate;
    applySetting(RemoteBaudRate(baudRate, portSetupOn()));
}

void TRedirectorCore::onLineControl(int stopBits, int parity, int wordLength)
{
    m_lastLine = LineControl{stopBits, parity, wordLength};
    applySetting(RemoteLineControl(stopBits, parity, wordLength, portSetupOn()));
}

void TRedirectorCore::onHandflow(int controlHandShake, int flowReplace)
{
    m_lastHandflow = std::make_pair(controlHandShake, flowReplace);
    applySetting(RemoteHandflow(controlHandShake, flowReplace, portSetupOn()));
}

void TRedirectorCore::resendLineSettings()
{
    // A standard server starts from its own defaults: give it the
    // application's current settings once it accepted the option.
    if (!portSetupOn())
        return;
    if (m_lastBaudRate > 0)
        applySetting(RemoteBaudRate(m_lastBaudRate, true));
    if (m_lastLine)
        applySetting(RemoteLineControl(m_lastLine->stopBits, m_lastLine->parity,
                                       m_lastLine->wordLength, true));
    if (m_lastHandflow)
        applySetting(RemoteHandflow(m_lastHandflow->first, m_lastHandflow->second, true));
}

// --- device sockets ----------------------------------------------------------

bool TRedirectorCore::sendRaw(const QByteArray& bytes)
{
    if (!deviceReady() || bytes.isEmpty() ||
        m_deviceSocket->state() != QAbstractSocket::ConnectedState)
        return false;
    return writeDevice(bytes.constData(), bytes.size()) == bytes.size();
}

void TRedirectorCore::SendToDevice(const QByteArray& bytes)
{
    if (QThread::currentThread() == thread()) {
        sendRaw(bytes);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, bytes] { sendRaw(bytes); }, Qt::QueuedConnection);
}

bool TRedirectorCore::clientSocketActive() const
{
    return m_client->state() != QAbstractSocket::UnconnectedState;
}

void TRedirectorCore::OpenClientSocket()
{
    if (m_client->state() != QAbstractSocket::UnconnectedState)
        CloseClientSocket();
    // Unbuffered: a read notification only raises readyRead, and
    // onDeviceReadable reads the descriptor once, straight into its own
    // buffer (no size query, no copy through the socket's buffer).
    m_client->connectToHost(m_clientHost.isEmpty() ? m_settings.ip.trimmed() : m_clientHost,
                            m_clientPort ? m_clientPort : quint16(m_settings.port.toUInt()),
                            QIODevice::ReadWrite | QIODevice::Unbuffered);
}

void TRedirectorCore::CloseClientSocket()
{
    pauseDirectPath();
    if (m_client->state() == QAbstractSocket::UnconnectedState)
        return;
    m_closingClient = true;
    m_client->abort();
    m_closingClient = false;
    if (m_deviceSocket == m_client)
        m_deviceSocket = nullptr;
}

void TRedirectorCore::attachDeviceSocket(QTcpSocket* socket)
{
    pauseDirectPath();
    m_deviceSocket = socket;
    m_teaDone = false;
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Bounded, so that a port that cannot keep up holds the device back
    // through TCP instead of piling up here.
    socket->setReadBufferSize(kSocketReadBuffer);
    if (m_settings.standardRfc2217)
        m_rfc2217->Start();
    flushAndRefill();
}

void TRedirectorCore::onClientConnected()
{
    logLine(QStringLiteral("Connected device %1").arg(m_settings.ip), 0);
    emit clientConnected();
    attachDeviceSocket(m_client);
    m_connection->SignalConnected();
}

void TRedirectorCore::onClientDisconnected()
{
    pauseDirectPath();
    logLine(QStringLiteral("Disconneted device %1").arg(m_settings.ip), 0);
    if (m_deviceSocket == m_client) {
        m_deviceSocket = nullptr;
        m_rfc2217->Stop();
    }
    // The device closed the connection: the connection thread learns of it
    // (a stopped connection starts again when bytes wait or the port is
    // reopened; with renew it reconnects once the device answers).
    if (!m_closingClient && !m_ioBorrowed) {
        const int state = m_connection->state();
        if (state == TConnection::Connected || state == TConnection::Suspended)
            m_connection->SocketFailed(10053);
    }
}

void TRedirectorCore::onClientError(QAbstractSocket::SocketError error)
{
    pauseDirectPath();
    if (error == QAbstractSocket::RemoteHostClosedError)
        return; // a graceful close: onClientDisconnected handles it
    if (m_closingClient)
        return;
    if (m_ioBorrowed) {
        emit ioSocketFailed();
        return;
    }
    logLine(QStringLiteral("Winsock error %1").arg(winsockCode(error)), 2);
    m_connection->SocketFailed(winsockCode(error));
}

void TRedirectorCore::onServerAccept()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        if (m_deviceSocket) {
            socket->abort();
            socket->deleteLater();
            logLine(QStringLiteral("Connection refused (more than 1 client not suported)"), 2);
            continue;
        }
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onDeviceReadable(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this] { flushAndRefill(); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (m_deviceSocket == socket) {
                m_deviceSocket = nullptr;
                m_rfc2217->Stop();
                logLine(QStringLiteral("Disconnected"), 0);
                setStatus(TStatusField::ServerConnection, QStringLiteral("Listen"));
            }
            socket->deleteLater();
        });
        connect(socket, &QTcpSocket::errorOccurred, this,
                [this, socket](QAbstractSocket::SocketError error) {
                    if (error == QAbstractSocket::RemoteHostClosedError)
                        return; // the disconnect handler follows
                    logLine(QStringLiteral("Winsock error"), 2);
                    setStatus(TStatusField::ServerConnection, QStringLiteral("Error"));
                    if (m_deviceSocket == socket) {
                        m_deviceSocket = nullptr;
                        m_rfc2217->Stop();
                    }
                });
        logLine(QStringLiteral("Connected"), 0);
        setStatus(TStatusField::ServerConnection, QStringLiteral("Connected"));
        attachDeviceSocket(socket);
    }
}

void TRedirectorCore::onClientReadFailed()
{
    // An unbuffered socket reports the end of the connection (or a read
    // error) only through read() returning -1: it is unconnected already but
    // emits neither errorOccurred nor disconnected, so they are served here.
    const QAbstractSocket::SocketError error = m_client->error();
    m_client->abort(); // closes the device; no signal while unconnected
    if (m_closingClient)
        return;
    onClientError(error);
    onClientDisconnected();
}

void TRedirectorCore::onDeviceReadable(QTcpSocket* socket)
{
    // The direct path reads it; the socket's notifier switches itself off
    // after a second unanswered notification.
    if (directPathActive())
        return;
    readDevice(socket);
    tryDirectPath();
}

void TRedirectorCore::readDevice(QTcpSocket* socket)
{
    if (m_rxBuffer.empty())
        m_rxBuffer.resize(kSocketReadBuffer);
    // Until the socket is drained (a read gives less than asked), the port
    // is full (TCP holds the rest back until it drains) or the socket goes.
    while (socket == m_deviceSocket && m_portQueueOffset >= m_portQueue.size()) {
        const qint64 n = socket->read(m_rxBuffer.data(), kSocketReadBuffer);
        if (n < 0) {
            if (socket == m_client && socket->state() == QAbstractSocket::UnconnectedState)
                onClientReadFailed();
            return;
        }
        if (n > 0)
            processDeviceBlock(m_rxBuffer.data(), n);
        if (n < kSocketReadBuffer)
            return;
    }
}

void TRedirectorCore::processDeviceBlock(const char* data, qint64 count)
{
    m_counters.lanRx += count;
    m_dataLog.LogReceived(m_settings.ip, count);
    QByteArray filtered;
    if (m_settings.standardRfc2217) {
        filtered = m_rfc2217->FilterIncoming(QByteArray::fromRawData(data, count));
        if (filtered.isEmpty())
            return;
        data = filtered.constData();
        count = filtered.size();
    }
    if (!m_teaDone && m_settings.useTeaAuth) {
        // The first block of a connection is the challenge: it never reaches
        // the port, whether or not it checks out.
        m_teaDone = true;
        std::array<std::uint32_t, 4> key{};
        for (int i = 0; i < 4; ++i)
            key[i] = TeaKeyWordFromText(m_settings.tea[i].toStdString()).value_or(0);
        const auto answer =
            AnswerTeaChallenge(key, {reinterpret_cast<const std::uint8_t*>(data), size_t(count)});
        if (answer) {
            writeDevice(reinterpret_cast<const char*>(answer->data()), qint64(answer->size()));
            flushAndRefill(); // what the application wrote meanwhile
        } else
            logLine(
                QString::fromLatin1(kTeaCrcErrorText.data(), qsizetype(kTeaCrcErrorText.size())),
                2);
        return;
    }
    if (nvtFilterOn()) {
        m_scratch.clear();
        m_scratch.reserve(size_t(count) + TNvtFilter::kMaxCommandLength);
        m_filter.Filter({reinterpret_cast<const std::uint8_t*>(data), size_t(count)}, m_scratch);
        deliverToPort(reinterpret_cast<const char*>(m_scratch.data()), int(m_scratch.size()));
    } else {
        deliverToPort(data, int(count));
    }
}

void TRedirectorCore::deliverToPort(const char* data, int count)
{
    if (count <= 0)
        return;
    if (!m_port->IsOpen()) {
        // A pty would keep them for the next application, stale.
        m_dataLog.Log(QStringLiteral("Data dropped, no application holds %1 (%2 bytes)")
                          .arg(m_portName)
                          .arg(count));
        return;
    }
    if (m_portQueueOffset < m_portQueue.size()) {
        m_portQueue.append(data, count);
        return;
    }
    const int written = m_port->Write(data, count);
    if (written < 0) {
        m_dataLog.Log(
            QStringLiteral("Data dropped, %1 can't take it (%2 bytes)").arg(m_portName).arg(count));
        return;
    }
    m_counters.serialTx += written;
    if (written < count) {
        m_portQueue = QByteArray(data + written, count - written);
        m_portQueueOffset = 0;
        if (m_portWritable)
            m_portWritable->setEnabled(true);
        startTimerIfNeeded();
    }
}

void TRedirectorCore::drainPortQueue()
{
    if (m_portQueueOffset < m_portQueue.size()) {
        if (!m_port->IsOpen()) {
            m_dataLog.Log(QStringLiteral("Data dropped, no application holds %1 (%2 bytes)")
                              .arg(m_portName)
                              .arg(m_portQueue.size() - m_portQueueOffset));
            m_portQueueOffset = m_portQueue.size();
        } else {
            const int written = m_port->Write(m_portQueue.constData() + m_portQueueOffset,
                                              int(m_portQueue.size() - m_portQueueOffset));
            if (written > 0) {
                m_counters.serialTx += written;
                m_portQueueOffset += written;
            }
        }
    }
    if (m_portQueueOffset < m_portQueue.size())
        return;
    m_portQueue.clear();
    m_portQueueOffset = 0;
    if (m_portWritable)
        m_portWritable->setEnabled(false);
    // Bytes the socket held back while the port was full (an unbuffered
    // socket stopped watching its descriptor, so it is read even when it
    // looks empty: that also finds a close that came meanwhile).
    if (m_deviceSocket)
        onDeviceReadable(m_deviceSocket);
}

// --- the direct path -----------------------------------------------------------

TByteCounters TRedirectorCore::counters() const
{
    TByteCounters c = m_counters;
    if (m_direct) {
        const auto& d = m_direct->counters();
        c.lanRx += d.lanRx.load(std::memory_order_relaxed);
        c.lanTx += d.lanTx.load(std::memory_order_relaxed);
        c.serialRx += d.serialRx.load(std::memory_order_relaxed);
        c.serialTx += d.serialTx.load(std::memory_order_relaxed);
    }
    return c;
}

bool TRedirectorCore::directPathActive() const
{
    return m_direct && m_direct->active();
}

void TRedirectorCore::tryDirectPath()
{
    // Only the client socket is unbuffered (its notifier stays off while
    // nobody reads it); the NVT filter must be between commands.
    if (directPathActive() || m_serveQueued || !m_deviceSocket || m_deviceSocket != m_client ||
        !deviceReady() || !m_portReadable || !m_portOpen || m_portHungUp)
        return;
    if (m_pendingCount > 0 || m_throttled || m_flowStopped ||
        m_portQueueOffset < m_portQueue.size() || m_settings.standardRfc2217)
        return;
    if (nvtFilterOn() && (m_filter.state() != TNvtFilter::State::Data || m_filter.timerArmed()))
        return;
    if (m_deviceSocket->state() != QAbstractSocket::ConnectedState ||
        m_deviceSocket->bytesToWrite() > 0)
        return;
    TDirectPath::Run run;
    run.socketFd = int(m_deviceSocket->socketDescriptor());
    run.portFd = m_port->writableFd();
    if (run.socketFd < 0 || run.portFd < 0)
        return;
    run.nvt = nvtFilterOn();
    run.portName = m_portName;
    run.deviceName = m_settings.ip;
    if (!m_direct)
        m_direct = std::make_unique<TDirectPath>(*m_port, m_dataLog, [this] {
            // Does nothing when it was stopped here meanwhile.
            QMetaObject::invokeMethod(
                this, [this] { pauseDirectPath(); }, Qt::QueuedConnection);
        });
    m_portReadable->setEnabled(false);
    m_direct->start(run);
}

void TRedirectorCore::pauseDirectPath()
{
    if (!directPathActive())
        return;
    TDirectPath::Handback back = m_direct->stop();
    // Taken back in the order the path would have passed them on. The
    // transmit buffer is empty while the path runs, and one escaped read of
    // the path fits in it.
    static_assert(2 * TDirectPath::kPortRead <= kTransmitCapacity);
    if (!back.toDevice.isEmpty()) {
        Q_ASSERT(m_pendingCount == 0);
        const int n =
            int(std::min<qsizetype>(back.toDevice.size(), kTransmitCapacity - m_pendingCount));
        std::memcpy(m_transmit.data() + m_pendingCount, back.toDevice.constData(), size_t(n));
        m_pendingCount += n;
    }
    if (!back.toPort.isEmpty())
        deliverToPort(back.toPort.constData(), int(back.toPort.size()));
    if (!back.fromDevice.isEmpty())
        processDeviceBlock(back.fromDevice.constData(), back.fromDevice.size());
    if (back.portHungUp)
        m_portHungUp = true;
    // The socket's notifier may be off until it is read: the read, and the
    // next start, come once the caller is done.
    if (!m_serveQueued) {
        m_serveQueued = true;
        QMetaObject::invokeMethod(
            this, [this] { serveAfterDirectPath(); }, Qt::QueuedConnection);
    }
}

void TRedirectorCore::serveAfterDirectPath()
{
    m_serveQueued = false;
    if (m_deviceSocket)
        readDevice(m_deviceSocket); // also finds an end or error of the socket
    flushAndRefill();
}

void TRedirectorCore::onCommand(const std::uint8_t* bytes, std::size_t count)
{
    if (!m_settings.serverMode)
        if (const auto reply = DecodeIoReply(bytes, count))
            emit ioReply(reply->code, reply->value);
    ForwardToControlClients(QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(count)));
}

} // namespace korv
