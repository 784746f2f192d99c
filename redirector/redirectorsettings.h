#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <functional>

class QSettings;

namespace korv
{

// Everything the redirector keeps between runs, plus the standard RFC 2217
// switch. The window shows these values; the core reads them.
//
// Persistence: QSettings in INI format, organisation "Brantel", application
// "VSP" (~/.config/Brantel/VSP.conf); value names as the registry used them.
struct TRedirectorSettings {
    bool showLicense = true;
    QString ip = QStringLiteral("192.168.1.1");
    QString port = QStringLiteral("23");       // device port (client role)
    QString serverPort = QStringLiteral("23"); // listening port (server role)
    QString comName = QStringLiteral("COM5");
    QString controlChannelPort = QStringLiteral("24");
    bool nvtEnabled = true;
    bool nvtFilter = true;
    bool nvtPortSetup = true;
    bool keepConnection = true;
    bool useTeaAuth = false;
    bool logEnabled = true;
    bool serverMode = false;
    bool startupCreate = false;
    bool startupHide = false;
    bool pingFail = true;
    bool connectClosed = true;
    bool pingToKeep = true;
    bool autoRenew = false;
    bool resetDriver = false;
    bool loopback = false;
    bool controlChannelEnable = false;
    // Standard COM-PORT-OPTION negotiation (WILL/DO, client-to-server codes);
    // off keeps the device family's own behaviour.
    bool standardRfc2217 = false;
    std::array<QString, 4> tea = {QStringLiteral("7A31C9E4"), QStringLiteral("B05D2F68"),
                                  QStringLiteral("4E9A13C7"), QStringLiteral("D2680B5F")};

    // The window's own defaults, used when the settings are not read (a run
    // with parameters other than a leading -R): address 192.168.1.60, ports
    // "0", "COM2", every box unchecked.
    static TRedirectorSettings formDefaults();

    // "NVT Enable": checking it checks the three NVT boxes, unchecking it
    // clears them.
    void setNvtEnabled(bool on);

    bool operator==(const TRedirectorSettings&) const = default;
};

inline constexpr const char* kSettingsOrganisation = "Brantel";
inline constexpr const char* kSettingsApplication = "VSP";
inline constexpr const char* kRedirectorVersion = "2.5.8";
inline constexpr const char* kRedirectorTitle = "Brantel Virtual Serial Port 2.5.8";

// Reads every value that exists over the defaults already in `settings`
// (values missing from the file keep them). An empty or missing file gives
// the table defaults when started from TRedirectorSettings{}.
void LoadSettings(QSettings& store, TRedirectorSettings& settings);
// Writes every value, "Version" included, and syncs. False when the file
// could not be written (QSettings writes it whole through a temporary file).
bool SaveSettings(QSettings& store, const TRedirectorSettings& settings);
// The store of the redirector: INI format, "Brantel"/"VSP", user scope.
QSettings* NewSettingsStore();

// The command line (program name excluded). Returns 0 when every parameter
// was accepted, else the 1-based position of the first bad one; `settings`
// then holds what was applied before it. `loadStored` runs for a leading -R
// (reading the stored settings into its argument).
//
// Switches (case-sensitive; the argument is the rest of the parameter):
//   -F -H -L -P -S -W -X with "0"/"1" (only the first character counts)
//   -N "0"/"1" (all three NVT boxes) or "f"/"k"/"p" (one box, only while
//      NVT is enabled), -R (first position only), -c <text> ("COM" + text),
//   -i <address>[:<port>], -s <port>.
// -X is ours: standard RFC 2217 negotiation off/on.
int ParseCommandLine(const QStringList& args, TRedirectorSettings& settings,
                     const std::function<void(TRedirectorSettings&)>& loadStored);

// "Error in command line parameter (<position>)".
QString CommandLineErrorText(int position);

} // namespace korv
