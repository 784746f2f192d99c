// Role "device-console": the management console of a device server on TCP
// (port 23 by default). It asks the peer for its terminal type, answers "a"
// with a password prompt, then runs commands line by line: "r" restarts,
// "v" reports the connection and firmware, "x" leaves; typed characters are
// echoed (password characters as "*"). Texts go out in a chosen code page
// (0 UTF-8, 936, 950, 1200 = UTF-16LE) so a console's character-set choices
// can be seen. Lines end with a line feed or with the two characters "\n"
// (the separator of a console's command sequence "a<password>\n<cmd>\nx").
//
// Event lines: ready <port> | connected <peer> | ttype <text> | data <hex> |
//   login ok | login bad | command <text> | restart | closed

#include "tools/devsim/devsimutil.h"
#include "tools/devsim/roles.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <cerrno>
#include <cstdio>
#include <iconv.h>
#include <memory>

namespace
{

constexpr uchar IAC = 255, SB = 250, SE = 240, WILL = 251, DO = 253, DONT = 254, WONT = 252;
constexpr uchar TTYPE = 24;

QByteArray encode(const QString& text, int page)
{
    if (page == 0)
        return text.toUtf8();
    if (page == 1200)
        return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    // iconv is asked for the Windows-style name, so 936 becomes "CP936"; if the local iconv does
    // not know that name, the text goes out as UTF-8.
    const QByteArray name = "CP" + QByteArray::number(page);
    iconv_t cd = iconv_open(name.constData(), "UTF-8");
    if (cd == iconv_t(-1))
        return text.toUtf8();
    // Room is four bytes per UTF-8 input byte plus 16; for example, 10 input bytes get 56 bytes of
    // output room.
    QByteArray in = text.toUtf8(), out(in.size() * 4 + 16, '\0');
    char* src = in.data();
    char* dst = out.data();
    size_t left = size_t(in.size()), room = size_t(out.size());
    // When a character has no form in the target page, a '?' is written and one input byte is
    // skipped before iconv resumes; any other error ends the loop with the output converted so
    // far.
    while (left > 0 && iconv(cd, &src, &left, &dst, &room) == size_t(-1) && errno == EILSEQ) {
        *dst++ = '?';
        --room;
        ++src;
        --left;
    }
    iconv_close(cd);
    // Only the bytes actually produced are kept, because dst points just past the last one.
    out.truncate(int(dst - out.data()));
    return out;
}

struct Session {
    QTcpSocket* socket = nullptr;
    // A session starts idle, 'a' moves it to password, the right password moves it to command and
    // a wrong one returns it to idle, so the peer must send 'a' again.
    enum { idle, password, command } state = idle;
    QByteArray line;
    // A backslash waits here until the next byte arrives, so a "\n" split across two reads is
    // still recognised.
    bool backslash = false;
    // telnet parsing: 0 data, 1 after IAC, 2 option byte, 3 in SB, 4 SB after IAC
    int tstate = 0;
    // This collects the bytes between IAC SB and IAC SE; an IAC IAC inside them is stored as one
    // 255.
    QByteArray sb;
};

struct Console {
    QTcpServer server;
    QString password;
    QString firmware;
    bool chinese = false;
    int page = 0;
    devsim::TEventLog log;

    QString text(const char* en, const char* zh) const
    {
        return chinese ? QString::fromUtf8(zh) : QString::fromUtf8(en);
    }
    // Data bytes 255 go out doubled, as telnet wants.
    void send(Session& s, const QString& t)
    {
        // With page 1200, U+00FF encodes as FF 00 and is sent as FF FF 00.
        s.socket->write(encode(t, page).replace("\xff", QByteArray("\xff\xff", 2)));
    }

    void prompt(Session& s) { send(s, QStringLiteral("> ")); }

    void onLine(Session& s, const QString& l)
    {
        if (s.state == Session::password) {
            send(s, QStringLiteral("\r\n"));
            if (l == password) {
                log.say(QStringLiteral("login ok"));
                send(s, text("Login OK.\r\n", "登录成功。\r\n"));
                s.state = Session::command;
                prompt(s);
            } else {
                log.say(QStringLiteral("login bad"));
                send(s, text("Wrong password.\r\n", "密码错误。\r\n"));
                s.state = Session::idle;
            }
            return;
        }
        if (s.state != Session::command)
            return;
        send(s, QStringLiteral("\r\n"));
        log.say(QStringLiteral("command %1").arg(l));
        if (l == QLatin1String("r")) {
            log.say(QStringLiteral("restart"));
            send(s, text("Device restarting...\r\n", "设备正在重新启动……\r\n"));
        } else if (l == QLatin1String("v")) {
            send(s, text("Connection OK, firmware ", "连接正常，固件版本 ") + firmware +
                        QStringLiteral("\r\n"));
        } else if (!l.isEmpty()) {
            send(s, text("Unknown command: ", "未知命令：") + l + QStringLiteral("\r\n"));
        }
        prompt(s);
    }

    void onData(Session& s, uchar c)
    {
        // In the idle state, every byte except 'a' and 'x' is dropped without any echo.
        if (s.state == Session::idle) {
            if (c == 'x') {
                s.socket->disconnectFromHost();
                return;
            }
            if (c == 'a') {
                s.state = Session::password;
                s.line.clear();
                send(s, text("Password: ", "密码："));
            }
            return;
        }
        // 'x' ends the session only at the start of a line; after other text it becomes part of
        // the command, so "xy" is reported as an unknown command.
        if (s.state == Session::command && c == 'x' && s.line.isEmpty()) {
            send(s, text("Bye.\r\n", "再见。\r\n"));
            s.socket->disconnectFromHost();
            return;
        }
        if (c == '\r')
            return; // CR LF from a telnet client: the LF ends the line
        // A command sequence separates its fields with the two characters
        // backslash and n; a typed line ends with a line feed.
        if (s.backslash) {
            // Any byte other than 'n' after a backslash keeps the backslash, so "\q" enters the
            // line as the two characters backslash and q.
            s.backslash = false;
            if (c == 'n') {
                c = '\n';
            } else {
                s.line.append('\\');
            }
        } else if (c == '\\') {
            s.backslash = true;
            return;
        }
        // Trace of "a1234\nv\nx": 'a' asks for the password, "1234" echoes "****", "\n" logs in,
        // "v" followed by "\n" runs the report, and the final 'x' says Bye and disconnects.
        if (c == '\n') {
            const QString l = QString::fromUtf8(s.line);
            s.line.clear();
            onLine(s, l);
            return;
        }
        s.line.append(char(c));
        // QChar(c) treats the byte as a Latin-1 code point, and that character is re-encoded in
        // the chosen page for the echo.
        send(s, s.state == Session::password ? QStringLiteral("*") : QString(QChar(c)));
    }

    void read(Session& s)
    {
        // Telnet state lives in the session, so a command split across reads resumes where it
        // stopped; only the plain data bytes reach onData, and they are logged as hex first.
        const QByteArray in = s.socket->readAll();
        QByteArray data;
        for (const char ch : in) {
            const uchar c = uchar(ch);
            switch (s.tstate) {
            case 0:
                if (c == IAC)
                    s.tstate = 1;
                else
                    data.append(ch);
                break;
            case 1:
                if (c == IAC) {
                    data.append(ch);
                    s.tstate = 0;
                } else if (c == SB) {
                    s.sb.clear();
                    s.tstate = 3;
                } else if (c >= WILL && c <= DONT) {
                    s.tstate = 2;
                } else {
                    // Any other command after IAC, such as NOP, is only two bytes long.
                    s.tstate = 0;
                }
                break;
            case 2:
                s.tstate = 0;
                break;
            case 3:
                if (c == IAC)
                    s.tstate = 4;
                else
                    s.sb.append(ch);
                break;
            case 4:
                if (c == SE) {
                    // A reply of TTYPE IS followed by a name is logged; for example, the bytes 24
                    // 0 "xterm" produce "ttype xterm", and a reply without a name is ignored.
                    if (s.sb.size() > 2 && uchar(s.sb[0]) == TTYPE && s.sb[1] == 0)
                        log.say(QStringLiteral("ttype %1").arg(QString::fromLatin1(s.sb.mid(2))));
                    s.tstate = 0;
                } else {
                    // A byte after IAC that is not SE is kept as subnegotiation data, and the IAC
                    // itself is dropped.
                    s.sb.append(ch);
                    s.tstate = 3;
                }
                break;
            }
        }
        if (data.isEmpty())
            return;
        log.say(QStringLiteral("data %1").arg(QString::fromLatin1(data.toHex())));
        for (const char ch : data)
            onData(s, uchar(ch));
    }

    void accept()
    {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            // The readyRead lambda holds the session's shared pointer, so the session lives as
            // long as that connection, which Qt removes when the socket is deleted.
            auto session = std::make_shared<Session>();
            session->socket = socket;
            log.say(QStringLiteral("connected %1:%2")
                        .arg(socket->peerAddress().toString())
                        .arg(socket->peerPort()));
            // Ask for the terminal type: IAC DO TTYPE, then IAC SB TTYPE SEND IAC SE.
            const char negotiate[] = {char(IAC),   char(DO), char(TTYPE), char(IAC), char(SB),
                                      char(TTYPE), 1,        char(IAC),   char(SE)};
            socket->write(negotiate, sizeof negotiate);
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [this, session] { read(*session); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                log.say(QStringLiteral("closed"));
                socket->deleteLater();
            });
        }
    }
};

int run(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Plays a device server's management console on TCP.\n"
        "Prints \"ready <port>\" when listening and one line per event.");
    parser.addHelpOption();
    parser.addOption({"listen", "Local address.", "address", "0.0.0.0"});
    parser.addOption({"port", "TCP port (0: system picks).", "port", "23"});
    parser.addOption({"password", "Console password.", "text", "1234"});
    parser.addOption({"firmware", "Firmware text reported by \"v\".", "text", "V2.1.0"});
    parser.addOption({"lang", "Texts in \"en\" or \"zh\".", "lang", "en"});
    parser.addOption(
        {"codepage", "Code page of the texts: 0 UTF-8, 936, 950, 1200 UTF-16LE.", "n", "0"});
    parser.addOption({"record", "Also append every event line to this file.", "file"});
    // QCommandLineParser takes the first list element as the program name, so a name is placed
    // before the role's arguments.
    parser.process(QStringList{QStringLiteral("devsim device-console")} + args);

    Console c;
    c.password = parser.value("password");
    c.firmware = parser.value("firmware");
    c.chinese = parser.value("lang") == QLatin1String("zh");
    bool ok1 = false, ok2 = false;
    // Any integer is accepted as a page; one that iconv cannot open falls back to UTF-8 in encode.
    c.page = parser.value("codepage").toInt(&ok1);
    const uint port = parser.value("port").toUInt(&ok2);
    const QHostAddress address(parser.value("listen"));
    // Bad arguments return 2, and a failure to listen returns 1.
    if (!ok1 || !ok2 || port > 65535 || address.isNull()) {
        std::fprintf(stderr, "device-console: bad --listen, --port or --codepage\n");
        return 2;
    }
    if (parser.isSet("record") && !c.log.openRecord(parser.value("record"), "device-console"))
        return 2;
    if (!c.server.listen(address, quint16(port))) {
        std::fprintf(stderr, "device-console: cannot listen: %s\n",
                     qPrintable(c.server.errorString()));
        return 1;
    }
    // Capturing c by reference is valid because exec() runs the event loop inside this function,
    // while c is still alive.
    QObject::connect(&c.server, &QTcpServer::newConnection, [&c] { c.accept(); });
    // The reported port is the bound one, so with --port 0 it shows the port the system chose.
    c.log.say(QStringLiteral("ready %1").arg(c.server.serverPort()));
    return QCoreApplication::exec();
}

} // namespace

DEVSIM_ROLE("device-console", "a device server's telnet management console", run);
