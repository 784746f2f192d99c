/*
 * Checks that one korvp process holds a port directory for itself. A second korvp given the same
 * directory exits with code 1, names the holder's process id on stderr, and leaves the first one's
 * COM5 link as it was. This test process then sees the directory as held elsewhere through
 * TPortDirLock. A TVSPort here neither resets the bus nor creates COM5, and the link target stays
 * the same. Once the first korvp has stopped, a lock in this process can take the directory.
 */
#include "platform/vsport/portdirlock.h"
#include "platform/vsport/vsport.h"
#include "tests/common/childprocess.h"
#include "tests/common/testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using namespace korv;
using korvtest::waitUntil;

namespace
{

// Each run gets its own temporary home, so two runs share only the port directory passed to start.
struct TKorvpRun {
    QString home = korvtest::makeTempDir();
    QProcess process;

    void start(const QString& portDir, int devicePort)
    {
        // Client mode with a single active COM5 entry pointing at devicePort on 127.0.0.1.
        korvtest::writeFile(home + "/KORV.INI",
                            "[GlobalSet]\nRunMode=Client\nAutoStartWithWindows=0\nendevscan=0\n"
                            "SynRemoteDev=0\nStart_restvsp=1\n[VSP]\nCOM5=127.0.0.1:" +
                                QByteArray::number(devicePort) + ";Active;Client\n");
        process.setProcessEnvironment(
            korvtest::korvpEnvironment(home, portDir, home + "/autostart"));
        process.start(korvtest::binPath("korvp"), {"--headless"});
    }
};

// A second korvp on the same port directory says who holds it and exits
// with an error; the first one's port stays, and ResetBus elsewhere leaves
// its links alone.
TEST(PortDirLock, SecondKorvpIsRefusedAndTheFirstKeepsItsPorts)
{
    const QString ports = korvtest::makeTempDir() + "/ports";
    const int device = korvtest::freeTcpPort();
    TKorvpRun first;
    QByteArray firstOut;
    first.start(ports, device);
    // Output is accumulated because each readAllStandardOutput call returns only new bytes, and
    // "running:" may arrive split across reads.
    ASSERT_TRUE(waitUntil([&] {
        firstOut += first.process.readAllStandardOutput();
        return firstOut.contains("running:");
    })) << firstOut.constData();
    const QString link = ports + "/COM5";
    ASSERT_TRUE(QFileInfo(link).isSymLink());
    // The link's target is kept so the later checks can show it was left untouched.
    const QString target = QFileInfo(link).symLinkTarget();

    TKorvpRun second;
    second.start(ports, device);
    // The second run must end on its own within 10 s, since the directory is already held.
    ASSERT_TRUE(second.process.waitForFinished(10000));
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process.exitCode(), 1);
    const QByteArray err = second.process.readAllStandardError();
    EXPECT_TRUE(
        err.contains("in use by korvp process " + QByteArray::number(first.process.processId())))
        << err.constData();
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), target);

    // This process: the directory is another's, so nothing is removed.
    qputenv("KORV_PORT_DIR", QFile::encodeName(ports));
    // heldElsewhere fills in the holder's process id, which is checked against the first run.
    pid_t holder = 0;
    EXPECT_TRUE(TPortDirLock::heldElsewhere(&holder));
    EXPECT_EQ(qint64(holder), first.process.processId());
    TVSPort bus;
    EXPECT_FALSE(bus.ResetBus());
    EXPECT_FALSE(bus.CreatePort("COM5"));
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), target);

    first.process.terminate();
    ASSERT_TRUE(first.process.waitForFinished(10000));
    // A terminated korvp still exits with code 0, and its lock is gone afterwards.
    EXPECT_EQ(first.process.exitCode(), 0);
    EXPECT_FALSE(TPortDirLock::heldElsewhere());

    // Free again: a new korvp takes the directory.
    TPortDirLock lock;
    EXPECT_TRUE(lock.acquire()) << lock.error().toStdString();
    EXPECT_TRUE(TPortDirLock::heldHere());
}

} // namespace
