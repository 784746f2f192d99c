#include "manager/headless/headlessrunner.h"

#include "engine/ext/extdlldef.h"
#include "engine/common/fmtmsg.h"
#include "engine/store/globalsettings.h"
#include "engine/store/inifilefuncv2.h"
#include "engine/lang/langmsgc.h"
#include "engine/threads/priority.h"
#include "engine/store/programdir.h"
#include "engine/common/showmsgc.h"
#include "engine/sync/syncheck.h"
#include "engine/portset/buildintffactory.h"
#include "platform/os/openfilelimit.h"
#include "platform/vsport/vsport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace korv
{

namespace
{

int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t r = ::write(g_signalPipe[1], &byte, 1);
}

const QString kGlobal = QString::fromLatin1(kGlobalSection);

} // namespace

THeadlessRunner::THeadlessRunner(FILE* out, QObject* parent) : QObject(parent), m_out(out) {}

THeadlessRunner::~THeadlessRunner()
{
    // Transports are freed before the library they may call goes away.
    m_manager.reset();
    UnloadExtDll();
    if (GConfigIni() == m_ini.get())
        SetGConfigIni(nullptr);
}

bool THeadlessRunner::start()
{
    raiseOpenFileLimit();
    setMessagesHeadless(true);

    const QString dir = programDirectory();
    if (dir.isEmpty()) {
        std::fprintf(stderr, "korvp: no program directory (set KORV_HOME)\n");
        return false;
    }
    m_ini = std::make_unique<TIniFile>(dir + QString::fromLatin1(kSettingsFileName));
    SetGConfigIni(m_ini.get());

    // Without the choosers: a first start takes English and Client and writes both.
    QString language;
    if (!ReadStrDef(m_ini.get(), kGlobal, QStringLiteral("Global_Language"), false, {}, language)) {
        language = QStringLiteral("English.ini");
        WriteStr(m_ini.get(), kGlobal, QStringLiteral("Global_Language"), language);
    }
    if (!LoadLanguage(language))
        std::fprintf(stderr, "korvp: language file %s not found\n", qPrintable(language));
    installMessageLookup();

    QString modeToken;
    ReadStrDef(m_ini.get(), kGlobal, QStringLiteral("RunMode"), false, {}, modeToken);
    if (runModeFromToken(modeToken) == rm_none) {
        modeToken = runModeToken(rm_master);
        WriteStr(m_ini.get(), kGlobal, QStringLiteral("RunMode"), modeToken);
    }

    TGlobalSettings& settings = GlobalSettings();
    if (!ReadGlobalSettings(m_ini.get(), settings))
        std::fprintf(stderr, "korvp: settings could not be saved: %s\n",
                     qPrintable(m_ini->lastError()));
    settings.RunMode = runModeFromToken(modeToken);
    TVSPort::setSlaveAccess(settings.vsp_group, settings.vsp_mode);
    applyProcessPriority(settings.process_priority);
    InstallSyncCheck();

    QString extDll = QStringLiteral("extdllp.so");
    ReadStrDef(m_ini.get(), kGlobal, QStringLiteral("ExtDll"), true, extDll, extDll);
    if (LoadExtDll(dir + QLatin1Char('/') + extDll) == 0)
        print(QString(), FormatText(messageText(QStringLiteral("msg_HaveExtdll")), {extDll}));

    m_list = std::make_unique<TPortListModel>();
    m_manager = createBuildIntf(settings.RunMode, m_list.get());
    if (!m_manager) {
        std::fprintf(stderr, "korvp: run mode %s is not available headless yet\n",
                     qPrintable(modeToken));
        return false;
    }
    m_manager->setGConfig_ini(m_ini.get());
    m_manager->setRunmode(settings.RunMode);
    m_manager->setVSPSec(QStringLiteral("VSP"));
    wireEvents();
    installSignalHandlers();

    if (settings.Start_restvsp) {
        try {
            TVSPort bus;
            bus.ResetBus();
        } catch (...) {
        }
    }
    if (settings.boot_initvsp) {
        try {
            m_manager->StartAll();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "korvp: %s\n", e.what());
        }
    }
    print(QString(), QStringLiteral("running: %1 port(s), run mode %2, folder %3")
                         .arg(m_list->count())
                         .arg(modeToken, dir));
    return true;
}

void THeadlessRunner::stop()
{
    if (m_stopped || !m_manager)
        return;
    m_stopped = true;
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
        m_manager->SaveAll();
    }
    m_manager.reset();
    UnloadExtDll();
    print(QString(), QStringLiteral("stopped"));
}

void THeadlessRunner::print(const QString& port, const QString& text)
{
    const QString line =
        QStringLiteral("%1 %2 %3\n")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")),
                 port.isEmpty() ? QStringLiteral("-") : port, text);
    m_out.post(line.toUtf8());
}

void THeadlessRunner::wireEvents()
{
    TPortListModel* list = m_list.get();
    m_manager->OnAfterAddVSP = [this, list](QObject*, TIntfItem* row) {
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
    m_manager->OnIntfVSPStateUpdate = [this, list](QObject*, TIntfItem* row, const TVSPInfo& info) {
        const QString state = list->ApplyStateUpdate(row, info);
        print(row->Caption,
              QStringLiteral("%1 (%2)").arg(state, list->text(row, TPortListModel::col_config)));
    };
}

void THeadlessRunner::installSignalHandlers()
{
    if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_signalNotifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(m_signalNotifier, &QSocketNotifier::activated, this, &THeadlessRunner::onSignal);
    struct sigaction action {
    };
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

void THeadlessRunner::onSignal()
{
    char buffer[16];
    while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
    }
    stop();
    emit finished();
}

} // namespace korv
