// korvp: the port manager. With a display it is the desktop program; with
// --headless, or without a display, it runs without windows.

#include "devtools/ui/bindappc.h"
#include "devtools/ui/devtoolshooks.h"
#include "devtools/ui/devtoolstour.h"
#include "manager/app/servicedispatch.h"
#include "manager/headless/headlessrunner.h"
#include "manager/ui/desktoprun.h"
#include "manager/ui/korvc.h"
#include "platform/vsport/portdir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace
{

// Prints the usage text to standard output; main calls it for "--help" or "-h" before any
// application object exists and then returns 0.
void printHelp()
{
    std::printf(
        "usage: korvp [--headless] [--screenshot DIR] [--help]\n"
        "       korvp -install|-uninstall [-silent]   register or remove the service\n"
        "       korvp --service                      run as the service (from its unit)\n"
        "\n"
        "Port manager for serial device servers: creates virtual serial ports (links to\n"
        "pseudo-terminals) and bridges each one to its device over the network, in the run\n"
        "mode set in KORV.INI: \"Client\" (TCP client of the device), \"Server\" (the\n"
        "device connects to korvp) or \"UDP_BC\" (datagrams both ways).\n"
        "\n"
        "options:\n"
        "  --headless   run without windows: start all ports, print one line per event\n"
        "               and state change (time, port, text) to standard output; SIGINT or\n"
        "               SIGTERM stops all ports, saves the port list and exits 0\n"
        "  --screenshot DIR\n"
        "               desktop: walk through the windows with every port held open and\n"
        "               data flowing, save one PNG per window into DIR, quit\n"
        "  --help       this text\n"
        "  -install     write the systemd unit KORVService.service, then daemon-reload and\n"
        "               enable it; as root into /etc/systemd/system, as another user into\n"
        "               ~/.config/systemd/user (systemctl --user; for ports at boot without\n"
        "               a login also run \"loginctl enable-linger\"). Also /install, any case\n"
        "  -uninstall   disable and remove the unit; -silent: no message on success\n"
        "  --service    the port manager as the service: no windows, messages to syslog\n"
        "               and standard error, SIGTERM saves the port list and stops\n"
        "\n"
        "Without --headless and with a display ($DISPLAY or $WAYLAND_DISPLAY) korvp opens\n"
        "its main window; SIGINT or SIGTERM then ends it like the service's stop (save the\n"
        "port list, delete the ports, exit 0).\n"
        "\n"
        "files:\n"
        "  <program directory>/KORV.INI       settings; section [VSP] holds one line per port,\n"
        "                                     e.g. COM5=192.168.1.60:4001;Active;Client\n"
        "  <program directory>/Language/      language files (else the shipped ones)\n"
        "  <program directory>/extdllp.so     optional extension library (key ExtDll)\n"
        "\n"
        "environment:\n"
        "  KORV_HOME         program directory (default: the program's folder when\n"
        "                    writable, else $XDG_CONFIG_HOME/korv)\n"
        "  KORV_PORT_DIR     folder of the port links (default: /dev/korv for root, else\n"
        "                    $XDG_RUNTIME_DIR/korv or /tmp/korv-<uid>)\n"
        "  XDG_CONFIG_HOME   base of the per-user program directory\n"
        "  XDG_RUNTIME_DIR   base of the per-user port folder\n"
        "  KORV_AUTOSTART_DIR, KORV_SYSTEMD_DIR, KORV_SYSTEMCTL\n"
        "                    start-with-desktop folder, systemd unit folder, systemctl to run\n"
        "  KORV_SYSTEMD_SCOPE  \"system\" or \"user\" instead of the choice by user id\n"
        "\n"
        "A first start without \"Global_Language\" / \"RunMode\" asks for both on the\n"
        "desktop; headless it takes English and Client. Both are written into KORV.INI.\n");
}

// The device tools in the screenshot tour: the detector, the telnet console
// and the serial data tracker on the first port of the list, fed here with a
// command and a Modbus request (the port's device echoes them). Set by
// scripts/screenshot.sh for devsim's devices:
//   KORV_TOUR_CONSOLE=host:port    a management console to log in to (else no
//                                  console picture)
//   KORV_TOUR_CONSOLE_PASSWORD     its password (default 1234)
//   KORV_TOUR_DEVICES=N            rows the detector waits for (default 1)
void deviceToolShots(korv::Tkorvw& window, const QString& folder)
{
    // Gathers everything the device-tool shots need from the window and the environment before any
    // rendering starts.
    korv::TDevToolsShots shots;
    shots.ini = window.settings();
    shots.runMode = int(window.runMode());
    bool ok = false;
    // A missing, non-numeric, zero or negative KORV_TOUR_DEVICES leaves 1; for example "abc" and
    // "0" both give 1.
    const int devices = qEnvironmentVariableIntValue("KORV_TOUR_DEVICES", &ok);
    shots.devices = ok && devices > 0 ? devices : 1;
    const QString console = qEnvironmentVariable("KORV_TOUR_CONSOLE");
    // The last colon splits host from port, so "devsim:2323" gives host "devsim" and port 2323,
    // while ":23" (no host), "devsim:0" or "devsim:70000" are refused.
    const qsizetype colon = console.lastIndexOf(QLatin1Char(':'));
    const int consolePort = colon > 0 ? console.mid(colon + 1).toInt(&ok) : 0;
    if (colon > 0 && ok && consolePort > 0 && consolePort <= 65535) {
        shots.consoleHost = console.left(colon);
        shots.consolePort = consolePort;
    } else if (!console.isEmpty()) {
        std::fprintf(stderr, "korvp: KORV_TOUR_CONSOLE=%s is not host:port\n", qPrintable(console));
    }
    // A variable that is set but empty gives an empty password, not the default.
    shots.consolePassword = qEnvironmentVariableIsSet("KORV_TOUR_CONSOLE_PASSWORD")
                                ? qEnvironmentVariable("KORV_TOUR_CONSOLE_PASSWORD")
                                : QStringLiteral("1234");
    // With an empty port list no port is tracked and no feeder is set.
    if (window.portList()->count() > 0) {
        shots.trackIntf = window.CurrBuildIntf();
        shots.trackPort = window.portList()->item(0)->Caption;
        // The port's link lies in the port directory under the port's caption.
        const QByteArray path =
            QFile::encodeName(QDir(korv::portDirectory()).filePath(shots.trackPort));
        // Two exchanges, each answered before the next, so each is a line of
        // its own in the tracker.
        shots.feedTrackedPort = [path] {
            // O_NONBLOCK lets the read loop below end when no byte is waiting; O_NOCTTY keeps the
            // pseudo-terminal from becoming the controlling terminal. If the open fails, nothing
            // is fed.
            const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (fd < 0)
                return;
            // The second array is built with an explicit length of 8 because it holds zero bytes,
            // where a plain C-string constructor would stop.
            const QByteArray exchanges[] = {QByteArrayLiteral("AT+VER?\r"),
                                            QByteArray("\x01\x03\x00\x00\x00\x0A\xC5\xCD", 8)};
            for (const QByteArray& data : exchanges) {
                // A short or failed write ends the feeding; the descriptor is still closed below.
                if (::write(fd, data.constData(), size_t(data.size())) != data.size())
                    break;
                // Echoes of the tour's own traffic may still come in first.
                QByteArray echoed;
                // The check drains every readable byte each time it is called and is true once the
                // collected bytes end with what was just written; 1000 is passed as the wait's
                // limit.
                korv::WaitEventsFor(
                    [&] {
                        char buffer[256];
                        ssize_t n;
                        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                            echoed.append(buffer, n);
                        return echoed.endsWith(data);
                    },
                    1000);
            }
            ::close(fd);
        };
    }
    // Each file the tour saved is printed, with "30-" as the name prefix.
    for (const QString& file : korv::RenderDevTools(folder, QStringLiteral("30-"), shots))
        std::printf("saved %s\n", qPrintable(file));
    std::fflush(stdout);
}

int runHeadless(int& argc, char** argv)
{
    // Line buffering, set before anything is written, makes each event line reach a pipe as soon
    // as it is complete.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    korv::THeadlessRunner runner(stdout);
    // Queued, so quit runs from the event loop after the handler that emitted finished (stop and
    // emit) has returned.
    QObject::connect(&runner, &korv::THeadlessRunner::finished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // A false start has already printed its reason on standard error.
    if (!runner.start())
        return 1;
    const int rc = app.exec();
    // Also runs after a signal-driven stop; stop returns at once when it has already run.
    runner.stop();
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    // Service paths come first; true means the process ends with rc. It returns false for "--help"
    // so the help is handled below.
    if (int rc = 0; korv::dispatchServicePaths(argc, argv, rc))
        return rc;
    bool headless = false;
    korv::TDesktopOptions desktop;
    // Anything else, including a trailing "--screenshot" with no folder after it, is an unknown
    // option and ends with 2.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printHelp();
            return 0;
        }
        if (std::strcmp(argv[i], "--headless") == 0) {
            headless = true;
        } else if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
            // The increment consumes the folder argument.
            desktop.screenshotDir = QString::fromLocal8Bit(argv[++i]);
        } else {
            std::fprintf(stderr, "korvp: unknown option %s (see --help)\n", argv[i]);
            return 2;
        }
    }
    // The hook captures the window by reference, so the window must outlive the dialog callback it
    // installs.
    desktop.installTools = [](korv::Tkorvw& window) {
        window.showBindAppDialog = [&window](QWidget* parent, korv::TIniFile* ini) {
            korv::Tbindappw dialog(parent);
            dialog.InitBindList(ini);
            // A test or tour hook in dialogExec replaces the modal exec when set.
            window.dialogExec ? window.dialogExec(dialog) : dialog.exec();
        };
        korv::InstallDeviceTools(window);
    };
    desktop.extraShots = deviceToolShots;
    // A missing display forces the headless run even without "--headless"; a screenshot folder is
    // then ignored.
    if (headless || !korv::hasDisplay())
        return runHeadless(argc, argv);
    return korv::runDesktop(argc, argv, desktop);
}
