/*
 * Checks the two file loggers: how log file names follow from the program path, the time-stamped
 * CR LF line format, the processing log's level tags and window signal, rotation at a size limit,
 * reading the log's tail, and that lines from two threads stay whole. Each test writes into a
 * fresh temporary directory and reads the file back through fileLines. Loggers sit in inner blocks
 * where a test needs what their destructors write, such as the Program exit line or the data log's
 * closing line end.
 */
#include "redirector/datalogger.h"
#include "redirector/processinglogger.h"

#include "tests/common/testutil.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <ostream>
#include <thread>

using namespace korv;

namespace
{

// A time stamp of year-month-day and hours:minutes:seconds, shared by both loggers' line formats.
const QString kStamp = QStringLiteral(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");

// CR LF separated lines without the empty piece after the last terminator.
QStringList fileLines(const QString& path)
{
    QStringList lines = QString::fromUtf8(korvtest::readFile(path)).split(QStringLiteral("\r\n"));
    // Only the last empty piece is dropped, so a blank final line survives: a file ending
    // "second\r\n\r\n" splits into ..., "second", "", "" and keeps one "".
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QStringList rotatedFiles(const QString& dir, const QString& pattern)
{
    // Sorted by name, so rotated files with their time stamps come out in time order.
    return QDir(dir).entryList({pattern}, QDir::Files, QDir::Name);
}

} // namespace

TEST(LogNames, ProgramFileAndRotatedNames)
{
    struct Case {
        QString program, processing, data;
    };
    // A trailing .exe is dropped but other dots stay: /opt/v.1/a.b.exe gives a.b.log and
    // a.b_data.log.
    const Case cases[] = {
        {"/opt/vsp/Brantel_VSP", "/opt/vsp/Brantel_VSP.log", "/opt/vsp/Brantel_VSP_data.log"},
        {"/opt/vsp/Brantel_VSP.exe", "/opt/vsp/Brantel_VSP.log", "/opt/vsp/Brantel_VSP_data.log"},
        {"/opt/v.1/a.b.exe", "/opt/v.1/a.b.log", "/opt/v.1/a.b_data.log"},
        {"Brantel_VSP", "Brantel_VSP.log", "Brantel_VSP_data.log"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TProcessingLogger::defaultFileName(c.program), c.processing)
            << c.program.toStdString();
        EXPECT_EQ(TDataLogger::defaultFileName(c.program), c.data) << c.program.toStdString();
    }
    const QDateTime at(QDate(2006, 11, 27), QTime(12, 25, 16));
    // The rotated name puts _yymmddd-style stamp _061127_122516 for 27 Nov 2006 12:25:16 before
    // .log, after any _data part.
    EXPECT_EQ(TRotatingLogFile::rotatedName("/x/X.log", at), "/x/X_061127_122516.log");
    EXPECT_EQ(TRotatingLogFile::rotatedName("/x/X_data.log", at), "/x/X_data_061127_122516.log");
}

TEST(ProcessingLogger, FileAndWindowLinesWithLevelTags)
{
    const QString path = korvtest::makeTempDir() + "/vsp.log";
    QStringList window;
    {
        // With logging on, the logger writes Program execute when created and Program exit when
        // destroyed.
        TProcessingLogger log(path, true);
        QObject::connect(&log, &TProcessingLogger::windowLine,
                         [&](const QString& l) { window << l; });
        log.Log("info line", 0);
        log.Log("warning line", 1);
        log.Log("error line", 2);
        // A level above 2 is tagged like an error.
        log.Log("out of range", 7);
        // Five window lines: Program execute and the four logged lines.
        ASSERT_TRUE(korvtest::waitUntil([&] { return window.size() == 5; }));
    }
    const QStringList tagsAndTexts[] = {
        {"(II)", "Program execute"}, {"(II)", "info line"},    {"(WW)", "warning line"},
        {"(EE)", "error line"},      {"(EE)", "out of range"}, {"(II)", "Program exit"},
    };
    const QStringList lines = fileLines(path);
    ASSERT_EQ(lines.size(), std::size(tagsAndTexts)) << lines.join('|').toStdString();
    for (size_t i = 0; i < std::size(tagsAndTexts); ++i) {
        const QString& tag = tagsAndTexts[i][0];
        const QString& text = tagsAndTexts[i][1];
        const QRegularExpression fileRe("^" + QRegularExpression::escape(tag) + " " + kStamp +
                                        " : " + QRegularExpression::escape(text) + "$");
        EXPECT_TRUE(fileRe.match(lines[i]).hasMatch()) << lines[i].toStdString();
        if (i < 5) { // the exit line is written while the window is gone
            const QRegularExpression winRe("^" + kStamp + " : " + QRegularExpression::escape(text) +
                                           "$");
            EXPECT_TRUE(winRe.match(window[i]).hasMatch()) << window[i].toStdString();
        }
    }
    // The file ends with the exit line and its CR LF.
    EXPECT_TRUE(korvtest::readFile(path).endsWith("Program exit\r\n"));
}

TEST(ProcessingLogger, DisabledShowsWindowLinesAndTouchesNoFile)
{
    const QString path = korvtest::makeTempDir() + "/vsp.log";
    QStringList window;
    {
        TProcessingLogger log(path, false);
        QObject::connect(&log, &TProcessingLogger::windowLine,
                         [&](const QString& l) { window << l; });
        log.Log("still shown", 2);
        ASSERT_TRUE(korvtest::waitUntil([&] { return window.size() == 1; }));
    }
    EXPECT_TRUE(window[0].endsWith(" : still shown"));
    // Disabled, no file is created, not even for the start line.
    EXPECT_FALSE(QFile::exists(path));
}

TEST(ProcessingLogger, UnwritableFileLosesLineButWindowGetsIt)
{
    // The directory does not exist, so the file cannot be opened.
    const QString path = korvtest::makeTempDir() + "/no-such-dir/vsp.log";
    QStringList window;
    TProcessingLogger log(path, true);
    QObject::connect(&log, &TProcessingLogger::windowLine, [&](const QString& l) { window << l; });
    log.Log("lost in file", 0);
    // Two window lines, Program execute and the logged line, although neither reaches the file.
    ASSERT_TRUE(korvtest::waitUntil([&] { return window.size() == 2; }));
    EXPECT_FALSE(QFile::exists(path));
}

// A file just under the limit takes the next line, is then renamed with its time
// stamp, and the line after that starts a new file.
TEST(LogRotation, FullFileIsRenamedAfterTheLineThatFillsIt)
{
    constexpr qint64 kLimit = 4000;
    struct Case {
        const char* name;
        std::function<void(const QString& path, const QString& text)> log;
        const char* rotatedPattern;
    };
    const Case cases[] = {
        {"vsp.log",
         [](const QString& path, const QString& text) {
             // Enabled only around the line: no start and exit lines.
             TProcessingLogger l(path, false, kLimit);
             l.setEnabled(true);
             l.Log(text, 0);
             l.setEnabled(false);
         },
         "vsp_??????_??????.log"},
        {"vsp_data.log",
         [](const QString& path, const QString& text) {
             TDataLogger(path, true, kLimit).WriteRaw(text + "\r\n");
         },
         "vsp_data_??????_??????.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = korvtest::makeTempDir();
        const QString path = dir + "/" + c.name;
        // A file 10 bytes under the limit, so the next line passes it.
        korvtest::writeFile(path, QByteArray(kLimit - 10, 'x'));

        // The line is still appended to the full file, which is then renamed; nothing is left
        // under the original name.
        c.log(path, "fills it");
        EXPECT_FALSE(QFile::exists(path));
        const QStringList rotated = rotatedFiles(dir, c.rotatedPattern);
        ASSERT_EQ(rotated.size(), 1);
        const QByteArray full = korvtest::readFile(dir + "/" + rotated[0]);
        EXPECT_TRUE(full.startsWith(QByteArray(kLimit - 10, 'x')));
        EXPECT_TRUE(full.endsWith("fills it\r\n"));

        // The next line starts a new file under the original name.
        c.log(path, "next");
        EXPECT_TRUE(korvtest::readFile(path).endsWith("next\r\n"));
        EXPECT_LT(QFile(path).size(), 100);
    }
}

// ReadTail returns the file size and fills text with the last 200 lines without the file's final
// byte.
TEST(ProcessingLogger, ReadTailReturnsLast200LinesWithoutFinalByte)
{
    auto numbered = [](int from, int to, bool terminated) {
        QByteArray data;
        for (int i = from; i <= to; ++i) {
            data += "line " + QByteArray::number(i);
            if (i < to || terminated)
                data += "\r\n";
        }
        return data;
    };
    struct Case {
        const char* name;
        QByteArray content;
        QByteArray tail;
    };
    const Case cases[] = {
        {"single line", "only\r\n", "only\r"},
        {"few lines", numbered(1, 3, true), numbered(1, 3, true).chopped(1)},
        {"exactly 200", numbered(1, 200, true), numbered(1, 200, true).chopped(1)},
        {"250 lines", numbered(1, 250, true), numbered(51, 250, true).chopped(1)},
        {"no final line end", numbered(1, 250, false), numbered(51, 250, false).chopped(1)},
        {"long file", numbered(1, 30000, true), numbered(29801, 30000, true).chopped(1)},
        {"one byte", "x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = korvtest::makeTempDir() + "/vsp.log";
        korvtest::writeFile(path, c.content);
        TProcessingLogger log(path, false);
        QString text;
        EXPECT_EQ(log.ReadTail(text), c.content.size());
        EXPECT_EQ(text.toUtf8(), c.tail);
    }
    QString text = "stale";
    TProcessingLogger missing(korvtest::makeTempDir() + "/missing.log", false);
    // A missing file returns 0 and clears the stale text.
    EXPECT_EQ(missing.ReadTail(text), 0);
    EXPECT_TRUE(text.isEmpty());
}

TEST(DataLogger, HeaderOnFirstLineAndClosingLineEnd)
{
    const QString dir = korvtest::makeTempDir();
    const QString path = dir + "/vsp_data.log";
    {
        TDataLogger log(path, true);
        log.Log("first");
        log.Log("second");
    }
    const QStringList lines = fileLines(path);
    ASSERT_EQ(lines.size(), 4) << lines.join('|').toStdString();
    // The header is a bracketed time stamp on the first line.
    EXPECT_TRUE(QRegularExpression("^\\[" + kStamp + "\\]$").match(lines[0]).hasMatch());
    EXPECT_TRUE(QRegularExpression("^" + kStamp + " : first$").match(lines[1]).hasMatch());
    EXPECT_TRUE(QRegularExpression("^" + kStamp + " : second$").match(lines[2]).hasMatch());
    // The closing line end leaves one empty last line.
    EXPECT_EQ(lines[3], "");
    EXPECT_TRUE(korvtest::readFile(path).endsWith("second\r\n\r\n"));

    // Runs without data lines, or with logging off, write nothing at all.
    const QString quiet = dir + "/quiet_data.log";
    {
        // A run that logs no data lines writes no file at all.
        TDataLogger log(quiet, true);
    }
    {
        // Disabled, both Log and LogReceived are dropped.
        TDataLogger log(quiet, false);
        log.Log("dropped");
        log.LogReceived("COM5", 8);
    }
    EXPECT_FALSE(QFile::exists(quiet));

    const QString data = dir + "/data_data.log";
    {
        TDataLogger log(data, true);
        log.LogReceived("COM5", 8);
    }
    const QStringList dataLines = fileLines(data);
    ASSERT_EQ(dataLines.size(), 3) << dataLines.join('|').toStdString();
    EXPECT_TRUE(QRegularExpression("^" + kStamp + " : Data recieved from COM5 \\(8 bytes\\)$")
                    .match(dataLines[1])
                    .hasMatch())
        << dataLines[1].toStdString();
}

// Two threads log at once: every file line stays whole and none is lost.
TEST(Loggers, LinesFromTwoThreadsNeverInterleave)
{
    constexpr int kPerThread = 300;
    const QString dir = korvtest::makeTempDir();
    const QString procPath = dir + "/vsp.log";
    const QString dataPath = dir + "/vsp_data.log";
    int windowLines = 0;
    {
        TProcessingLogger proc(procPath, true);
        TDataLogger data(dataPath, true);
        // Counts window lines from both threads, which arrive through the signal.
        QObject::connect(&proc, &TProcessingLogger::windowLine, [&] { ++windowLines; });
        auto work = [&](char who) {
            const QString text = QString(200, QLatin1Char(who));
            for (int i = 0; i < kPerThread; ++i) {
                proc.Log(text, 1);
                data.Log(text);
            }
        };
        std::thread a(work, 'a');
        std::thread b(work, 'b');
        a.join();
        b.join();
        // 600 logged lines plus Program execute.
        ASSERT_TRUE(korvtest::waitUntil([&] { return windowLines == 2 * kPerThread + 1; }));
    }
    const QRegularExpression procRe("^\\(WW\\) " + kStamp + " : (a{200}|b{200})$");
    const QRegularExpression dataRe("^" + kStamp + " : (a{200}|b{200})$");
    QStringList procLines = fileLines(procPath);
    // The processing log adds Program execute and Program exit around the 600 lines; the data log
    // adds its header and the empty closing line, also 602.
    ASSERT_EQ(procLines.size(), 2 * kPerThread + 2);
    for (int i = 1; i <= 2 * kPerThread; ++i)
        ASSERT_TRUE(procRe.match(procLines[i]).hasMatch()) << procLines[i].toStdString();
    QStringList dataLines = fileLines(dataPath);
    ASSERT_EQ(dataLines.size(), 2 * kPerThread + 2);
    for (int i = 1; i <= 2 * kPerThread; ++i)
        ASSERT_TRUE(dataRe.match(dataLines[i]).hasMatch()) << dataLines[i].toStdString();
}
