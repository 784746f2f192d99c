/*
 * Maps the redirector's settings struct to and from a QSettings store, and parses the command line
 * into the same struct. Two tables pair each stored value name with a pointer to the member it
 * fills, so resetting, loading and saving all walk one shared list of fields. LoadSettings only
 * overlays the keys that are present, so the caller chooses the base: the struct's initialisers or
 * formDefaults. ParseCommandLine edits the struct in place and, for a leading -R, calls back into
 * loading, so the stored values become the base that the later switches override.
 */
#include "redirector/redirectorsettings.h"

#include <QSettings>
#include <QStandardPaths>

namespace korv
{

namespace
{

// Pairs a stored value name with the bool member it fills; the pointer-to-member lets one loop
// reset, read or write every flag through s.*field.
struct BoolValue {
    const char* name;
    bool TRedirectorSettings::*field;
};

// In the order they are written.
const BoolValue kBools[] = {
    {"NVT Enabled", &TRedirectorSettings::nvtEnabled},
    {"NVT Filter", &TRedirectorSettings::nvtFilter},
    {"NVT Port setup", &TRedirectorSettings::nvtPortSetup},
    {"Keep connection", &TRedirectorSettings::keepConnection},
    {"Use TEA auth", &TRedirectorSettings::useTeaAuth},
    {"Log enabled", &TRedirectorSettings::logEnabled},
    {"Server mode", &TRedirectorSettings::serverMode},
    {"Startup create", &TRedirectorSettings::startupCreate},
    {"Startup hide", &TRedirectorSettings::startupHide},
    {"Ping fail", &TRedirectorSettings::pingFail},
    {"Connect closed", &TRedirectorSettings::connectClosed},
    {"Ping to keep", &TRedirectorSettings::pingToKeep},
    {"Auto renew", &TRedirectorSettings::autoRenew},
    {"Reset driver", &TRedirectorSettings::resetDriver},
    {"Loopback", &TRedirectorSettings::loopback},
    {"Control channel enable", &TRedirectorSettings::controlChannelEnable},
    {"Standard RFC2217", &TRedirectorSettings::standardRfc2217},
};

struct StringValue {
    const char* name;
    QString TRedirectorSettings::*field;
};

// String values follow the same pattern; their defaults come from the struct initialisers or
// formDefaults, not from this table.
const StringValue kStrings[] = {
    {"IP", &TRedirectorSettings::ip},
    {"Port", &TRedirectorSettings::port},
    {"ServerPort", &TRedirectorSettings::serverPort},
    {"COM name", &TRedirectorSettings::comName},
    {"Control channel port", &TRedirectorSettings::controlChannelPort},
};

// QSettings keeps booleans as "true"/"false"; a value written as a number
// (the registry's convention) counts as true when non-zero.
bool readBool(QSettings& store, const QString& name, bool fallback)
{
    // An absent key gives an invalid QVariant, and the caller's current value is kept.
    const QVariant v = store.value(name);
    if (!v.isValid())
        return fallback;
    // Trimming and lower-casing also accept " TRUE "; "2" is neither word, parses to 2 and gives
    // true, while "yes" fails to parse and keeps the fallback.
    const QString text = v.toString().trimmed().toLower();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    bool ok = false;
    const qlonglong n = text.toLongLong(&ok);
    return ok ? n != 0 : fallback;
}

} // namespace

// Starts from the member initialisers and overwrites the strings and every flag in kBools; the TEA
// strings keep their struct defaults.
TRedirectorSettings TRedirectorSettings::formDefaults()
{
    TRedirectorSettings s;
    s.ip = QStringLiteral("192.168.1.60");
    s.port = QStringLiteral("0");
    s.serverPort = QStringLiteral("0");
    s.comName = QStringLiteral("COM2");
    s.controlChannelPort = QStringLiteral("24");
    for (const BoolValue& b : kBools)
        s.*b.field = false;
    // The licence flag is not a check box of the form; it is read only with
    // the stored settings.
    s.showLicense = false;
    return s;
}

// Sets the master flag and the three NVT sub-flags together; a caller that wants one sub-flag to
// differ sets it afterwards, as LoadSettings and "-Nf/k/p" do.
void TRedirectorSettings::setNvtEnabled(bool on)
{
    nvtEnabled = on;
    nvtFilter = on;
    nvtPortSetup = on;
    keepConnection = on;
}

void LoadSettings(QSettings& store, TRedirectorSettings& s)
{
    s.showLicense = readBool(store, QStringLiteral("ShowLicense"), s.showLicense);
    for (const StringValue& v : kStrings)
        s.*v.field = store.value(QLatin1String(v.name), s.*v.field).toString();
    // "NVT Enabled" first switches the three boxes; their own values win.
    if (store.contains(QStringLiteral("NVT Enabled")))
        s.setNvtEnabled(readBool(store, QStringLiteral("NVT Enabled"), s.nvtEnabled));
    // This loop reads "NVT Enabled" again, with no further effect, and each sub-flag key that is
    // present overrides the group switch above. For example, NVT Enabled=true with NVT
    // Filter=false ends with the filter off and the other two on.
    for (const BoolValue& b : kBools)
        s.*b.field = readBool(store, QLatin1String(b.name), s.*b.field);
    // The four strings are stored under TEA1..TEA4; a missing key keeps the current array entry.
    for (int i = 0; i < 4; ++i) {
        const QString name = QStringLiteral("TEA%1").arg(i + 1);
        s.tea[i] = store.value(name, s.tea[i]).toString();
    }
}

// Writes every field whatever its value, so a saved file always holds the full set.
bool SaveSettings(QSettings& store, const TRedirectorSettings& s)
{
    store.setValue(QStringLiteral("ShowLicense"), s.showLicense);
    store.setValue(QStringLiteral("Version"), QString::fromLatin1(kRedirectorVersion));
    for (const StringValue& v : kStrings)
        store.setValue(QLatin1String(v.name), s.*v.field);
    for (const BoolValue& b : kBools)
        store.setValue(QLatin1String(b.name), s.*b.field);
    for (int i = 0; i < 4; ++i)
        store.setValue(QStringLiteral("TEA%1").arg(i + 1), s.tea[i]);
    // sync() forces the write now, so status() reports on this save rather than on a deferred one.
    store.sync();
    return store.status() == QSettings::NoError;
}

// The path is the generic config folder, then the organisation and application constants, then
// ".conf". The caller owns the returned object, which has no parent.
QSettings* NewSettingsStore()
{
    // Qt's own INI path for a user scope ends in ".ini"; the store is
    // ~/.config/Brantel/VSP.conf ($XDG_CONFIG_HOME honoured).
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return new QSettings(folder + QLatin1Char('/') + QLatin1String(kSettingsOrganisation) +
                             QLatin1Char('/') + QLatin1String(kSettingsApplication) +
                             QStringLiteral(".conf"),
                         QSettings::IniFormat);
}

// Each parameter is "-", a letter and optional text. An error returns its index + 1; the
// parameters before it stay applied to s.
int ParseCommandLine(const QStringList& args, TRedirectorSettings& s,
                     const std::function<void(TRedirectorSettings&)>& loadStored)
{
    for (int i = 0; i < args.size(); ++i) {
        const int position = i + 1;
        const QString& p = args[i];
        // For example, "x" or a bare "-" fails at its own position.
        if (p.size() < 2 || p[0] != QLatin1Char('-'))
            return position;
        const QChar letter = p[1];
        const QString arg = p.mid(2);
        const QChar first = arg.isEmpty() ? QChar() : arg[0];
        // Only the first character of the argument decides a bit, so "-L1abc" turns logging on; an
        // empty argument is not a bit.
        const bool isBit = first == QLatin1Char('0') || first == QLatin1Char('1');
        const bool bit = first == QLatin1Char('1');

        // The plain on/off switches only pick box and break out to the shared bit check below;
        // every other case ends with continue or return.
        bool* box = nullptr;
        switch (letter.unicode()) {
        case 'F':
            box = &s.pingFail;
            break;
        case 'H':
            box = &s.startupHide;
            break;
        case 'L':
            box = &s.logEnabled;
            break;
        case 'P':
            box = &s.startupCreate;
            break;
        case 'S':
            box = &s.serverMode;
            break;
        case 'W':
            box = &s.pingToKeep;
            break;
        case 'X':
            box = &s.standardRfc2217;
            break;
        case 'N':
            if (isBit) {
                s.setNvtEnabled(bit);
                continue;
            }
            // The single-box form needs NVT already on: "-N1 -Nf" is accepted, but "-N0 -Nf" fails
            // at position 2.
            if (!s.nvtEnabled)
                return position;
            if (first == QLatin1Char('f'))
                s.nvtFilter = true;
            else if (first == QLatin1Char('k'))
                s.keepConnection = true;
            else if (first == QLatin1Char('p'))
                s.nvtPortSetup = true;
            else
                return position;
            continue;
        case 'R':
            // -R must be first and bare, so the stored values become the base for the later
            // parameters; with an empty loadStored it is accepted and does nothing.
            if (position != 1 || !arg.isEmpty())
                return position;
            if (loadStored)
                loadStored(s);
            continue;
        case 'c':
            if (arg.isEmpty())
                return position;
            // For example, "-c7" gives "COM7".
            s.comName = QStringLiteral("COM") + arg;
            continue;
        case 'i': {
            if (arg.isEmpty())
                return position;
            const qsizetype colon = arg.indexOf(QLatin1Char(':'));
            if (colon >= 0) {
                s.ip = arg.left(colon);
                s.port = arg.mid(colon + 1);
            } else {
                s.ip = arg;
            }
            continue;
        }
        case 's':
            if (arg.isEmpty())
                return position;
            s.serverPort = arg;
            continue;
        default:
            return position;
        }
        // "-S" alone or "-Sx" fails here and leaves the flag unchanged.
        if (!isBit)
            return position;
        *box = bit;
    }
    // An empty list also returns 0.
    return 0;
}

QString CommandLineErrorText(int position)
{
    return QStringLiteral("Error in command line parameter (%1)").arg(position);
}

} // namespace korv
