#pragma once

#include "redirector/iothread.h"
#include "redirector/redirectorcore.h"
#include "redirector/redirectorsettings.h"
#include "redirector/settingsreport.h"
#include "redirector/ui/settingsf.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSettings;
class QSystemTrayIcon;
class QTabWidget;
class QTableWidget;
class QTimer;

namespace korv
{

class TBoolRadioButton;
class TCloseRequestListener;
class TControllerThread;
class TDataLogger;
class TLed;
class TNewCheckBox;
class TProcessingLogger;
class TRedirectorCore;
class TRelayThread;
class TSettingsForm;
class TSingleInstance;
class TUDPThread;

// What the window needs from its surroundings: where settings, logs, the
// close-request socket and the single-instance marker live, and how message
// boxes are answered (tests answer them through one hook).
struct TMainFormEnvironment {
    QString programPath;      // for the log file names and the autostart entry
    QString runtimeDirectory; // close-request socket, single-instance marker
    QString logFolder;        // folder of the two log files
    quint16 searchPort = 9999;
    QString searchTarget = QStringLiteral("255.255.255.255");
    // Core timings (tests shorten them).
    TCoreOptions coreOptions;
    // The device ports of the report's dialogues.
    TSettingsReport::Ports reportPorts;
    // Every Yes/No question and every message box goes through these; unset,
    // they are message boxes (tests answer them here).
    std::function<bool(const QString& text)> ask;
    std::function<void(const QString& caption, const QString& text)> message;
    quint16 searchBindPort = 9999;
    // Settings store; null: the user's QSettings "Brantel"/"VSP".
    std::function<QSettings*()> newStore;
};

// Marks the window's labels that show values (set while building the pages).
inline constexpr char kValueLabelProperty[] = "korvValueLabel";

// The redirector's one window: a virtual serial port bridged to one device.
// The window shows state and forwards the user's actions; the byte path, the
// sockets and the port belong to TRedirectorCore.
class TMainForm : public QWidget
{
    Q_OBJECT
public:
    // args: the command line without the program name.
    TMainForm(const QStringList& args, TMainFormEnvironment environment, QWidget* parent = nullptr);
    ~TMainForm() override;

    // False when the command line was bad (the error was shown and logged):
    // the program ends.
    bool started() const { return m_started; }

    // The configuration the controls hold now.
    TRedirectorSettings settings() const;
    void applySettings(const TRedirectorSettings& settings);

    // Operations of the window (also used by the screenshot tour and tests).
    void CreateCOMBitBtnClick();
    void DeleteCOMBitBtnClick();
    void HideBitBtnClick();
    void UDPSearchBitBtnClick();
    void SaveSettingsBitBtnClick();
    void ShowSettingsBitBtnClick();
    void showLicense();
    // The close request of the terminator: the normal close path.
    void closeRequested();
    // A termination signal: the normal close path without the question
    // (nobody could answer it); closed() follows.
    void closeWithoutQuestion();
    // The session ends (log-off): agree, save, delete the port.
    void endSession();

    TRedirectorCore* core() const { return m_core.get(); }
    TSettingsForm* reportWindow() const { return m_report; }
    QTabWidget* pages() const { return m_pages; }
    QTabWidget* ioPages() const { return m_ioPages; }
    QString portName() const;
    bool trayAvailable() const;

signals:
    // A line was added to the log window (tests follow the log through it).
    void logLine(const QString& line);
    // The window closed for good (the program ends).
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWindow();
    void freezeValueLabels();
    QWidget* buildPortPage();
    QWidget* buildSearchPage();
    QWidget* buildIoPage();
    QWidget* buildSettingsPage();
    void buildTray();

    void FormCreate(const QStringList& args);
    void FormShow();
    void EnableSetup(bool setupEnabled, bool deleteEnabled);
    void CreateVirtualPort();
    void OnCreateFinished(bool created);
    // Hands the controls' values to the core.
    void pushSettings();
    void applyStatus(int field, const QString& text);
    void Log(const QString& text, int level);
    void LogMessagesMemoChange(const QString& line);
    void RxTxLabelTimerTimer();
    void ComPortComboBoxChange();
    void TCPServerModeCheckBoxClick();
    void NVTEnabledCheckBoxClick();
    void NVTPortSetupCheckBoxClick();
    void PingToKeepCheckBoxClick();
    void AutoRenewCheckBoxClick();
    void LogEnabledNewCheckBoxClick();
    void ControlChannelCheckBoxClick();
    void ControlChannelEditExit();
    void StartOnBootCheckBoxClick();
    void MainPageControlChange(int index);
    void OnDeviceFound();
    void UDPSearchStringGridClick();
    void UDPUseThisIPBitBtnClick();
    void UdpSearchStringGridDblClick();
    // Binary I/O page.
    using IoThreadFactory = std::function<TIoThread*(const TIoThread::Options&)>;
    void startIoThread(const IoThreadFactory& make);
    void startRelay(int mode, bool value);
    void EnableIoButtons(bool enabled);
    void HandleIoReply(quint8 value, quint8 code);
    void OnIoThreadFinished(TIoThread* thread);
    void resetProgressLater(QProgressBar* bar, int delayMs);
    // Close path; false when the user keeps the window.
    bool FormClose(bool ask);
    bool confirmClosePort();
    void message(const QString& caption, const QString& text, bool warning = false);
    QSettings* newStore() const;

    TMainFormEnvironment m_env;
    bool m_started = false;
    bool m_firstShow = true;
    bool m_closed = false;

    // State of the design.
    bool m_portBusy = false;
    bool m_startedWithParameters = false;
    bool m_canWriteRunKey = false;
    bool m_showLicense = true;
    int m_leftPage = 0;

    std::unique_ptr<TProcessingLogger> m_logger;
    std::unique_ptr<TDataLogger> m_dataLogger;
    std::unique_ptr<TRedirectorCore> m_core;
    std::unique_ptr<TUDPThread> m_search;
    std::unique_ptr<TSingleInstance> m_instance;
    TCloseRequestListener* m_closeListener = nullptr;
    QPointer<TControllerThread> m_controllerThread;
    QPointer<TRelayThread> m_relayThread;
    QPointer<TSettingsForm> m_report;
    TSettingsReport* m_reportProducer = nullptr;

    QSystemTrayIcon* m_tray = nullptr;
    QTimer* m_rxTxLabelTimer = nullptr;
    QTimer* m_startUpTimer = nullptr;

    QTabWidget* m_pages = nullptr;
    QLabel* m_logo = nullptr;
    // Virtual Serial Port page.
    QLabel* IPAddressLabel = nullptr;
    QComboBox* IPAddressComboBox = nullptr;
    QLabel* PortLabel = nullptr;
    QLineEdit* PortLabeledEdit = nullptr;
    QLabel* ComPortLabel = nullptr;
    QComboBox* ComPortComboBox = nullptr;
    QLabel* ServerPortLabel = nullptr;
    QLineEdit* ServerPortLabeledEdit = nullptr;
    QLabel* NVTModeLabel = nullptr;
    QLabel* TCPModeLabel = nullptr;
    QLabel* LANStatusClientLabel = nullptr;
    QLabel* LANStatusServerLabel = nullptr;
    QLabel* LANRxLabel = nullptr;
    QLabel* LANTxLabel = nullptr;
    QLabel* StatusLabel = nullptr;
    QLabel* BaudLabel = nullptr;
    QLabel* BitsLabel = nullptr;
    QLabel* ParityLabel = nullptr;
    QLabel* StopBitsLabel = nullptr;
    QLabel* HandshakeLabel = nullptr;
    QLabel* SerialRxLabel = nullptr;
    QLabel* SerialTxLabel = nullptr;
    QPushButton* CreateCOMBitBtn = nullptr;
    QPushButton* DeleteCOMBitBtn = nullptr;
    QPushButton* HideBitBtn = nullptr;
    QPlainTextEdit* LogMessagesMemo = nullptr;
    // UDP Search page.
    QPushButton* UDPSearchBitBtn = nullptr;
    QTableWidget* UdpSearchStringGrid = nullptr;
    QLineEdit* UDPIPAddressEdit = nullptr;
    QLineEdit* UDPMaskEdit = nullptr;
    QLineEdit* UDPGatewayEdit = nullptr;
    QLineEdit* UDPPortEdit = nullptr;
    TNewCheckBox* NVTNewCheckBox = nullptr;
    TNewCheckBox* TEANewCheckBox = nullptr;
    QPushButton* UDPUseThisIPBitBtn = nullptr;
    // Binary I/O page.
    QTabWidget* m_ioPages = nullptr;
    std::array<TLed*, 8> InIOControllerLed{};
    std::array<TBoolRadioButton*, 8> InIOController{};
    std::array<TLed*, 8> OutIOControllerLed{};
    std::array<TBoolRadioButton*, 8> OutIOController{};
    QProgressBar* ProgressBar1 = nullptr;
    QPushButton* SetIOControllerBitBtn = nullptr;
    QPushButton* ReadIOControllerBitBtn = nullptr;
    QLabel* IOControllerStatusLabel = nullptr;
    TLed* Channel1Led = nullptr;
    TLed* Channel2Led = nullptr;
    TBoolRadioButton* Channel1BoolRadioButton = nullptr;
    TBoolRadioButton* Channel2BoolRadioButton = nullptr;
    QPushButton* SetChannel1BitBtn = nullptr;
    QPushButton* SetChannel2BitBtn = nullptr;
    QLabel* Dip2Label = nullptr;
    QCheckBox* RedLedCheckBox = nullptr;
    QPushButton* SetRedLedBitBtn = nullptr;
    QPushButton* ReadIPRelayBitBtn = nullptr;
    QProgressBar* ProgressBar2 = nullptr;
    QLabel* IPRelayStatusLabel = nullptr;
    // Settings page.
    QCheckBox* NVTEnabledCheckBox = nullptr;
    QCheckBox* NVTFilterCheckBox = nullptr;
    QCheckBox* NVTPortSetupCheckBox = nullptr;
    QCheckBox* NVTKeepCheckBox = nullptr;
    QCheckBox* StandardRfc2217CheckBox = nullptr;
    QCheckBox* TEAEnabledCheckBox = nullptr;
    std::array<QLineEdit*, 4> UKEdit{};
    TNewCheckBox* LogEnabledNewCheckBox = nullptr;
    QCheckBox* TCPServerModeCheckBox = nullptr;
    QCheckBox* StartupCreateCheckBox = nullptr;
    QCheckBox* StartupHideCheckBox = nullptr;
    QCheckBox* PingFailCheckBox = nullptr;
    QCheckBox* ConnectClosedCheckBox = nullptr;
    QCheckBox* PingToKeepCheckBox = nullptr;
    QCheckBox* AutoRenewCheckBox = nullptr;
    QCheckBox* ResetCheckBox = nullptr;
    QCheckBox* LoopbackCheckBox = nullptr;
    QCheckBox* ControlChannelCheckBox = nullptr;
    QLineEdit* ControlChannelEdit = nullptr;
    QCheckBox* StartOnBootCheckBox = nullptr;
    QPushButton* SaveSettingsBitBtn = nullptr;
    QPushButton* ShowSettingsBitBtn = nullptr;
    QLabel* VersionLabel = nullptr;
};

} // namespace korv
