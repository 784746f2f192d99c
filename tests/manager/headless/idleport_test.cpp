// An idle open port costs nothing: its worker sleeps in epoll_wait without a
// time-out until something happens. Only an extension library, which korvp
// asks for data at its own pace, gives the worker a time-out. Seen from
// /proc/<pid>/task/<tid>/syscall of korvp's threads.

#include "tests/common/bridgetestutil.h"
#include "tests/common/korvpprocess.h"
#include "tests/common/testutil.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/syscall.h>

using korvtest::DeviceProcess;
using korvtest::PortApp;
using korvtest::waitUntil;

namespace
{

// The time-outs of the port workers' waits: threads blocked in epoll_wait
// for up to five descriptors of a port's data path (wake, open mark,
// connection, port room, port data). A time-out of -1 waits for ever.
QList<long long> workerPollTimeouts(qint64 pid)
{
    QList<long long> timeouts;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // "<nr> <arg1> <arg2> <arg3> ...", or "running".
        const QList<QByteArray> f =
            korvtest::readFile(tasks.filePath(tid + "/syscall")).simplified().split(' ');
        // epoll_wait(epfd, events, maxevents, timeout)
        const long long nr = f.value(0).toLongLong();
        if (f.size() > 4 && (nr == SYS_epoll_wait || nr == SYS_epoll_pwait) &&
            f[3].toLongLong(nullptr, 16) == 5)
            timeouts << qint64(qint32(f[4].toULongLong(nullptr, 16)));
    }
    return timeouts;
}

struct IdleCase {
    const char* name;
    const char* extDll; // copied into korvp's folder; null: none
    bool waitsForEver;
};

class KorvpIdlePort : public ::testing::TestWithParam<IdleCase>
{
};

TEST_P(KorvpIdlePort, WorkerWaitsWithoutTimeOutUnlessALibraryIsLoaded)
{
    const IdleCase& c = GetParam();
    DeviceProcess device;
    ASSERT_TRUE(device.start());
    korvtest::KorvpProcess korvp;
    QByteArray globals = "[GlobalSet]\nGlobal_Language=English.ini\nRunMode=Client\n"
                         "AutoStartWithWindows=0\nendevscan=0\nSynRemoteDev=0\n";
    if (c.extDll) {
        ASSERT_TRUE(
            QFile::copy(korvtest::binPath(c.extDll), QDir(korvp.home()).filePath("ext.so")));
        globals += "ExtDll=ext.so\n";
    }
    korvp.writeIni(globals + "[VSP]\nCOM5=127.0.0.1:" + QByteArray::number(device.port()) +
                   ";Active;Client\n");
    ASSERT_TRUE(korvp.start()) << korvp.output().constData();
    PortApp app(korvp.link("COM5"));
    ASSERT_TRUE(app.isOpen());
    ASSERT_TRUE(korvp.waitFor("COM5 Serial port opened"));
    ASSERT_TRUE(waitUntil([&] { return device.connections() == 1; }));
    // Connected, open, idle: the worker blocks in its wait.
    QList<long long> timeouts;
    ASSERT_TRUE(waitUntil([&] { return !(timeouts = workerPollTimeouts(korvp.pid())).isEmpty(); }))
        << "no port worker seen in epoll_wait";
    ASSERT_EQ(timeouts.size(), 1);
    if (c.waitsForEver)
        EXPECT_EQ(timeouts.first(), -1);
    else
        EXPECT_GT(timeouts.first(), 0);
    EXPECT_EQ(korvp.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, KorvpIdlePort,
                         ::testing::Values(IdleCase{"NoLibrary", nullptr, true},
                                           IdleCase{"WithLibrary", "extsample.so", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
