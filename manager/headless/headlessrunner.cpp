/*
 * Runs the port manager without windows. start() runs the global start-up steps, locks the port
 * directory, builds the manager for the run mode over a port list model, wires its events and
 * starts the ports; stop() prints per-port totals, stops and frees the ports and unloads the
 * extension library. Every line goes print, then the repeat folder, then write, then the line
 * writer's thread, as "<time> <port or -> <text>". A termination signal runs stop() and then emits
 * finished; m_stopped keeps stop() to one run.
 */
#include "manager/headless/headlessrunner.h"

#include "engine/common/fmtmsg.h"
#include "engine/common/showmsgc.h"
#include "engine/ext/extdlldef.h"
#include "engine/portset/buildintffactory.h"
#include "engine/store/globalsettings.h"
#include "manager/startup/terminationsignal.h"
#include "platform/os/openfilelimit.h"

#include <QCoreApplication>
#include <QDateTime>

namespace korv
{

THeadlessRunner::THeadlessRunner(FILE* out, QObject* parent)
    : QObject(parent), m_out(out),
      m_folder([this](const QString& port, const QString& text) { write(port, text); })
{
}

THeadlessRunner::~THeadlessRunner()
{
    // Transports are freed before the library they may call goes away.
    m_manager.reset();
    UnloadExtDll();
}

bool THeadlessRunner::start()
{
    // Raised before any port is built, since each port holds descriptors.
    raiseOpenFileLimit();
    setMessagesHeadless(true);
    if (m_service)
        setRunningAsService(true);

    m_startup.report = [](const QString& text) {
        std::fprintf(stderr, "korvp: %s\n", qPrintable(text));
    };
    // Each failure returns false with its reason on standard error, before any port exists.
    if (!m_startup.runGlobalSteps()) {
        std::fprintf(stderr, "korvp: no program directory (set KORV_HOME)\n");
        return false;
    }
    if (!m_startup.lockPortDirectory()) {
        std::fprintf(stderr, "korvp: %s\n", qPrintable(m_startup.lockError()));
        return false;
    }
    if (!m_startup.extDllName().isEmpty())
        print(QString(),
              FormatText(messageText(QStringLiteral("msg_HaveExtdll")), {m_startup.extDllName()}));

    const TRunMode mode = m_startup.runMode();
    m_list = std::make_unique<TPortListModel>();
    m_manager = createBuildIntf(mode, m_list.get());
    m_manager->setGConfig_ini(m_startup.ini());
    m_manager->setRunmode(mode);
    m_manager->setVSPSec(QStringLiteral("VSP"));
    // Events are wired before StartAll so the start's own events are printed.
    wireEvents();
    m_signal = new TTerminationSignal(this);
    connect(m_signal, &TTerminationSignal::received, this, [this] {
        stop();
        emit finished();
    });

    m_startup.resetBusIfConfigured();
    // A termination signal during the start ends it after the current port.
    m_manager->OnCreateProgress = [this](int, int, const QString&, bool done) {
        if (!done && TTerminationSignal::pending())
            m_manager->AbortStartAll();
    };
    // Ports start only when boot_initvsp is set; an exception from StartAll is reported, yet start
    // still returns true with the ports built so far.
    if (GlobalSettings().boot_initvsp) {
        try {
            m_manager->StartAll();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "korvp: %s\n", e.what());
        }
    }
    print(QString(), QStringLiteral("running: %1 port(s), run mode %2, folder %3")
                         .arg(m_list->count())
                         .arg(m_startup.runModeToken(), m_startup.directory()));
    if (onRunning)
        onRunning(m_list->count());
    return true;
}

void THeadlessRunner::stop()
{
    // A second call, or a call before start built the manager, does nothing.
    if (m_stopped || !m_manager)
        return;
    m_stopped = true;
    if (onStopping)
        onStopping();
    // Pending repeat counts are flushed first so they come before the totals.
    m_folder.flushAll();
    // Totals are brought up to date before the column texts are read.
    m_list->UpdateTotals();
    for (int i = 0; i < m_list->count(); ++i) {
        const TIntfItem* row = m_list->item(i);
        print(row->Caption, QStringLiteral("bytes to network %1, bytes from network %2")
                                .arg(m_list->text(row, TPortListModel::col_serialToNet),
                                     m_list->text(row, TPortListModel::col_netToSerial)));
    }
    try {
        m_manager->StopAll();
    } catch (const TKorvError& e) {
        // Headless there is nobody to ask: report, save, and stop anyway.
        print(QString(), e.text());
        // The port list is saved even when StopAll threw.
        m_manager->SaveAll();
    }
    m_manager.reset();
    UnloadExtDll();
    // Flushed again so lines raised during StopAll come before "stopped".
    m_folder.flushAll();
    print(QString(), QStringLiteral("stopped"));
}

void THeadlessRunner::print(const QString& port, const QString& text)
{
    m_folder.line(port, text);
}

void THeadlessRunner::write(const QString& port, const QString& text)
{
    // An empty port is printed as "-" so every line keeps three fields.
    const QString line =
        QStringLiteral("%1 %2 %3\n")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")),
                 port.isEmpty() ? QStringLiteral("-") : port, text);
    // The line is queued for the writer thread and dropped if that queue is full.
    m_out.post(line.toUtf8());
}

void THeadlessRunner::wireEvents()
{
    TPortListModel* list = m_list.get();
    m_manager->OnAfterAddVSP = [this, list](QObject*, TIntfItem* row) {
        // A row without Data gets an empty network name.
        const QString network = row->Data ? row->Data->TCPIPName() : QString();
        list->AfterAdd(row, network);
        print(row->Caption, QStringLiteral("added %1 %2")
                                .arg(network, list->text(row, TPortListModel::col_config)));
    };
    m_manager->OnIntfSerialEvent = [this, list](QObject*, TIntfItem* row, TSerialEventType type,
                                                const TEventData& data, bool&) {
        list->ApplySerialEvent(row, type, data);
        print(row->Caption, data.Msg);
    };
    m_manager->OnIntfTCPIPEvent = [this, list](QObject*, TIntfItem* row, TTCPIPEventType type,
                                               const TEventData& data, bool&) {
        list->ApplyTCPIPEvent(row, type, data);
        print(row->Caption, data.Msg);
    };
    // The name may be no port name at all: the line goes under "-", cut
    // to a readable length.
    m_manager->OnLineRefused = [this](const QString& line, const QString& why) {
        // A 200-character line is shown as its first 120 characters followed by "...".
        const QString shown = line.size() > 120 ? line.left(120) + QStringLiteral("...") : line;
        print(QString(), QStringLiteral("[VSP] line \"%1\" not loaded: %2").arg(shown, why));
    };
    m_manager->OnIntfVSPStateUpdate = [this, list](QObject*, TIntfItem* row, const TVSPInfo& info) {
        const QString state = list->ApplyStateUpdate(row, info);
        print(row->Caption,
              QStringLiteral("%1 (%2)").arg(state, list->text(row, TPortListModel::col_config)));
    };
}

} // namespace korv
