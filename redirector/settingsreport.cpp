/*
 * Builds the settings report as a stream of lines emitted through signals, in a fixed order across
 * asynchronous steps. Start adds the header at once, then runs `ip address show` as a child
 * process; when that ends or fails to start, its output is emitted, followed by the settings, a
 * Telnet Are-You-There exchange, the set-up console dialogue and finally the closing sections,
 * which emit finished(). Each callback captures the generation counter when it is made, and Stop
 * and Start bump it, so callbacks left from an abandoned report return without adding lines.
 */
#include "redirector/settingsreport.h"

#include "redirector/processinglogger.h"
#include "redirector/rotatinglogfile.h"

#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>

#include <sys/utsname.h>

namespace korv
{

namespace
{

QString onOff(bool on)
{
    return on ? QStringLiteral("On") : QStringLiteral("Off");
}

} // namespace

QString TSettingsReport::boxLine()
{
    return QString(68, QLatin1Char('*'));
}

QString TSettingsReport::ruleLine()
{
    return QString(54, QLatin1Char('*'));
}

// Centres title in the 66 columns between the two stars. For an 8-character title: left = (66 - 8)
// / 2 = 29, so "*" plus 29 spaces plus the title is 38 characters, 29 more spaces make 67, and the
// closing "*" makes 68. A title longer than 66 characters gets no padding and makes the line wider
// than 68.
QString TSettingsReport::boxTitle(const QString& title)
{
    const int inner = 66;
    const int left = (inner - int(title.size())) / 2;
    QString line = QStringLiteral("*") + QString(std::max(0, left), QLatin1Char(' ')) + title;
    line += QString(std::max(0, 67 - int(line.size())), QLatin1Char(' '));
    return line + QStringLiteral("*");
}

QStringList OperatingSystemLines(const QString& osReleasePath)
{
    QStringList lines;
    QFile file(osReleasePath);
    QString pretty, name, version;
    if (file.open(QIODevice::ReadOnly)) {
        // Lines without '=' or starting with '=' are skipped; the key is the text before the first
        // '='.
        for (const QByteArray& raw : file.readAll().split('\n')) {
            const qsizetype eq = raw.indexOf('=');
            if (eq <= 0)
                continue;
            const QByteArray key = raw.left(eq).trimmed();
            QString value = QString::fromUtf8(raw.mid(eq + 1)).trimmed();
            // Strips one pair of matching outer quotes, so NAME="Example" gives Example; a lone or
            // mismatched quote is kept.
            if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
                value.back() == value.front())
                value = value.mid(1, value.size() - 2);
            if (key == "PRETTY_NAME")
                pretty = value;
            else if (key == "NAME")
                name = value;
            else if (key == "VERSION")
                version = value;
        }
    }
    // PRETTY_NAME wins; otherwise NAME and VERSION, trimmed so a missing VERSION leaves no
    // trailing space; a missing or unreadable file gives the fallback line.
    if (!pretty.isEmpty())
        lines << pretty;
    else if (!name.isEmpty())
        lines << (name + QLatin1Char(' ') + version).trimmed();
    else
        lines << QStringLiteral("Undetected Linux distribution (no os-release)");
    utsname u{};
    // The kernel line is added only when uname succeeds.
    if (::uname(&u) == 0)
        lines << QStringLiteral("%1 %2 %3")
                     .arg(QString::fromLocal8Bit(u.sysname), QString::fromLocal8Bit(u.release),
                          QString::fromLocal8Bit(u.machine));
    return lines;
}

TSettingsReport::TSettingsReport(QObject* parent) : QObject(parent) {}

TSettingsReport::~TSettingsReport()
{
    Stop();
}

void TSettingsReport::Stop()
{
    // Bumping the generation first makes any still-queued callback of the old report return at
    // once.
    ++m_generation;
    m_running = false;
    if (m_ip) {
        // Disconnecting before kill keeps the finished and error signals caused by the kill from
        // running the report's next steps.
        m_ip->disconnect(this);
        m_ip->kill();
        m_ip->waitForFinished(1000);
        delete m_ip;
    }
    // deleteLater rather than delete, so a socket is not destroyed while one of its own signals
    // may still be being delivered; the QPointers become null once it is gone.
    for (QTcpSocket* s : {m_ayt.data(), m_setup.data()})
        if (s) {
            s->disconnect(this);
            s->abort();
            s->deleteLater();
        }
}

void TSettingsReport::Start(const TReportInput& input, Ports ports)
{
    // Stop ends any report still running, so its process and sockets cannot add lines to this one.
    Stop();
    m_input = input;
    m_ports = ports;
    m_running = true;
    // Reset so the Are-You-There step of this report can finish once.
    m_aytDone = false;
    addHeader();
    // The network part comes from a child process; the rest follows when it
    // has ended, so the lines stay in report order.
    add(QString());
    add(QStringLiteral("Ethernet interface (command line: ip address show)"));
    add(ruleLine());
    m_ip = new QProcess(this);
    m_ip->setProcessChannelMode(QProcess::MergedChannels);
    const unsigned generation = m_generation;
    auto done = [this, generation] {
        // After a first run m_ip is null, so done runs at most once per report even if both
        // signals reach it.
        if (generation != m_generation || !m_ip)
            return;
        // With MergedChannels the text holds stderr as well as stdout; CRs are dropped and one
        // final LF chopped so the block does not end in an empty line.
        QString text = QString::fromLocal8Bit(m_ip->readAll());
        text.remove(QLatin1Char('\r'));
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        if (!text.isEmpty())
            emit textAdded(text);
        m_ip->deleteLater();
        m_ip = nullptr;
        addSettings();
        startAyt();
    };
    // finished comes after a normal exit and after a crash, so those cases both reach done.
    connect(m_ip, &QProcess::finished, this, done);
    connect(m_ip, &QProcess::errorOccurred, this,
            [this, generation, done](QProcess::ProcessError e) {
                // Only FailedToStart is handled here, because in that case no finished signal
                // follows.
                if (generation != m_generation || e != QProcess::FailedToStart)
                    return;
                add(QStringLiteral("(ip address show could not be run)"));
                done();
            });
    m_ip->start(QStringLiteral("ip"), {QStringLiteral("address"), QStringLiteral("show")});
}

void TSettingsReport::addHeader()
{
    add(boxLine());
    add(QStringLiteral("*                            Generall                              *"));
    add(boxLine());
    add(QString());
    add(QStringLiteral("Brantel VSP - version : ") + QLatin1String(kRedirectorVersion));
    add(QStringLiteral("Current time     : ") + logTimestamp());
    add(QString());
    add(boxLine());
    add(QStringLiteral("*                           Current PC                             *"));
    add(boxLine());
    add(QString());
    add(QStringLiteral("OS"));
    add(ruleLine());
    add(QString());
    for (const QString& line : OperatingSystemLines())
        add(line);
}

void TSettingsReport::addSettings()
{
    const TRedirectorSettings& s = m_input.settings;
    add(QString());
    add(boxLine());
    add(QStringLiteral("*") + QString(23, QLatin1Char(' ')) +
        QStringLiteral("Brantel VSP Settings") + QString(23, QLatin1Char(' ')) +
        QStringLiteral("*"));
    add(boxLine());
    add(QString());
    add(QStringLiteral("Virtual SP"));
    add(ruleLine());
    add(QString());
    add(QStringLiteral("IP            : ") + s.ip);
    add(QStringLiteral("Port          : ") + s.port);
    add(QStringLiteral("Server port   : ") + s.serverPort);
    add(QStringLiteral("Serial name   : ") + s.comName);
    add(QString());
    add(QStringLiteral("Status        : ") + m_input.status);
    add(QStringLiteral("Baud          : ") + m_input.baud);
    add(QStringLiteral("Bits          : ") + m_input.bits);
    add(QStringLiteral("Parity        : ") + m_input.parity);
    add(QStringLiteral("StopBits      : ") + m_input.stopBits);
    add(QString());
    add(QStringLiteral("Serial Rx     : ") + m_input.serialRx);
    add(QStringLiteral("Serial Tx     : ") + m_input.serialTx);
    add(QStringLiteral("Lan Rx        : ") + m_input.lanRx);
    add(QStringLiteral("Lan Tx        : ") + m_input.lanTx);
    add(QString());
    add(QStringLiteral("Settings"));
    add(ruleLine());
    add(QString());
    add(QStringLiteral("Use TEA auth. : ") + onOff(s.useTeaAuth));
    // The four key words are shown as the page holds them, joined by ':'.
    add(QStringLiteral("TEA Key : ") + s.tea[0] + QLatin1Char(':') + s.tea[1] + QLatin1Char(':') +
        s.tea[2] + QLatin1Char(':') + s.tea[3]);
    add(QString());
    add(QStringLiteral("NVT enable                 : ") + onOff(s.nvtEnabled));
    add(QStringLiteral("NVT filter                 : ") + onOff(s.nvtFilter));
    add(QStringLiteral("NVT port setup             : ") + onOff(s.nvtPortSetup));
    add(QStringLiteral("Keep connection            : ") + onOff(s.keepConnection));
    add(QStringLiteral("Standard RFC 2217          : ") + onOff(s.standardRfc2217));
    add(QString());
    add(QStringLiteral("Log enabled                : ") + onOff(s.logEnabled));
    add(QStringLiteral("TCP server mode            : ") + onOff(s.serverMode));
    add(QStringLiteral("Create port on start VSP   : ") + onOff(s.startupCreate));
    add(QStringLiteral("Hide on startup            : ") + onOff(s.startupHide));
    add(QStringLiteral("Don't create if ping fail  : ") + onOff(s.pingFail));
    add(QStringLiteral("Connect if port is closed  : ") + onOff(s.connectClosed));
    add(QStringLiteral("Start VSP on boot          : ") + onOff(m_input.startOnBoot));
    add(QString());
    add(QStringLiteral("VSP communication"));
    add(ruleLine());
    add(QString());
}

// Connects to the trimmed device IP. The timer is parented to the socket, so it is dropped if the
// socket goes first; when it fires while the socket is still looking up or connecting, it raises
// errorOccurred with SocketTimeoutError, which the step's own error handler turns into its error
// line and the next step.
QTcpSocket* TSettingsReport::newSocket(quint16 port)
{
    auto* socket = new QTcpSocket(this);
    socket->connectToHost(m_input.settings.ip.trimmed(), port);
    // A device that never answers the connect must not hold the report.
    const unsigned generation = m_generation;
    QTimer::singleShot(m_ports.connectTimeoutMs, socket, [this, socket, generation] {
        if (generation == m_generation && socket->state() != QAbstractSocket::ConnectedState &&
            socket->state() != QAbstractSocket::UnconnectedState)
            emit socket->errorOccurred(QAbstractSocket::SocketTimeoutError);
    });
    return socket;
}

void TSettingsReport::startAyt()
{
    const QString ip = m_input.settings.ip.trimmed();
    add(QStringLiteral("Status         : Connecting to device %1:%2, please wait...")
            .arg(ip)
            .arg(m_ports.ayt));
    QTcpSocket* s = newSocket(m_ports.ayt);
    m_ayt = s;
    // readyRead, disconnected and errorOccurred can each call finish; m_aytDone lets only the
    // first one close the socket and start the set-up step.
    auto finish = [this, s] {
        if (m_aytDone)
            return;
        m_aytDone = true;
        // Disconnecting before abort keeps the disconnected signal that abort may emit from
        // calling finish again.
        s->disconnect(this);
        s->abort();
        s->deleteLater();
        startSetup();
    };
    connect(s, &QTcpSocket::connected, this, [this, s] {
        // Telnet IAC AYT: 0xFF is the command prefix and 0xF6 the Are-You-There command.
        s->write(QByteArray("\xFF\xF6", 2));
        add(QStringLiteral("Status         : Successfully connected"));
        add(QStringLiteral("Status         : Are You There sent and wait reply..."));
    });
    connect(s, &QTcpSocket::readyRead, this, [this, s, finish] {
        // The first chunk that arrives is taken as the whole answer and shown on one line with CR
        // and LF removed.
        const QByteArray reply = s->readAll();
        add(QString());
        add(QStringLiteral("Are You There  : ") +
            QString::fromLatin1(reply).remove(QLatin1Char('\r')).remove(QLatin1Char('\n')));
        add(QString());
        finish();
    });
    connect(s, &QTcpSocket::disconnected, this, finish);
    connect(s, &QTcpSocket::errorOccurred, this, [this, finish](QAbstractSocket::SocketError e) {
        // So a device that answers by closing the connection adds no error line.
        if (e == QAbstractSocket::RemoteHostClosedError)
            return; // disconnected follows
        add(QStringLiteral("Status         : Error opening connection, Are You There can't send"));
        add(QString());
        finish();
    });
}

void TSettingsReport::startSetup()
{
    add(boxLine());
    add(QStringLiteral("*                           Device setings                         *"));
    add(boxLine());
    add(QString());
    const QString ip = m_input.settings.ip.trimmed();
    add(QStringLiteral("Status         : Connecting to device %1:%2, please wait...")
            .arg(ip)
            .arg(m_ports.setup));
    QTcpSocket* s = newSocket(m_ports.setup);
    m_setup = s;
    // After end the socket no longer talks to this object, so end runs once per set-up dialogue;
    // closingSections itself returns if the report was stopped.
    auto end = [this, s] {
        s->disconnect(this);
        s->abort();
        s->deleteLater();
        closingSections();
    };
    connect(s, &QTcpSocket::connected, this, [this] {
        add(QStringLiteral("Status         : Successfully connected to TCP setup"));
    });
    connect(s, &QTcpSocket::readyRead, this, [this, s, end] {
        const QString text = QString::fromLatin1(s->readAll());
        // On the console banner, the text is shown, anything else already buffered is discarded
        // and a CR is sent to move past the banner.
        if (text.contains(QLatin1String("OLVEN remote setup"))) {
            emit textAdded(QString(text).remove(QLatin1Char('\r')));
            s->readAll();
            s->write("\r");
        } else if (text.contains(QLatin1String("<Enter>"))) {
            emit textAdded(QString(text).remove(QLatin1Char('\r')));
            s->write("\r");
        } else {
            emit textAdded(QString(text).remove(QLatin1Char('\r')));
            // Any other text is shown as it comes; text mentioning Reboot closes the dialogue and
            // leads to the closing sections.
            if (text.contains(QLatin1String("Reboot")))
                end();
        }
    });
    connect(s, &QTcpSocket::errorOccurred, this, [this, end](QAbstractSocket::SocketError) {
        // A console that goes away also ends its part of the report.
        add(QStringLiteral("Status         : Error opening TCP setup"));
        end();
    });
}

void TSettingsReport::closingSections()
{
    // Stop clears m_running, so a set-up dialogue ending after Stop adds no closing sections and
    // emits no finished().
    if (!m_running)
        return;
    add(QString());
    add(boxLine());
    add(QStringLiteral("*                            UDP Search                            *"));
    add(boxLine());
    add(QString());
    add(QStringLiteral("Devices        : %1").arg(m_input.devices.size()));
    add(QString());
    int n = 0;
    // Devices are numbered from 1 in the order of the last search; with none, only the count line
    // "Devices : 0" is added.
    for (const TDeviceRecord& d : m_input.devices) {
        ++n;
        const QString dev = QStringLiteral("DEV%1").arg(n);
        add(QStringLiteral("Device %1").arg(n));
        add(ruleLine());
        add(QString());
        add(dev + QStringLiteral(" IP        : ") + d.reply.address().toString());
        add(dev + QStringLiteral(" GW        : ") + d.reply.gateway().toString());
        add(dev + QStringLiteral(" MASK      : ") + d.reply.mask().toString());
        add(QString());
        add(dev + QStringLiteral(" NVT       : ") + onOff(d.reply.nvtEnabled()));
        add(dev + QStringLiteral(" TCP Setup : ") + onOff(d.reply.tcpSetupEnabled()));
        add(dev + QStringLiteral(" TEA       : ") + onOff(d.reply.teaEnabled()));
        add(QString());
        add(dev + QStringLiteral(" Range     : ") + d.reply.range().toString());
        add(dev + QStringLiteral(" Rmask     : ") + d.reply.rmask().toString());
        add(QString());
    }
    add(boxLine());
    add(QStringLiteral("*                        Processing log file                       *"));
    add(boxLine());
    add(QString());
    QString tail;
    // Stays 0 when there is no logger, so the size line then reads 0 bytes.
    qint64 size = 0;
    if (m_input.log) {
        size = m_input.log->ReadTail(tail);
        add(QStringLiteral("Log file       : ") + m_input.log->fileName());
    }
    if (!m_input.dataLogFile.isEmpty())
        add(QStringLiteral("Data log file  : ") + m_input.dataLogFile);
    add(QStringLiteral("Log size       : %1 bytes").arg(size));
    add(QString());
    tail.remove(QLatin1Char('\r'));
    if (!tail.isEmpty())
        emit textAdded(tail);
    // Cleared before finished() so a handler that checks running() sees the report as done.
    m_running = false;
    emit finished();
}

} // namespace korv
