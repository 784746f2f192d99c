// Role "brantel-console": the two management ports the redirector's settings
// report talks to. The Telnet port answers IAC AYT with "[Yes]"; the set-up
// console greets with "OLVEN remote setup", shows its settings page after
// the first Enter and its exit page (with "Reboot") after the second.
// Prints "ready <ayt port> <setup port>", then "ayt" and "enter" per event.

#include "tools/devsim/devsimutil.h"
#include "tools/devsim/roles.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>

namespace
{

// Parses the listen options, opens both servers and runs the event loop until the process is
// ended. It exits with 2 on bad options and with 1 when a port cannot be opened.
int run(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription("Plays a device server's Telnet and set-up console ports.");
    parser.addHelpOption();
    parser.addOption({"listen", "Local address to listen on.", "address", "127.0.0.1"});
    parser.addOption({"ayt-port", "Telnet port (0: system picks).", "port", "0"});
    parser.addOption({"setup-port", "Set-up console port (0: system picks).", "port", "0"});
    // A program name is put first because the parser skips the first element.
    parser.process(QStringList{QStringLiteral("devsim brantel-console")} + args);

    // An address that does not parse gives a null QHostAddress, which is caught below.
    const QHostAddress address(parser.value("listen"));
    bool ok1 = false, ok2 = false;
    const uint aytPort = parser.value("ayt-port").toUInt(&ok1);
    const uint setupPort = parser.value("setup-port").toUInt(&ok2);
    if (address.isNull() || !ok1 || !ok2 || aytPort > 65535 || setupPort > 65535) {
        std::fprintf(stderr, "brantel-console: bad --listen or port\n");
        return 2;
    }
    devsim::TEventLog log;
    QTcpServer ayt, setup;
    if (!ayt.listen(address, quint16(aytPort)) || !setup.listen(address, quint16(setupPort))) {
        std::fprintf(stderr, "brantel-console: cannot listen\n");
        return 1;
    }
    QObject::connect(&ayt, &QTcpServer::newConnection, [&] {
        // Drains every pending connection, since one signal can stand for several.
        while (QTcpSocket* s = ayt.nextPendingConnection()) {
            // Each socket deletes itself once the peer disconnects.
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            QObject::connect(s, &QTcpSocket::readyRead, s, [s, &log] {
                // Looks for IAC AYT inside each chunk that is read.
                if (s->readAll().contains("\xFF\xF6")) {
                    log.say(QStringLiteral("ayt"));
                    s->write("\r\n[Yes]\r\n");
                }
            });
        }
    });
    QObject::connect(&setup, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = setup.nextPendingConnection()) {
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            s->write("OLVEN remote setup\r\n");
            // A per-connection page counter on the heap, freed when its socket is destroyed.
            auto* step = new int(0);
            QObject::connect(s, &QObject::destroyed, [step] { delete step; });
            QObject::connect(s, &QTcpSocket::readyRead, s, [s, step, &log] {
                if (!s->readAll().contains('\r'))
                    return;
                log.say(QStringLiteral("enter"));
                // Post-increment: the first Enter gets the settings page and every later one gets
                // the exit page.
                if ((*step)++ == 0)
                    s->write("Serial port : 9600,8,N,1\r\nIP address  : 10.231.0.2\r\n"
                             "Press <Enter> to continue\r\n");
                else
                    s->write("Exit without save\r\nReboot\r\n");
            });
        }
    });
    // serverPort() gives the number actually bound, which differs from the option when the option
    // was 0.
    log.say(QStringLiteral("ready %1 %2").arg(ayt.serverPort()).arg(setup.serverPort()));
    return QCoreApplication::exec();
}

} // namespace

DEVSIM_ROLE("brantel-console", "a device server's Telnet (AYT) and set-up console ports", run);
