// Folding of repeated port lines: the folder on its own (order, ports kept
// apart, idle timer), and korvp --headless with a device streaming into a
// port no application holds.

#include "manager/headless/repeatfolder.h"
#include "tests/common/bridgetestutil.h"
#include "tests/common/childprocess.h"
#include "tests/common/testutil.h"

#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

using korvtest::DeviceProcess;
using korvtest::waitUntil;

namespace
{

TEST(RepeatFolder, CountsRepeatsPerPortAndKeepsTheOrder)
{
    QStringList out;
    korv::TRepeatFolder folder(
        [&](const QString& port, const QString& text) { out << port + ' ' + text; }, 50);
    folder.line("COM5", "A");
    folder.line("COM5", "A");
    folder.line("COM6", "A");
    folder.line("COM5", "A");
    folder.line("", "global");
    folder.line("", "global");
    // A different line writes the pending count first.
    folder.line("COM5", "B");
    folder.line("COM6", "A");
    EXPECT_EQ(out, QStringList({"COM5 A", "COM6 A", " global", " global",
                                "COM5 A (repeated 2 times)", "COM5 B"}));
    out.clear();
    // The count of COM6 comes with the timer.
    ASSERT_TRUE(waitUntil([&] { return !out.isEmpty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(out, QStringList({"COM6 A (repeated 1 times)"}));
    folder.line("COM6", "A");
    folder.flushAll();
    EXPECT_EQ(out.last(), "COM6 A (repeated 1 times)");
}

// Lines "<date> <time> COM5 <text>" of the dropped-data event.
struct DropLines {
    int plain = 0;
    QDateTime first;
    qint64 repeated = 0;
    QList<QDateTime> repeatTimes;
};

DropLines dropLines(const QByteArray& output)
{
    static const QRegularExpression repeatedRe(QStringLiteral(" \\(repeated (\\d+) times\\)$"));
    DropLines d;
    for (const QByteArray& raw : output.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (!line.contains(" COM5 COM5 is not open: data from the network was dropped."))
            continue;
        const QRegularExpressionMatch m = repeatedRe.match(line);
        if (m.hasMatch()) {
            d.repeated += m.captured(1).toLongLong();
            d.repeatTimes << QDateTime::fromString(line.left(23), "yyyy-MM-dd hh:mm:ss.zzz");
        } else {
            ++d.plain;
            d.first = QDateTime::fromString(line.left(23), "yyyy-MM-dd hh:mm:ss.zzz");
        }
    }
    return d;
}

TEST(RepeatFolder, AStreamIntoAPortNobodyHoldsIsACountPerSecond)
{
    // About 3 s of data at 200 kB/s: one event per 1024-byte block.
    const int total = 600000;
    DeviceProcess device(
        {"--mode", "source", "--source-bytes", QString::number(total), "--source-rate", "200000"});
    ASSERT_TRUE(device.start());
    const QString home = korvtest::makeTempDir();
    korvtest::writeFile(QDir(home).filePath("KORV.INI"),
                        "[GlobalSet]\nGlobal_Language=English.ini\nRunMode=Client\n"
                        "AutoStartWithWindows=0\nendevscan=0\n[VSP]\nCOM5=127.0.0.1:" +
                            QByteArray::number(device.port()) + ";Active;Client\n");
    QProcess korvp;
    QProcessEnvironment env =
        korvtest::korvpEnvironment(home, korvtest::makeTempDir(), QDir(home).filePath("autostart"));
    env.insert("KORV_SYSTEMD_DIR", korvtest::makeTempDir());
    korvp.setProcessEnvironment(env);
    korvp.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    korvp.start(korvtest::binPath("korvp"), {"--headless"});
    QByteArray out;
    // Every block is accounted for: the first line plus the counts.
    const bool all = waitUntil(
        [&] {
            out += korvp.readAllStandardOutput();
            const DropLines d = dropLines(out);
            return d.plain + d.repeated >= total / 1024;
        },
        std::chrono::seconds(30));
    korvp.terminate();
    ASSERT_TRUE(korvp.waitForFinished(15000));
    out += korvp.readAllStandardOutput();
    ASSERT_TRUE(all) << out.right(2000).constData();
    EXPECT_EQ(korvp.exitCode(), 0);

    const DropLines d = dropLines(out);
    // Written once, then a count about once a second: a handful of lines for
    // some six hundred events, however long a loaded machine took for them.
    EXPECT_EQ(d.plain, 1) << out.constData();
    ASSERT_GE(d.repeatTimes.size(), 2) << out.constData();
    const qint64 spanMs = d.first.msecsTo(d.repeatTimes.last());
    EXPECT_LE(d.repeatTimes.size(), spanMs / 1000 + 2) << out.constData();
    for (int i = 1; i + 1 < d.repeatTimes.size(); ++i) // the last one may be the stop's flush
        EXPECT_GE(d.repeatTimes[i - 1].msecsTo(d.repeatTimes[i]), 900) << out.constData();
}

} // namespace
