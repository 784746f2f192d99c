// korvp --service as systemd runs it: readiness and stop through a test
// notification socket, SIGTERM as the stop, the port list saved.

#include "tests/common/bridgetestutil.h"
#include "tests/common/testutil.h"
#include "tests/manager/service/servicehost.h"

#include <QFile>
#include <QProcess>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using korvtest::DeviceProcess;
using korvtest::PortApp;
using korvtest::ServiceHost;
using korvtest::waitUntil;

namespace
{

// The service manager's end of $NOTIFY_SOCKET: one datagram per sd_notify.
class NotifySocket
{
public:
    NotifySocket() : m_path(korvtest::makeTempDir() + "/notify")
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(m_path);
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    ~NotifySocket() { ::close(m_fd); }
    QString path() const { return m_path; }

    // Messages received so far.
    const QList<QByteArray>& messages()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n < 0)
                break;
            m_messages << QByteArray(buffer, int(n));
        }
        return m_messages;
    }
    // Waits for a message holding line; its index, or -1.
    int waitFor(const QByteArray& line)
    {
        int at = -1;
        waitUntil(
            [&] {
                const QList<QByteArray>& all = messages();
                for (int i = 0; i < all.size(); ++i) {
                    if (all[i].split('\n').contains(line)) {
                        at = i;
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(20));
        return at;
    }

private:
    QString m_path;
    int m_fd = -1;
    QList<QByteArray> m_messages;
};

TEST(KorvpService, ReadyOnceThePortsExistAndStopSavesTheListAndExitsZero)
{
    DeviceProcess device;
    ASSERT_TRUE(device.start());
    ServiceHost host;
    const QByteArray port =
        "COM5=127.0.0.1:" + QByteArray::number(device.port()) + ";Active;Client";
    host.writeIni("[GlobalSet]\nGlobal_Language=English.ini\nRunMode=Client\nendevscan=0\n"
                  "AutoStartWithWindows=0\nRetryCntinterval=100\n[VSP]\n" +
                  port + "\nCOM7=127.0.0.1:" + QByteArray::number(device.port()) +
                  ";Active;Client\n");
    NotifySocket notify;
    QProcessEnvironment env = host.env();
    env.insert("NOTIFY_SOCKET", notify.path());

    QProcess korvp;
    korvp.setProcessEnvironment(env);
    korvp.start(korvtest::binPath("korvp"), {"--service"});
    ASSERT_TRUE(korvp.waitForStarted(5000));
    const int ready = notify.waitFor("READY=1");
    ASSERT_GE(ready, 0) << korvp.readAllStandardError().constData();
    // Readiness comes after the ports are built, with their number.
    EXPECT_TRUE(QFile::exists(host.link("COM5")));
    EXPECT_TRUE(QFile::exists(host.link("COM7")));
    EXPECT_TRUE(notify.messages()[ready].contains("STATUS=2 port(s) running, run mode Client"))
        << notify.messages()[ready].constData();

    // An application holding a port does not hold up the service's stop.
    PortApp app(host.link("COM5"));
    ASSERT_TRUE(app.isOpen());
    EXPECT_EQ(app.exchange("through the service", 19), "through the service");
    // The list as saved must be the running one, not the file as it was.
    host.writeIni("[GlobalSet]\nGlobal_Language=English.ini\nRunMode=Client\nendevscan=0\n");

    korvp.terminate();
    EXPECT_GE(notify.waitFor("STOPPING=1"), ready);
    ASSERT_TRUE(korvp.waitForFinished(15000));
    EXPECT_EQ(korvp.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(korvp.exitCode(), 0) << korvp.readAllStandardError().constData();
    EXPECT_TRUE(host.ini().contains(port)) << host.ini().constData();
    EXPECT_FALSE(QFile::exists(host.link("COM5")));
    EXPECT_FALSE(QFile::exists(host.link("COM7")));
}

TEST(KorvpService, MessagesGoToStandardErrorNotToABox)
{
    ServiceHost host;
    // A port whose listening address another program holds: the manager's
    // error would be a box on the desktop.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    host.writeIni("[GlobalSet]\nGlobal_Language=English.ini\nRunMode=Server\nendevscan=0\n"
                  "AutoStartWithWindows=0\n[VSP]\nCOM5=127.0.0.1:" +
                  QByteArray::number(taken.serverPort()) + ";Active;Server\n");
    NotifySocket notify;
    QProcessEnvironment env = host.env();
    env.insert("NOTIFY_SOCKET", notify.path());
    env.insert("DISPLAY", ":99"); // never used by the service
    QProcess korvp;
    korvp.setProcessEnvironment(env);
    korvp.start(korvtest::binPath("korvp"), {"--service"});
    ASSERT_GE(notify.waitFor("READY=1"), 0) << korvp.readAllStandardError().constData();
    korvp.terminate();
    ASSERT_TRUE(korvp.waitForFinished(15000));
    EXPECT_EQ(korvp.exitCode(), 0);
    const QByteArray err = korvp.readAllStandardError();
    EXPECT_TRUE(err.contains("is already in use")) << err.constData();
}

} // namespace
