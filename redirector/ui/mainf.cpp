/*
 * Drives the main window of the redirector. FormCreate loads settings from the store or the
 * command line and applies them to the controls. It then creates the loggers, tray icon, core,
 * device search, single-instance guard and timers, and only after that connects the controls, so
 * every handler finds a core. Each setting change goes through pushSettings, which copies all
 * controls into a TRedirectorSettings for the core. The I/O buttons run one controller or relay
 * thread at a time on the core's client socket, and FormClose, closeWithoutQuestion and endSession
 * share m_closed so shutdown runs once.
 */
#include "redirector/ui/mainf.h"

#include "platform/os/autostart.h"
#include "redirector/closerequest.h"
#include "redirector/controllerthread.h"
#include "redirector/datalogger.h"
#include "redirector/portcommands.h"
#include "redirector/processinglogger.h"
#include "redirector/programfiles.h"
#include "redirector/relaythread.h"
#include "redirector/settingsreport.h"
#include "redirector/udpthread.h"
#include "redirector/ui/boolradiobutton.h"
#include "redirector/ui/led.h"
#include "redirector/ui/licensef.h"
#include "redirector/ui/newcheckbox.h"
#include "redirector/ui/settingsf.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSessionManager>
#include <QSettings>
#include <QSignalBlocker>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBlock>
#include <QTimer>
#include <QUrl>

namespace korv
{

namespace
{

// The window's log box keeps at most this many lines; LogMessagesMemoChange drops the oldest
// beyond it.
constexpr int kLogLines = 50;
// Name of the autostart entry that FormCreate reads and StartOnBootCheckBoxClick writes.
constexpr const char* kAutoStartName = "BrantelVSP";
// Selecting this tab opens the licence dialog instead of showing a page; MainPageControlChange
// then returns to the previous tab.
constexpr int kLicensePage = 4;

// Paints the window and tray icon at run time, so no image file is needed.
QIcon programIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0, 51, 102));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(18);
    p.setFont(f);
    p.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, QStringLiteral("B"));
    return QIcon(pixmap);
}

// A port field of the set-up: a decimal number 1..65535.
bool validPort(const QString& text)
{
    // The text is trimmed before conversion: " 80 " passes, while "0", "65536" and "8o" fail.
    bool ok = false;
    const uint v = text.trimmed().toUInt(&ok);
    return ok && v >= 1 && v <= 65535;
}

QString dotted(const QHostAddress& a)
{
    return a.isNull() ? QStringLiteral("0.0.0.0") : a.toString();
}

} // namespace

TMainForm::TMainForm(const QStringList& args, TMainFormEnvironment environment, QWidget* parent)
    : QWidget(parent), m_env(std::move(environment))
{
    // Without an injected question, closing asks through a critical box, and only Yes counts as
    // consent.
    if (!m_env.ask)
        m_env.ask = [this](const QString& text) {
            return QMessageBox::critical(this, QLatin1String(kRedirectorTitle), text,
                                         QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
        };
    setWindowIcon(programIcon());
    // The controls must exist before FormCreate reads, fills and connects them.
    buildWindow();
    FormCreate(args);
}

TMainForm::~TMainForm()
{
    // Threads first: they report to the window and the core.
    for (TIoThread* t : {static_cast<TIoThread*>(m_controllerThread.data()),
                         static_cast<TIoThread*>(m_relayThread.data())})
        delete t;
    // The search and the core go before the loggers, because the core was built with references to
    // both loggers.
    m_search.reset();
    m_core.reset();
    m_dataLogger.reset();
    m_logger.reset();
}

QSettings* TMainForm::newStore() const
{
    // The environment may supply its own store; each call returns a new object that the caller
    // owns and deletes.
    return m_env.newStore ? m_env.newStore() : NewSettingsStore();
}

QString TMainForm::portName() const
{
    return ComPortComboBox->currentText();
}

bool TMainForm::trayAvailable() const
{
    return m_tray != nullptr;
}

void TMainForm::message(const QString& caption, const QString& text, bool warning)
{
    // An injected message sink replaces both kinds of box, so the warning flag matters only for
    // the dialogs.
    if (m_env.message)
        m_env.message(caption, text);
    else if (warning)
        QMessageBox::warning(this, caption, text);
    else
        QMessageBox::critical(this, caption, text);
}

// ---------------------------------------------------------------- start-up

void TMainForm::FormCreate(const QStringList& args)
{
    m_pages->setCurrentIndex(0);
    m_ioPages->setCurrentIndex(0);

    // Any argument means a command-line start: settings come from the arguments over form defaults
    // and are not saved at close.
    m_startedWithParameters = !args.isEmpty();
    m_canWriteRunKey = canWriteAutoStart();

    TRedirectorSettings loaded;
    // Handed to ParseCommandLine as the way to load stored settings; m_showLicense follows the
    // store only when the store is actually loaded.
    const auto loadStored = [this](TRedirectorSettings& s) {
        std::unique_ptr<QSettings> store(newStore());
        LoadSettings(*store, s);
        m_showLicense = s.showLicense;
    };
    // Stays 0 when every argument is accepted; a non-zero result is the bad position that
    // CommandLineErrorText describes.
    int badPosition = 0;
    if (m_startedWithParameters) {
        loaded = TRedirectorSettings::formDefaults();
        m_showLicense = false; // the licence belongs to the stored settings
        badPosition = ParseCommandLine(args, loaded, loadStored);
    } else {
        loadStored(loaded);
    }

    // Both log files take the program's base name in the chosen folder: a program path ending in
    // redirector gives redirector.log and redirector_data.log.
    const QString folder =
        m_env.logFolder.isEmpty() ? ProgramFilesFolder(m_env.programPath) : m_env.logFolder;
    const QString base = QFileInfo(m_env.programPath).completeBaseName();
    const QString logFile = folder + QLatin1Char('/') + base + QStringLiteral(".log");
    const QString dataFile = folder + QLatin1Char('/') + base + QStringLiteral("_data.log");

    // On a bad argument the error is shown and logged, and FormCreate returns before any core or
    // search exists; m_started stays false, so FormShow never runs and closing saves nothing.
    if (badPosition != 0) {
        const QString text = CommandLineErrorText(badPosition);
        message(QStringLiteral("Brantel Virtual Serial Port"), text);
        TProcessingLogger errorLog(logFile, true);
        errorLog.Log(text, TProcessingLogger::Error);
        return;
    }

    applySettings(loaded);
    StartOnBootCheckBox->setEnabled(m_canWriteRunKey);
    // Ticked only when the entry exists and may be written.
    StartOnBootCheckBox->setChecked(m_canWriteRunKey && autoStartEnabled(kAutoStartName));

    m_logger = std::make_unique<TProcessingLogger>(logFile, false);
    connect(m_logger.get(), &TProcessingLogger::windowLine, this,
            &TMainForm::LogMessagesMemoChange);
    m_logger->setEnabled(LogEnabledNewCheckBox->isChecked());
    if (m_logger->isEnabled())
        m_logger->Log(QStringLiteral("Program execute"), TProcessingLogger::Info);
    m_dataLogger = std::make_unique<TDataLogger>(dataFile, LogEnabledNewCheckBox->isChecked());

    // buildTray runs before the core exists, so its ComPortComboBoxChange call only sets the
    // tooltip and pushes nothing.
    buildTray();

    m_core = std::make_unique<TRedirectorCore>(*m_logger, *m_dataLogger, m_env.coreOptions);
    connect(m_core.get(), &TRedirectorCore::statusChanged, this,
            [this](TStatusField field, const QString& text) { applyStatus(int(field), text); });
    connect(m_core.get(), &TRedirectorCore::createFinished, this, &TMainForm::OnCreateFinished);
    connect(m_core.get(), &TRedirectorCore::ioReply, this,
            [this](quint8 code, quint8 value) { HandleIoReply(value, code); });
    // Tells whichever I/O thread is running that the client socket connected.
    connect(m_core.get(), &TRedirectorCore::clientConnected, this, [this] {
        for (TIoThread* t : {static_cast<TIoThread*>(m_controllerThread.data()),
                             static_cast<TIoThread*>(m_relayThread.data())})
            if (t)
                t->SignalConnected();
    });
    // At most one of the two exists, since startIoThread refuses to start a second thread.
    connect(m_core.get(), &TRedirectorCore::ioSocketFailed, this, [this] {
        if (m_controllerThread)
            m_controllerThread->SignalFailed();
        else if (m_relayThread)
            m_relayThread->SignalFailed();
    });
    // This is the first push that reaches the core; after it, any status the core already holds is
    // copied into the labels.
    pushSettings();
    for (int f = 0; f < kStatusFieldCount; ++f) {
        const QString text = m_core->statusText(TStatusField(f));
        if (!text.isEmpty())
            applyStatus(f, text);
    }
    AutoRenewCheckBox->setEnabled(PingToKeepCheckBox->isChecked());

    // The worker starts and binds now; the first request is sent later from FormShow unless the
    // window starts hidden.
    m_search = std::make_unique<TUDPThread>(m_env.searchPort, QHostAddress(m_env.searchTarget),
                                            m_env.searchBindPort);
    connect(m_search.get(), &TUDPThread::deviceFound, this, &TMainForm::OnDeviceFound);
    connect(m_search.get(), &TUDPThread::setupFailed, this, [this](const QString& text) {
        message(QLatin1String(TUDPThread::kSetupCaption), text);
    });
    m_search->start();

    const QString runtime =
        m_env.runtimeDirectory.isEmpty() ? RuntimeDirectory() : m_env.runtimeDirectory;
    m_instance = std::make_unique<TSingleInstance>(runtime);
    m_core->ApplySingleInstance(m_instance->alreadyExisted());
    // A close request from another process arrives as closeRequested and takes the normal close
    // path.
    m_closeListener = new TCloseRequestListener(QLatin1String(kRedirectorTitle), runtime, this);
    connect(m_closeListener, &TCloseRequestListener::closeRequested, this,
            &TMainForm::closeRequested);

    m_rxTxLabelTimer = new QTimer(this);
    m_rxTxLabelTimer->setObjectName(QStringLiteral("RxTxLabelTimer"));
    connect(m_rxTxLabelTimer, &QTimer::timeout, this, &TMainForm::RxTxLabelTimerTimer);
    // The byte counters are copied to the labels four times a second.
    m_rxTxLabelTimer->start(250);
    m_startUpTimer = new QTimer(this);
    m_startUpTimer->setObjectName(QStringLiteral("VSPStartUpTimer"));
    m_startUpTimer->setSingleShot(true);
    // FormShow starts this one-shot when StartupCreate is ticked, so the port is created one
    // second after the first show, as if Create were pressed.
    m_startUpTimer->setInterval(1000);
    connect(m_startUpTimer, &QTimer::timeout, this, &TMainForm::CreateCOMBitBtnClick);

    // Signals of the controls, bound once the core exists.
    connect(CreateCOMBitBtn, &QPushButton::clicked, this, &TMainForm::CreateCOMBitBtnClick);
    connect(DeleteCOMBitBtn, &QPushButton::clicked, this, &TMainForm::DeleteCOMBitBtnClick);
    connect(HideBitBtn, &QPushButton::clicked, this, &TMainForm::HideBitBtnClick);
    connect(ComPortComboBox, &QComboBox::currentTextChanged, this,
            &TMainForm::ComPortComboBoxChange);
    connect(m_pages, &QTabWidget::currentChanged, this, &TMainForm::MainPageControlChange);
    connect(UDPSearchBitBtn, &QPushButton::clicked, this, &TMainForm::UDPSearchBitBtnClick);
    connect(UdpSearchStringGrid, &QTableWidget::itemSelectionChanged, this,
            &TMainForm::UDPSearchStringGridClick);
    connect(UdpSearchStringGrid, &QTableWidget::cellDoubleClicked, this,
            &TMainForm::UdpSearchStringGridDblClick);
    connect(UDPUseThisIPBitBtn, &QPushButton::clicked, this, &TMainForm::UDPUseThisIPBitBtnClick);
    // The two display boxes cannot be changed by the user.
    for (TNewCheckBox* b : {NVTNewCheckBox, TEANewCheckBox})
        connect(b, &TNewCheckBox::OnClick, b, [b](bool checked) { b->setChecked(!checked); });
    connect(LogEnabledNewCheckBox, &TNewCheckBox::OnClick, this,
            &TMainForm::LogEnabledNewCheckBoxClick);
    connect(NVTEnabledCheckBox, &QCheckBox::toggled, this, &TMainForm::NVTEnabledCheckBoxClick);
    connect(NVTPortSetupCheckBox, &QCheckBox::toggled, this, &TMainForm::NVTPortSetupCheckBoxClick);
    connect(TCPServerModeCheckBox, &QCheckBox::toggled, this,
            &TMainForm::TCPServerModeCheckBoxClick);
    connect(PingToKeepCheckBox, &QCheckBox::toggled, this, &TMainForm::PingToKeepCheckBoxClick);
    connect(AutoRenewCheckBox, &QCheckBox::toggled, this, &TMainForm::AutoRenewCheckBoxClick);
    connect(ControlChannelCheckBox, &QCheckBox::toggled, this,
            &TMainForm::ControlChannelCheckBoxClick);
    connect(ControlChannelEdit, &QLineEdit::editingFinished, this,
            &TMainForm::ControlChannelEditExit);
    connect(StartOnBootCheckBox, &QCheckBox::clicked, this, &TMainForm::StartOnBootCheckBoxClick);
    connect(SaveSettingsBitBtn, &QPushButton::clicked, this, &TMainForm::SaveSettingsBitBtnClick);
    connect(ShowSettingsBitBtn, &QPushButton::clicked, this, &TMainForm::ShowSettingsBitBtnClick);
    // Each toggle pushes the whole settings set; boxes with their own handler connected above run
    // that handler first.
    for (QCheckBox* b : {NVTFilterCheckBox, NVTKeepCheckBox, StandardRfc2217CheckBox,
                         TEAEnabledCheckBox, TCPServerModeCheckBox, StartupCreateCheckBox,
                         StartupHideCheckBox, PingFailCheckBox, ConnectClosedCheckBox,
                         ResetCheckBox, LoopbackCheckBox, NVTEnabledCheckBox, NVTPortSetupCheckBox})
        connect(b, &QCheckBox::toggled, this, &TMainForm::pushSettings);
    for (QLineEdit* e : UKEdit)
        connect(e, &QLineEdit::textChanged, this, &TMainForm::pushSettings);
    connect(IPAddressComboBox, &QComboBox::currentTextChanged, this, &TMainForm::pushSettings);
    connect(PortLabeledEdit, &QLineEdit::textChanged, this, &TMainForm::pushSettings);
    connect(ServerPortLabeledEdit, &QLineEdit::textChanged, this, &TMainForm::pushSettings);

    // I/O buttons.
    connect(SetIOControllerBitBtn, &QPushButton::clicked, this, [this] {
        // Output i is bit i: outputs 1 and 3 on give 2 + 8 = 10.
        std::uint8_t outputs = 0;
        for (int i = 0; i < 8; ++i)
            if (OutIOController[i]->Value())
                outputs |= std::uint8_t(1u << i);
        // The thread is built inside startIoThread so that its options hold the current host and
        // socket state.
        startIoThread([this, outputs](const TIoThread::Options& o) -> TIoThread* {
            return new TControllerThread(o, TControllerThread::SetOutputs, outputs, this);
        });
    });
    connect(ReadIOControllerBitBtn, &QPushButton::clicked, this, [this] {
        startIoThread([this](const TIoThread::Options& o) -> TIoThread* {
            return new TControllerThread(o, TControllerThread::ReadInputs, 0, this);
        });
    });
    connect(ReadIPRelayBitBtn, &QPushButton::clicked, this,
            [this] { startRelay(TRelayThread::Read, false); });
    connect(SetChannel1BitBtn, &QPushButton::clicked, this,
            [this] { startRelay(TRelayThread::Channel1, Channel1BoolRadioButton->Value()); });
    connect(SetChannel2BitBtn, &QPushButton::clicked, this,
            [this] { startRelay(TRelayThread::Channel2, Channel2BoolRadioButton->Value()); });
    connect(SetRedLedBitBtn, &QPushButton::clicked, this,
            [this] { startRelay(TRelayThread::RedLed, RedLedCheckBox->isChecked()); });

    // At session end the settings are saved and the core stopped without any question.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::commitDataRequest, this,
                [this](QSessionManager&) { endSession(); });
    // Marks start-up as complete; showEvent and the closing paths check it.
    m_started = true;
}

void TMainForm::buildTray()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return; // no tray host: Hide minimises to the taskbar instead
    m_tray = new QSystemTrayIcon(windowIcon(), this);
    m_tray->setObjectName(QStringLiteral("TrayIcon"));
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        // Only a single click on the icon restores the window; other activation reasons are
        // ignored.
        if (r == QSystemTrayIcon::Trigger) {
            showNormal();
            raise();
            activateWindow();
        }
    });
    // Sets the first tooltip with the current port name.
    ComPortComboBoxChange();
    m_tray->show();
}

void TMainForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Runs once, on the first show after a complete start-up.
    if (m_firstShow && m_started) {
        m_firstShow = false;
        // The window is fixed at its natural size, at least 640 x 500.
        setFixedSize(sizeHint().expandedTo(QSize(640, 500)));
        freezeValueLabels();
        FormShow();
    }
}

void TMainForm::freezeValueLabels()
{
    // A label of fixed size asks for no new layout when its text changes:
    // otherwise every counter update repaints the whole page.
    layout()->activate();
    // Only labels marked with kValueLabelProperty are fixed, at the size the activated layout gave
    // them.
    for (QLabel* l : findChildren<QLabel*>()) {
        if (l->property(kValueLabelProperty).toBool())
            l->setFixedSize(l->size());
    }
}

void TMainForm::FormShow()
{
    // Port creation waits for the one-second timer instead of starting here.
    if (StartupCreateCheckBox->isChecked())
        m_startUpTimer->start();
    // A zero-delay single shot runs after the event loop has handled the show, so the window
    // appears before hiding or searching.
    if (StartupHideCheckBox->isChecked())
        QTimer::singleShot(0, this, &TMainForm::HideBitBtnClick);
    else
        QTimer::singleShot(0, this, &TMainForm::UDPSearchBitBtnClick);
    if (m_showLicense)
        QTimer::singleShot(0, this, &TMainForm::showLicense);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    // Clicking the logo opens the address held in its tooltip; the event still goes on to the base
    // filter.
    if (watched == m_logo && event->type() == QEvent::MouseButtonRelease)
        QDesktopServices::openUrl(QUrl(m_logo->toolTip()));
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- settings

TRedirectorSettings TMainForm::settings() const
{
    // The licence flag comes from m_showLicense; every other field is read from a control.
    TRedirectorSettings s;
    s.showLicense = m_showLicense;
    s.ip = IPAddressComboBox->currentText();
    s.port = PortLabeledEdit->text();
    s.serverPort = ServerPortLabeledEdit->text();
    s.comName = ComPortComboBox->currentText();
    s.controlChannelPort = ControlChannelEdit->text();
    s.nvtEnabled = NVTEnabledCheckBox->isChecked();
    s.nvtFilter = NVTFilterCheckBox->isChecked();
    s.nvtPortSetup = NVTPortSetupCheckBox->isChecked();
    s.keepConnection = NVTKeepCheckBox->isChecked();
    s.useTeaAuth = TEAEnabledCheckBox->isChecked();
    s.logEnabled = LogEnabledNewCheckBox->isChecked();
    s.serverMode = TCPServerModeCheckBox->isChecked();
    s.startupCreate = StartupCreateCheckBox->isChecked();
    s.startupHide = StartupHideCheckBox->isChecked();
    s.pingFail = PingFailCheckBox->isChecked();
    s.connectClosed = ConnectClosedCheckBox->isChecked();
    s.pingToKeep = PingToKeepCheckBox->isChecked();
    s.autoRenew = AutoRenewCheckBox->isChecked();
    s.resetDriver = ResetCheckBox->isChecked();
    s.loopback = LoopbackCheckBox->isChecked();
    s.controlChannelEnable = ControlChannelCheckBox->isChecked();
    s.standardRfc2217 = StandardRfc2217CheckBox->isChecked();
    for (int i = 0; i < 4; ++i)
        s.tea[i] = UKEdit[i]->text();
    return s;
}

void TMainForm::applySettings(const TRedirectorSettings& s)
{
    m_showLicense = s.showLicense;
    IPAddressComboBox->setEditText(s.ip);
    PortLabeledEdit->setText(s.port);
    ServerPortLabeledEdit->setText(s.serverPort);
    ComPortComboBox->setEditText(s.comName);
    ControlChannelEdit->setText(s.controlChannelPort);
    // NVT Enable first: its rule sets the three boxes, the stored ones win.
    NVTEnabledCheckBoxClick(); // the rule, also when the state does not change
    NVTEnabledCheckBox->setChecked(s.nvtEnabled);
    NVTEnabledCheckBoxClick();
    NVTFilterCheckBox->setChecked(s.nvtFilter);
    NVTPortSetupCheckBox->setChecked(s.nvtPortSetup);
    NVTKeepCheckBox->setChecked(s.keepConnection);
    // Sets the mode label from the stored port-setup box, after the NVT rule above has set it from
    // NVT Enable.
    NVTPortSetupCheckBoxClick();
    StandardRfc2217CheckBox->setChecked(s.standardRfc2217);
    TEAEnabledCheckBox->setChecked(s.useTeaAuth);
    LogEnabledNewCheckBox->setChecked(s.logEnabled);
    TCPServerModeCheckBox->setChecked(s.serverMode);
    TCPServerModeCheckBoxClick();
    StartupCreateCheckBox->setChecked(s.startupCreate);
    StartupHideCheckBox->setChecked(s.startupHide);
    PingFailCheckBox->setChecked(s.pingFail);
    ConnectClosedCheckBox->setChecked(s.connectClosed);
    PingToKeepCheckBox->setChecked(s.pingToKeep);
    // Auto renew is usable only with ping to keep: a stored auto renew without ping gives a
    // cleared, disabled box.
    AutoRenewCheckBox->setEnabled(s.pingToKeep);
    AutoRenewCheckBox->setChecked(s.autoRenew && s.pingToKeep);
    ResetCheckBox->setChecked(s.resetDriver);
    LoopbackCheckBox->setChecked(s.loopback);
    ControlChannelCheckBox->setChecked(s.controlChannelEnable);
    // The channel port field can be edited only while the channel is off.
    ControlChannelEdit->setEnabled(!s.controlChannelEnable);
    for (int i = 0; i < 4; ++i)
        UKEdit[i]->setText(s.tea[i]);
    // Pushes once after all controls are set; during FormCreate this does nothing because the core
    // does not exist yet.
    pushSettings();
}

void TMainForm::pushSettings()
{
    // Until the core exists, changes stay in the controls only.
    if (m_core)
        m_core->setSettings(settings());
}

void TMainForm::SaveSettingsBitBtnClick()
{
    std::unique_ptr<QSettings> store(newStore());
    // A failed save is logged, not shown in a box.
    if (!SaveSettings(*store, settings()))
        Log(QStringLiteral("Settings can't be saved to ") + store->fileName(),
            TProcessingLogger::Error);
}

void TMainForm::NVTEnabledCheckBoxClick()
{
    const bool on = NVTEnabledCheckBox->isChecked();
    // Turning NVT on ticks and enables all three boxes; turning it off clears and disables them,
    // so their earlier states are lost.
    for (QCheckBox* b : {NVTFilterCheckBox, NVTPortSetupCheckBox, NVTKeepCheckBox}) {
        b->setEnabled(on);
        b->setChecked(on);
    }
    NVTModeLabel->setText(on ? QStringLiteral("Yes") : QStringLiteral("No"));
}

void TMainForm::NVTPortSetupCheckBoxClick()
{
    NVTModeLabel->setText(NVTPortSetupCheckBox->isChecked() ? QStringLiteral("Yes")
                                                            : QStringLiteral("No"));
}

void TMainForm::TCPServerModeCheckBoxClick()
{
    TCPModeLabel->setText(TCPServerModeCheckBox->isChecked() ? QStringLiteral("Client")
                                                             : QStringLiteral("Server"));
}

void TMainForm::PingToKeepCheckBoxClick()
{
    // Ignored while the core does not exist.
    if (!m_core)
        return;
    // Pushed twice: first so the core's connection knows the new ping setting before pingEnabled
    // is asked, then again with auto renew cleared.
    pushSettings();
    // The blocker keeps the cleared box from reaching AutoRenewCheckBoxClick.
    const QSignalBlocker block(AutoRenewCheckBox);
    AutoRenewCheckBox->setChecked(false);
    AutoRenewCheckBox->setEnabled(m_core->connection().pingEnabled() &&
                                  CreateCOMBitBtn->isEnabled());
    pushSettings();
}

void TMainForm::AutoRenewCheckBoxClick()
{
    pushSettings();
}

void TMainForm::LogEnabledNewCheckBoxClick()
{
    const bool on = LogEnabledNewCheckBox->isChecked();
    if (m_logger)
        m_logger->setEnabled(on);
    if (m_dataLogger)
        m_dataLogger->setEnabled(on);
    pushSettings();
}

void TMainForm::ControlChannelCheckBoxClick()
{
    ControlChannelEdit->setEnabled(!ControlChannelCheckBox->isChecked());
    pushSettings();
}

void TMainForm::ControlChannelEditExit()
{
    bool ok = false;
    int port = ControlChannelEdit->text().trimmed().toInt(&ok);
    // Anything outside 1..65535 becomes 24: "0" or "abc" gives 24, " 502 " gives 502.
    if (!ok || port < 1 || port > 65535)
        port = 24;
    ControlChannelEdit->setText(QString::number(port));
    pushSettings();
}

void TMainForm::StartOnBootCheckBoxClick()
{
    const bool on = StartOnBootCheckBox->isChecked();
    // When writing fails the box is turned back, so it does not show a state that was never
    // written.
    if (!setAutoStart(QLatin1String(kAutoStartName), on, m_env.programPath)) {
        StartOnBootCheckBox->setChecked(!on);
        message(QStringLiteral("Error"), QStringLiteral("You can't write to system registry"));
    }
}

// ---------------------------------------------------------------- port

void TMainForm::EnableSetup(bool setupEnabled, bool deleteEnabled)
{
    for (QWidget* w : std::initializer_list<QWidget*>{
             IPAddressLabel, ComPortLabel, CreateCOMBitBtn, IPAddressComboBox, PortLabeledEdit,
             ComPortComboBox, ServerPortLabeledEdit, PingToKeepCheckBox, TCPServerModeCheckBox})
        w->setEnabled(setupEnabled);
    // Use this IP also needs an address from a selected device, and Auto renew also needs Ping to
    // keep.
    UDPUseThisIPBitBtn->setEnabled(setupEnabled && !UDPIPAddressEdit->text().isEmpty());
    AutoRenewCheckBox->setEnabled(setupEnabled && PingToKeepCheckBox->isChecked());
    DeleteCOMBitBtn->setEnabled(deleteEnabled);
}

void TMainForm::CreateCOMBitBtnClick()
{
    // Ignored while the core's portBusy is true.
    if (!m_core || m_core->portBusy())
        return;
    EnableSetup(false, false);
    m_portBusy = true;
    // The log box starts empty for each attempt.
    LogMessagesMemo->clear();
    // A port field that is not a number stops here, before anything starts.
    const bool server = TCPServerModeCheckBox->isChecked();
    // Only the port of the active mode is checked: server mode checks the server port field.
    QLineEdit* field = server ? ServerPortLabeledEdit : PortLabeledEdit;
    if (!validPort(field->text())) {
        Log(QStringLiteral("Invalid port number \"%1\", virtual port isn't created")
                .arg(field->text()),
            TProcessingLogger::Error);
        m_portBusy = false;
        EnableSetup(true, false);
        return;
    }
    // The core gets the current controls before creating; OnCreateFinished later sets the buttons
    // from the result.
    pushSettings();
    m_core->StartCreate();
}

void TMainForm::OnCreateFinished(bool created)
{
    // A failed creation unlocks the setup and leaves Delete disabled; a success does the opposite.
    m_portBusy = created;
    EnableSetup(!created, created);
}

void TMainForm::DeleteCOMBitBtnClick()
{
    if (!m_core)
        return;
    // When the core refuses, the setup stays locked and only the message is shown.
    if (!m_core->DeletePort()) {
        message(QLatin1String(kRedirectorTitle),
                QStringLiteral("Virtual serial port ") + m_core->portName() +
                    QStringLiteral(" is opend, can't be removed!"));
        return;
    }
    m_portBusy = false;
    EnableSetup(true, false);
}

void TMainForm::HideBitBtnClick()
{
    if (m_tray)
        hide();
    else
        showMinimized(); // no tray host: the taskbar entry stays
}

void TMainForm::applyStatus(int field, const QString& text)
{
    // Order must follow TStatusField: field 0 fills the client LAN label, field 7 the handshake
    // label; out-of-range numbers are ignored.
    QLabel* labels[kStatusFieldCount] = {
        LANStatusClientLabel, LANStatusServerLabel, StatusLabel,   BaudLabel, BitsLabel,
        ParityLabel,          StopBitsLabel,        HandshakeLabel};
    if (field >= 0 && field < kStatusFieldCount)
        labels[field]->setText(text);
}

void TMainForm::RxTxLabelTimerTimer()
{
    if (!m_core)
        return;
    const TByteCounters c = m_core->counters();
    LANRxLabel->setText(QString::number(c.lanRx));
    LANTxLabel->setText(QString::number(c.lanTx));
    SerialTxLabel->setText(QString::number(c.serialTx));
    SerialRxLabel->setText(QString::number(c.serialRx));
}

void TMainForm::Log(const QString& text, int level)
{
    // Before the logger exists, the line goes straight to the window box.
    if (m_logger)
        m_logger->Log(text, level);
    else
        LogMessagesMemoChange(text);
}

void TMainForm::LogMessagesMemoChange(const QString& line)
{
    LogMessagesMemo->appendPlainText(line);
    QTextDocument* doc = LogMessagesMemo->document();
    // Trims from the top: when a 51st line arrives the first block is removed, so 50 remain; the
    // selection runs into the next block, so the line break goes as well.
    while (doc->blockCount() > kLogLines) {
        QTextCursor cursor(doc->firstBlock());
        cursor.select(QTextCursor::BlockUnderCursor);
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    LogMessagesMemo->moveCursor(QTextCursor::End);
    // Each shown line is passed on as logLine.
    emit logLine(line);
}

void TMainForm::ComPortComboBoxChange()
{
    if (m_tray)
        m_tray->setToolTip(QStringLiteral("Brantel Virtual Serial Port ") + portName());
    pushSettings();
}

void TMainForm::MainPageControlChange(int index)
{
    // Every other tab is remembered so that the licence tab can send the user back to it.
    if (index != kLicensePage) {
        m_leftPage = index;
        return;
    }
    {
        // With signals blocked, turning back does not call this handler again.
        const QSignalBlocker block(m_pages);
        m_pages->setCurrentIndex(m_leftPage);
    }
    // Deferred so that the dialog opens after the tab change has finished.
    QTimer::singleShot(0, this, &TMainForm::showLicense);
}

void TMainForm::showLicense()
{
    // The dialog may clear m_showLicense; the change is stored with the other settings at the next
    // save.
    TLicenseForm form(m_showLicense, this);
    form.exec();
}

// ---------------------------------------------------------------- search

void TMainForm::UDPSearchBitBtnClick()
{
    // Only a warning: the search still runs without an IPv4 network.
    if (!HasIpv4Network())
        message(QLatin1String(kRedirectorTitle),
                QStringLiteral(
                    "It's no possible to find any Brantel device on the network:\n\n1) check "
                    "physical ethernet connection or\n\n2) the network paramethers of your PC, "
                    "it's possible the problem occured by your DHCP configuration. Your actual "
                    "IP address is 127.0.0.1 (local computer network loop), please set another "
                    "IP address, gateway and mask."),
                true);
    // Earlier results leave the address list but the typed address stays; the blocker keeps this
    // from pushing settings.
    const QString text = IPAddressComboBox->currentText();
    {
        const QSignalBlocker block(IPAddressComboBox);
        IPAddressComboBox->clear();
        IPAddressComboBox->setEditText(text);
    }
    UdpSearchStringGrid->clearContents();
    // One empty row is kept as the place where the next device is written.
    UdpSearchStringGrid->setRowCount(1);
    UDPUseThisIPBitBtn->setEnabled(false);
    UDPIPAddressEdit->clear();
    UDPMaskEdit->clear();
    UDPGatewayEdit->clear();
    for (TNewCheckBox* b : {NVTNewCheckBox, TEANewCheckBox}) {
        b->setEnabled(false);
        b->setChecked(false);
    }
    if (m_search)
        m_search->StartSearch();
}

void TMainForm::OnDeviceFound()
{
    if (!m_search)
        return;
    // TakeUnshown yields only entries not listed yet, each with its table index, which the MAC
    // cell stores for later lookups.
    for (const auto& [index, record] : m_search->devices().TakeUnshown()) {
        // Each device fills the trailing empty row, then a new empty row is appended: rows 0 to
        // n-1 hold devices and row n stays empty.
        const int row = UdpSearchStringGrid->rowCount() - 1;
        auto* mac = new QTableWidgetItem(record.reply.macText());
        mac->setData(Qt::UserRole, index);
        UdpSearchStringGrid->setItem(row, 0, mac);
        const QString ip = dotted(record.reply.address());
        UdpSearchStringGrid->setItem(row, 1, new QTableWidgetItem(ip));
        // The list grows with signals blocked and the edit text restored, so the chosen address
        // and the core's settings are untouched.
        const QString text = IPAddressComboBox->currentText();
        {
            const QSignalBlocker block(IPAddressComboBox);
            IPAddressComboBox->addItem(ip);
            IPAddressComboBox->setEditText(text);
        }
        UdpSearchStringGrid->setRowCount(row + 2);
    }
}

void TMainForm::UDPSearchStringGridClick()
{
    const int row = UdpSearchStringGrid->currentRow();
    const QTableWidgetItem* mac = row >= 0 ? UdpSearchStringGrid->item(row, 0) : nullptr;
    // Clicking the empty trailing row, or no row at all, changes nothing.
    if (!mac || mac->text().isEmpty())
        return;
    // The stored index is looked up in a fresh snapshot; an index outside it is ignored.
    const auto records = m_search->devices().Snapshot();
    const int index = mac->data(Qt::UserRole).toInt();
    if (index < 0 || index >= int(records.size()))
        return;
    const TSearchReply& reply = records[index].reply;
    UDPIPAddressEdit->setText(dotted(reply.address()));
    UDPMaskEdit->setText(dotted(reply.mask()));
    UDPGatewayEdit->setText(dotted(reply.gateway()));
    UDPPortEdit->setText(QString::number(reply.dataPort()));
    NVTNewCheckBox->setEnabled(true);
    TEANewCheckBox->setEnabled(true);
    TEANewCheckBox->setChecked(reply.teaEnabled());
    NVTNewCheckBox->setChecked(reply.nvtEnabled());
    // Use this IP stays disabled while a port exists or is being created.
    UDPUseThisIPBitBtn->setEnabled(!m_portBusy);
}

void TMainForm::UDPUseThisIPBitBtnClick()
{
    IPAddressComboBox->setEditText(UDPIPAddressEdit->text());
    // A reported port of 0 leaves the current port field as it is.
    if (UDPPortEdit->text() != QLatin1String("0"))
        PortLabeledEdit->setText(UDPPortEdit->text());
    TEAEnabledCheckBox->setChecked(TEANewCheckBox->isChecked());
    NVTEnabledCheckBox->setChecked(NVTNewCheckBox->isChecked());
    // The NVT rule runs explicitly in case the checked state did not change; filter and port setup
    // then follow NVT, and keep connection stays as the rule left it.
    NVTEnabledCheckBoxClick();
    NVTFilterCheckBox->setChecked(NVTEnabledCheckBox->isChecked());
    NVTPortSetupCheckBox->setChecked(NVTEnabledCheckBox->isChecked());
    pushSettings();
}

void TMainForm::UdpSearchStringGridDblClick()
{
    const int row = UdpSearchStringGrid->currentRow();
    const QTableWidgetItem* mac = row >= 0 ? UdpSearchStringGrid->item(row, 0) : nullptr;
    // Same guard as the enabled state of Use this IP: nothing happens while a port is busy or on
    // the empty row.
    if (m_portBusy || !mac || mac->text().isEmpty())
        return;
    UDPUseThisIPBitBtnClick();
}

// ---------------------------------------------------------------- binary I/O

void TMainForm::startIoThread(const IoThreadFactory& make)
{
    // One I/O thread at a time, and none before the core exists.
    if (!m_core || m_controllerThread || m_relayThread)
        return;
    pushSettings();
    TIoThread::Options options;
    options.host = IPAddressComboBox->currentText();
    // Records whether the core's client socket was already open, so that OnIoThreadFinished closes
    // it only if the thread opened it.
    options.socketActive = m_core->clientSocketActive();
    options.pingReplyTimeoutMs = m_env.coreOptions.connection.pingReplyTimeoutMs;
    TIoThread* started = make(options);
    EnableIoButtons(false); // at once, so that a second press cannot start another
    // The factory decides the kind of thread; the pointer goes into the matching member, which the
    // reply and finish handlers check.
    if (auto* c = qobject_cast<TControllerThread*>(started))
        m_controllerThread = c;
    else
        m_relayThread = qobject_cast<TRelayThread*>(started);
    const bool controller = qobject_cast<TControllerThread*>(started) != nullptr;
    QProgressBar* bar = controller ? ProgressBar1 : ProgressBar2;
    QLabel* status = controller ? IOControllerStatusLabel : IPRelayStatusLabel;
    TRedirectorCore* core = m_core.get();
    // Socket requests and data go to the core; progress and status go to the widgets of the
    // controller or the relay.
    connect(started, &TIoThread::openSocket, core, &TRedirectorCore::OpenClientSocket);
    connect(started, &TIoThread::send, core, &TRedirectorCore::SendToDevice);
    connect(started, &TIoThread::progress, bar, &QProgressBar::setValue);
    connect(started, &TIoThread::status, status, &QLabel::setText);
    connect(started, &TIoThread::enableButtons, this, &TMainForm::EnableIoButtons);
    // finished is handled on this window's thread, where the thread can be waited on and deleted.
    connect(started, &QThread::finished, this, [this, started] { OnIoThreadFinished(started); });
    // The core treats its client socket as borrowed until OnIoThreadFinished releases it.
    m_core->setIoBorrowed(true);
    started->start();
}

void TMainForm::startRelay(int mode, bool value)
{
    startIoThread([this, mode, value](const TIoThread::Options& o) -> TIoThread* {
        return new TRelayThread(o, TRelayThread::Mode(mode), value, this);
    });
}

void TMainForm::EnableIoButtons(bool enabled)
{
    for (QPushButton* b : {SetIOControllerBitBtn, ReadIOControllerBitBtn, SetChannel1BitBtn,
                           SetChannel2BitBtn, SetRedLedBitBtn, ReadIPRelayBitBtn})
        b->setEnabled(enabled);
    // Create/Delete follow the port's state, never more than EnableSetup allows.
    const bool portExists = m_core && m_core->portExists();
    // Create stays off while a port is busy or exists, and Delete is on only when a port exists,
    // even with the I/O buttons enabled.
    CreateCOMBitBtn->setEnabled(enabled && !m_portBusy && !portExists);
    DeleteCOMBitBtn->setEnabled(enabled && portExists);
}

void TMainForm::HandleIoReply(quint8 value, quint8 code)
{
    // An input LED lights for a clear bit: value 0xFE lights only input 0.
    auto showInputs = [this, value] {
        for (int i = 0; i < 8; ++i) {
            InIOControllerLed[i]->SetLights(!(value & (1u << i)));
            InIOController[i]->SetValue(InIOControllerLed[i]->Lights());
        }
    };
    switch (code) {
    // Input changes the device sends on its own update the display whether or not a thread runs.
    case kIoInputChange:
        showInputs();
        break;
    case kIoInputs:
        // An inputs reply goes to the kind of thread that is running: the controller shows eight
        // inputs, the relay only the DIP switch in bit 4.
        if (m_controllerThread) {
            showInputs();
            IOControllerStatusLabel->setText(
                QStringLiteral("Value read in %1 ms").arg(m_controllerThread->elapsedMs()));
            // Progress shows 60 on a reply and returns to 0 later, after 100 ms for inputs and 500
            // ms for outputs.
            ProgressBar1->setValue(60);
            m_controllerThread->SignalReply(code, value);
            resetProgressLater(ProgressBar1, 100);
        } else if (m_relayThread) {
            Dip2Label->setText((value & 0x10) ? QStringLiteral("Off") : QStringLiteral("On"));
            m_relayThread->SignalReply(code, value);
        }
        break;
    case kIoOutputs:
        if (m_controllerThread) {
            for (int i = 0; i < 8; ++i) {
                // An output LED lights for a set bit, the opposite of the inputs.
                OutIOControllerLed[i]->SetLights(value & (1u << i));
                OutIOController[i]->SetValue(OutIOControllerLed[i]->Lights());
            }
            IOControllerStatusLabel->setText(
                QStringLiteral("Value read/set in %1 ms").arg(m_controllerThread->elapsedMs()));
            ProgressBar1->setValue(60);
            m_controllerThread->SignalReply(code, value);
            resetProgressLater(ProgressBar1, 500);
        } else if (m_relayThread) {
            // Relay bits: 0x01 and 0x80 light the channel LEDs, 0x20 and 0x40 set the channel
            // switches, and 0x02 is the red LED.
            Channel1Led->SetLights(value & 0x01);
            Channel2Led->SetLights(value & 0x80);
            Channel1BoolRadioButton->SetValue(value & 0x20);
            Channel2BoolRadioButton->SetValue(value & 0x40);
            RedLedCheckBox->setChecked(value & 0x02);
            m_relayThread->SignalReply(code, value);
        }
        break;
    default:
        break;
    }
}

void TMainForm::resetProgressLater(QProgressBar* bar, int delayMs)
{
    // The bar is the context object, so the reset is dropped if the bar is destroyed first.
    QTimer::singleShot(delayMs, bar, [bar] { bar->setValue(0); });
}

void TMainForm::OnIoThreadFinished(TIoThread* thread)
{
    // Waits until run has returned before the object is deleted, because finished can arrive just
    // before the thread ends.
    thread->wait();
    if (!thread->socketWasActive() && m_core)
        m_core->CloseClientSocket();
    const auto* controller = qobject_cast<TControllerThread*>(thread);
    const auto* relay = qobject_cast<TRelayThread*>(thread);
    // Decided before deleteLater: a successful read of the inputs is followed by a read of the
    // outputs.
    const bool readOutputsNext = controller &&
                                 controller->mode() == TControllerThread::ReadInputs &&
                                 controller->succeeded();
    if (relay && relay->succeeded())
        resetProgressLater(ProgressBar2, 500);
    thread->deleteLater();
    if (thread == m_controllerThread)
        m_controllerThread = nullptr;
    if (thread == m_relayThread)
        m_relayThread = nullptr;
    if (m_core)
        m_core->setIoBorrowed(false);
    EnableIoButtons(true);
    // Started only after the pointers are cleared and the core released, because startIoThread
    // refuses while a thread is set.
    if (readOutputsNext)
        startIoThread([this](const TIoThread::Options& o) -> TIoThread* {
            return new TControllerThread(o, TControllerThread::ReadOutputs, 0, this);
        });
}

// ---------------------------------------------------------------- close

bool TMainForm::confirmClosePort()
{
    // No question when no port is open.
    if (!m_core || !m_core->IsPortOpen())
        return true;
    return m_env.ask(QStringLiteral("Virtual serial port ") + m_core->portName() +
                     QStringLiteral(" is opend. If application terminate, this virtual port will "
                                    "be blocked.\nDo you want to close application?"));
}

bool TMainForm::FormClose(bool ask)
{
    // The work runs once; later calls just report that the window is closed.
    if (m_closed)
        return true;
    if (ask && !confirmClosePort())
        return false;
    if (m_closed)
        return true; // closed by a signal while the question was open
    // Saves only when the settings came from the store and start-up completed, so command-line
    // values never reach the store.
    if (!m_startedWithParameters && m_started)
        SaveSettingsBitBtnClick();
    m_closed = true;
    if (m_tray)
        m_tray->hide();
    // Running I/O threads are only asked to cancel here.
    for (TIoThread* t : {static_cast<TIoThread*>(m_controllerThread.data()),
                         static_cast<TIoThread*>(m_relayThread.data())})
        if (t)
            t->Cancel();
    if (m_core)
        m_core->Shutdown();
    return true;
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // A refused question keeps the window open.
    if (!FormClose(true)) {
        event->ignore();
        return;
    }
    event->accept();
    emit closed();
}

void TMainForm::closeRequested()
{
    // The terminator's request is a close as if by the user; a hidden window
    // is shown first so that the question (if any) is seen.
    if (m_core && m_core->IsPortOpen() && !isVisible())
        showNormal();
    // close() goes through closeEvent, which asks the question when a port is open.
    close();
}

void TMainForm::closeWithoutQuestion()
{
    if (m_closed)
        return;
    // No question is asked, and closed is emitted here because no closeEvent runs.
    FormClose(false);
    hide();
    emit closed();
}

void TMainForm::endSession()
{
    if (m_closed)
        return;
    // Saves even after a command-line start, unlike FormClose.
    if (m_started) {
        std::unique_ptr<QSettings> store(newStore());
        SaveSettings(*store, settings());
    }
    // Set before SessionEnd so that a later close does not shut down a second time.
    m_closed = true;
    if (m_core)
        m_core->SessionEnd();
}

void TMainForm::ShowSettingsBitBtnClick()
{
    // The report window and its producer are created on first use and then reused.
    if (!m_report) {
        m_report = new TSettingsForm(this);
        m_reportProducer = new TSettingsReport(this);
        connect(m_report, &TSettingsForm::failed, this,
                [this](const QString& caption, const QString& text) { message(caption, text); });
        // Closing the report window stops the producer.
        connect(m_report, &TSettingsForm::closed, m_reportProducer, &TSettingsReport::Stop);
        connect(m_reportProducer, &TSettingsReport::lineAdded, m_report, &TSettingsForm::addLine);
        connect(m_reportProducer, &TSettingsReport::textAdded, m_report, &TSettingsForm::addText);
    }
    // Each press clears the window and starts a new report from the current state.
    m_report->clear();
    m_report->show();
    m_report->raise();

    TReportInput input;
    input.settings = settings();
    input.startOnBoot = StartOnBootCheckBox->isChecked();
    input.status = StatusLabel->text();
    input.baud = BaudLabel->text();
    input.bits = BitsLabel->text();
    input.parity = ParityLabel->text();
    input.stopBits = StopBitsLabel->text();
    input.serialRx = SerialRxLabel->text();
    input.serialTx = SerialTxLabel->text();
    input.lanRx = LANRxLabel->text();
    input.lanTx = LANTxLabel->text();
    if (m_search)
        input.devices = m_search->devices().Snapshot();
    input.log = m_logger.get();
    if (m_dataLogger)
        input.dataLogFile = m_dataLogger->fileName();
    // The producer gets the collected input and the environment's report ports; its output comes
    // back through lineAdded and textAdded.
    m_reportProducer->Start(input, m_env.reportPorts);
}

} // namespace korv
