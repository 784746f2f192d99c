// korvp --headless meeting the open-file limit: more ports than fit under a
// low RLIMIT_NOFILE (set in the child, soft and hard, so korvp cannot raise
// it). The ports that fit bridge data, the others report the limit and how
// to raise it, korvp stays responsive, stops on SIGTERM and keeps every line.

#include "tests/common/bridgetestutil.h"
#include "tests/common/korvpprocess.h"
#include "tests/common/testutil.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <sys/resource.h>

using korvtest::DeviceProcess;
using Korvp = korvtest::KorvpProcess;
using korvtest::PortApp;
using korvtest::waitUntil;

namespace
{

TEST(KorvpSystemLimits, PortsBeyondTheOpenFileLimitFailCleanlyWithTheLimitNamed)
{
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
    ASSERT_TRUE(korvp.start([] {
        const rlimit low{200, 200};
        ::setrlimit(RLIMIT_NOFILE, &low);
    })) << korvp.output().constData();

    // Every port either runs or says which limit stopped it.
    static const QRegularExpression limitLine(
        QStringLiteral("^\\S+ \\S+ (COM\\d+) .*open-file limit.*ulimit -n.*LimitNOFILE="),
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

} // namespace
