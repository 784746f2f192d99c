// korvp --headless meeting a system limit: more ports than fit under a low
// RLIMIT_NOFILE (soft and hard, so korvp cannot raise it) or RLIMIT_NPROC,
// set in the child. The ports that fit bridge data, the others report the
// limit and how to raise it, korvp stays responsive, stops on SIGTERM and
// keeps every line.

#include "tests/common/bridgetestutil.h"
#include "tests/common/korvpprocess.h"
#include "tests/common/testutil.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

using korvtest::DeviceProcess;
using Korvp = korvtest::KorvpProcess;
using korvtest::PortApp;
using korvtest::waitUntil;

namespace
{

struct LimitCase {
    const char* name;
    // In the child before korvp runs: lower the limit (and drop root where
    // root would not be held to it).
    void (*inChild)();
    // What the port's line says: the limit and how to raise it.
    const char* text;
    bool needsRoot;
};

void lowOpenFileLimit()
{
    const rlimit low{200, 200};
    ::setrlimit(RLIMIT_NOFILE, &low);
}

// Root is not held to RLIMIT_NPROC: run as nobody, which owns no other task.
void lowThreadLimit()
{
    const rlimit low{24, 24};
    ::setrlimit(RLIMIT_NPROC, &low);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
        ::_exit(97);
}

class KorvpSystemLimits : public testing::TestWithParam<LimitCase>
{
};

TEST_P(KorvpSystemLimits, PortsBeyondTheLimitFailCleanlyWithTheLimitNamed)
{
    const LimitCase& limit = GetParam();
    if (limit.needsRoot && ::getuid() != 0)
        GTEST_SKIP() << "needs root to run korvp as another user";
    DeviceProcess device;
    ASSERT_TRUE(device.start());
    const int ports = 80;
    QByteArray ini = "[GlobalSet]\nGlobal_Language=English.ini\nRunMode=Client\n"
                     "AutoStartWithWindows=0\nendevscan=0\nRetryCntinterval=100\n[VSP]\n";
    QByteArrayList lines;
    for (int i = 0; i < ports; ++i)
        lines << "COM" + QByteArray::number(100 + i) +
                     "=127.0.0.1:" + QByteArray::number(device.port()) + ";Active;Client";
    Korvp korvp;
    korvp.writeIni(ini + lines.join('\n') + '\n');
    // Another user's korvp must be able to use both folders.
    for (const QString& dir : {korvp.home(), korvp.portDir()})
        QFile::setPermissions(dir, QFileDevice::Permissions(0x7777));
    QFile::setPermissions(korvp.iniPath(), QFileDevice::Permissions(0x6666));
    ASSERT_TRUE(korvp.start(limit.inChild)) << korvp.output().constData();

    // Every port either runs or says which limit stopped it.
    const QRegularExpression limitLine(
        QStringLiteral("^\\S+ \\S+ (COM\\d+) .*%1").arg(QString::fromLatin1(limit.text)),
        QRegularExpression::MultilineOption);
    QSet<QString> refused;
    for (auto it = limitLine.globalMatch(QString::fromUtf8(korvp.output())); it.hasNext();)
        refused.insert(it.next().captured(1));
    QStringList running;
    for (int i = 0; i < ports; ++i) {
        const QString name = QStringLiteral("COM%1").arg(100 + i);
        if (QFile::exists(korvp.link(name)))
            running << name;
        EXPECT_NE(QFile::exists(korvp.link(name)), refused.contains(name)) << name.toStdString();
    }
    ASSERT_FALSE(running.isEmpty());
    ASSERT_FALSE(refused.isEmpty()) << "the limit was never reached";

    // The ports that started carry data, the first and the last of them.
    ASSERT_TRUE(waitUntil([&] { return device.connections() >= int(running.size()); }))
        << device.connections() << " of " << running.size();
    for (const QString& name : {running.first(), running.last()}) {
        PortApp app(korvp.link(name));
        ASSERT_TRUE(app.isOpen()) << name.toStdString();
        EXPECT_EQ(app.exchange("fits", 4), "fits") << name.toStdString();
    }

    EXPECT_EQ(korvp.stop(), 0) << korvp.output().constData();
    const QByteArray saved = korvp.ini();
    for (const QByteArray& line : lines)
        EXPECT_TRUE(saved.contains(line + '\n')) << line.constData();
}

INSTANTIATE_TEST_SUITE_P(
    Limits, KorvpSystemLimits,
    testing::Values(LimitCase{"descriptors", lowOpenFileLimit,
                              "open-file limit.*ulimit -n.*LimitNOFILE=", false},
                    LimitCase{"threads", lowThreadLimit,
                              "limit of processes and threads.*ulimit -u.*TasksMax=", true}),
    [](const testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

} // namespace
