/*
 * Tests the INI store and the atomic file write under it. Loading keeps every line it can parse
 * and drops junk, and the text it writes out loads back to the same content. Section and key names
 * match without case, while the stored spelling and order are kept. Comments and bare lines
 * survive a round trip, and values that cannot stay on one line are refused. File updates from
 * several threads lose nothing. The atomic write keeps file mode, follows symlinks, leaves no
 * temporary file and keeps the old file when it fails.
 */
#include "engine/store/inifile.h"

#include "engine/store/atomicfile.h"
#include "tests/common/testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using korv::TIniFile;
using korvtest::readFile;
using korvtest::writeFile;

namespace
{

// The name field becomes the test name. The text is a QByteArray so that it can hold NUL bytes.
struct ParseCase {
    const char* name;
    QByteArray text;
    // Expected "section|key=value" for every entry in order.
    QStringList expected;
};

// Flattens the store into one "section|key=value" string per entry, in section order and then
// entry order, so a parse result compares as a single list.
QStringList dump(const TIniFile& ini)
{
    QStringList out;
    for (const QString& s : ini.sections()) {
        for (const auto& [k, v] : ini.entries(s))
            out << s + u'|' + k + u'=' + v;
    }
    return out;
}

class IniParse : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(IniParse, KeepsWhatItCan)
{
    // An empty path gives a store with no file behind it; loadFromData fills it from bytes.
    TIniFile ini(QString{});
    ini.loadFromData(GetParam().text);
    EXPECT_EQ(dump(ini), GetParam().expected);
}

// Two MiB of 'x' check that a line far longer than usual is kept whole.
const QByteArray kHuge(2 * 1024 * 1024, 'x');

// Worked cases: a BOM and CRLF line ends are dropped. Blanks around names are trimmed while inner
// ones stay, as in "k 1". The first '=' splits key from value. A duplicate key, matched without
// case, loses to the first. A section repeated in another case continues the first one, and its
// second 'a' is dropped. Lines before any section, an empty key, "[bad", "[]" and comments are
// dropped. A bare COM1 becomes a key with an empty value.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniParse,
    ::testing::Values(
        ParseCase{"Plain", "[A]\nk1=v1\nk2=v2\n[B]\nx=1\n", {"A|k1=v1", "A|k2=v2", "B|x=1"}},
        ParseCase{"CrlfNoTrailingNewlineBom",
                  "\xEF\xBB\xBF[A]\r\nk1=v1\r\nk2=v2",
                  {"A|k1=v1", "A|k2=v2"}},
        ParseCase{"BlanksAroundNamesAndValues", "  [ A ]  \n  k 1  =  v 1  \n", {"A|k 1=v 1"}},
        ParseCase{"ValueWithEqualsAndEmptyValue", "[A]\nk=a=b\ne=\n", {"A|k=a=b", "A|e="}},
        ParseCase{"DuplicateKeyFirstWins", "[A]\nk=1\nK=2\nk=3\n", {"A|k=1"}},
        ParseCase{"RepeatedSectionContinues",
                  "[A]\na=1\n[B]\nb=1\n[a]\nc=1\na=2\n",
                  {"A|a=1", "A|c=1", "B|b=1"}},
        ParseCase{"JunkDropped",
                  "k=before\n[A]\nCOM1\n=novalue\n[bad\n[]\nk=v\n; comment\n",
                  {"A|COM1=", "A|k=v"}},
        ParseCase{"BinaryJunk",
                  QByteArray("[A]\n\x00\x01k=v\nk=\x00\n\xff\xfe=\x80\nj=v\n\x00\x00", 25),
                  {QString("A|") + QChar(0xFFFD) + QChar(0xFFFD) + "=" + QChar(0xFFFD), "A|j=v"}},
        ParseCase{"Utf8", "[中文]\n键=值 ü\n", {QStringLiteral("中文|键=值 ü")}},
        ParseCase{"HugeLine",
                  "[A]\nbig=" + kHuge + "\nk=v\n",
                  {"A|big=" + QString::fromLatin1(kHuge), "A|k=v"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever is loaded, writing it out and loading that again gives the same
// content: nothing the store keeps can change meaning on disk.
TEST(IniFile, RandomTextRoundTripsStably)
{
    // Fragments chosen to produce brackets, separators, both line ends, comment marks, non-ASCII
    // and invalid bytes, NUL, tab, whole sections and entries, and stray BOMs in any mix.
    const QByteArray pieces[] = {"[",
                                 "]",
                                 "=",
                                 "\n",
                                 "\r\n",
                                 " ",
                                 ";",
                                 "#",
                                 "a",
                                 "B",
                                 "中",
                                 "\xff",
                                 QByteArray(1, '\0'),
                                 "\t",
                                 "[S]\n",
                                 "k=v\n",
                                 "K=w\n",
                                 "\xEF\xBB\xBF"};
    // The fixed seed makes the same 300 texts each run, and a failure prints the input as hex, so
    // it can be repeated.
    QRandomGenerator rng(1234);
    for (int round = 0; round < 300; ++round) {
        QByteArray text;
        const int n = int(rng.bounded(60));
        for (int i = 0; i < n; ++i)
            text += pieces[rng.bounded(int(std::size(pieces)))];
        TIniFile first(QString{});
        first.loadFromData(text);
        TIniFile second(QString{});
        second.loadFromData(first.toData());
        // The second output is compared with the first rather than with the random input, because
        // loading may drop junk; from then on nothing may change.
        ASSERT_EQ(second.toData(), first.toData()) << text.toHex().toStdString();
        ASSERT_EQ(dump(second), dump(first));
    }
}

TEST(IniFile, NamesIgnoreCaseAndKeepOrder)
{
    TIniFile ini(QString{});
    ini.loadFromData("[GlobalSet]\nRunMode=Client\n");
    // Lookups fold case on both the section and the key.
    EXPECT_EQ(ini.readString("globalset", "RUNMODE"), "Client");
    EXPECT_TRUE(ini.sectionExists("GLOBALSET"));

    // Writing through another case changes the stored value, keeps the
    // stored spelling and the position.
    ASSERT_TRUE(ini.writeString("GLOBALSET", "runmode", "Server"));
    // New keys are appended in write order, not sorted: Zeta comes before alpha.
    ASSERT_TRUE(ini.writeString("globalset", "Zeta", "1"));
    ASSERT_TRUE(ini.writeString("globalset", "alpha", "2"));
    ASSERT_TRUE(ini.writeString("Übung", "Ä", "3"));
    // Case folding also covers non-ASCII letters such as Ü and Ä.
    EXPECT_EQ(ini.readString("übung", "ä"), "3");
    // Output puts a blank line between sections and ends each line with a single \n.
    EXPECT_EQ(ini.toData(), QByteArray("[GlobalSet]\nRunMode=Server\nZeta=1\nalpha=2\n\n"
                                       "[Übung]\nÄ=3\n"));

    EXPECT_TRUE(ini.deleteKey("GLOBALSET", "zeta"));
    // deleteKey reports false once the key is already gone.
    EXPECT_FALSE(ini.deleteKey("GlobalSet", "zeta"));
    EXPECT_EQ(ini.keys("globalset"), QStringList({"RunMode", "alpha"}));
    EXPECT_EQ(ini.readString("GlobalSet", "alpha"), "2");

    // eraseSection matches without case and takes all of the section's keys with it.
    ini.eraseSection("globalSET");
    EXPECT_EQ(ini.sections(), QStringList({"Übung"}));
    EXPECT_EQ(ini.readString("Übung", "Ä"), "3");
}

TEST(IniFile, RoundTripKeepsCommentsAndText)
{
    // Holds a header comment, a comment inside a section, a blank line, bare entries and UTF-8,
    // all of which must come back byte for byte.
    const QByteArray text = "; header\n[A]\n; about k\nk=v\n\n[List]\nCOM1\nCOM2\nx=中\n";
    TIniFile ini(QString{});
    ini.loadFromData(text);
    EXPECT_EQ(ini.toData(), text);
    // sectionLines returns only entry lines; comments and blank lines are left out.
    EXPECT_EQ(ini.sectionLines("A"), QStringList({"k=v"}));
    EXPECT_EQ(ini.sectionLines("list"), QStringList({"COM1", "COM2", "x=中"}));
    EXPECT_TRUE(ini.valueExists("List", "com2"));
    // Writing to a bare key rewrites that line in place: COM2 becomes COM2=set at the same
    // position.
    ASSERT_TRUE(ini.writeString("List", "COM2", "set"));
    EXPECT_EQ(ini.sectionLines("list"), QStringList({"COM1", "COM2=set", "x=中"}));
}

TEST(IniFile, RefusesWhatCannotBeOneLine)
{
    TIniFile ini(QString{});
    struct Bad {
        QString section, key, value;
    };
    // Each entry breaks one rule: an empty section, ']' or a newline in the section, an empty key,
    // '=' in the key, a key starting with '[' or ';', CR in the key, or a newline or NUL in the
    // value.
    const Bad bad[] = {{"", "k", "v"},     {"A]", "k", "v"},
                       {"A\nB", "k", "v"}, {"A", "", "v"},
                       {"A", "k=x", "v"},  {"A", "[k", "v"},
                       {"A", ";k", "v"},   {"A", "k\rx", "v"},
                       {"A", "k", "v\nw"}, {"A", "k", QString(QChar(0))}};
    for (const Bad& b : bad) {
        EXPECT_FALSE(ini.writeString(b.section, b.key, b.value))
            << b.section.toStdString() << "/" << b.key.toStdString();
        EXPECT_FALSE(ini.lastError().isEmpty());
    }
    // Refused writes create no section either.
    EXPECT_TRUE(ini.sections().isEmpty());
}

TEST(IniFile, MissingFileIsEmptyAndCreatedOnUpdate)
{
    const QString path = korvtest::makeTempDir() + "/KORV.INI";
    TIniFile ini(path);
    EXPECT_TRUE(ini.sections().isEmpty());
    ASSERT_TRUE(ini.writeString("A", "k", "v"));
    // updateFile creates the file that was missing when the store was built.
    ASSERT_TRUE(ini.updateFile()) << ini.lastError().toStdString();
    EXPECT_EQ(readFile(path), QByteArray("[A]\nk=v\n"));
    TIniFile again(path);
    EXPECT_EQ(again.readString("a", "K"), "v");
}

TEST(IniFile, ConcurrentWritersLoseNothing)
{
    const QString path = korvtest::makeTempDir() + "/KORV.INI";
    TIniFile ini(path);
    // Four threads share one TIniFile. Each writes 25 keys and updates the file after every write,
    // so updates interleave with other threads' writes.
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back(QThread::create([t, &ini] {
            for (int i = 0; i < 25; ++i) {
                ini.writeString("S", QStringLiteral("t%1_%2").arg(t).arg(i),
                                QStringLiteral("v%1_%2").arg(t).arg(i));
                ini.updateFile();
            }
        }));
        threads.back()->start();
    }
    for (auto& th : threads)
        ASSERT_TRUE(th->wait(60000));
    // The file, read by a fresh object, holds all 100 keys with their values.
    TIniFile reread(path);
    // Four threads times 25 keys gives 100 keys.
    EXPECT_EQ(reread.keys("S").size(), 100);
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 25; ++i) {
            const QString key = QStringLiteral("t%1_%2").arg(t).arg(i);
            // value returns an optional; "(missing)" makes an absent key visible in the failure
            // message.
            EXPECT_EQ(reread.value("S", key).value_or("(missing)").toStdString(),
                      QStringLiteral("v%1_%2").arg(t).arg(i).toStdString())
                << key.toStdString();
        }
    }
}

TEST(AtomicWrite, KeepsModeAndFollowsLinks)
{
    const QString dir = korvtest::makeTempDir();
    const QString path = dir + "/KORV.INI";
    writeFile(path, "old");
    // The mode is set to 0640 so the test can see whether the replacement keeps it.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    ASSERT_TRUE(korv::writeFileAtomically(path, "new"));
    EXPECT_EQ(readFile(path), "new");
    struct stat st {
    };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // Only the permission bits are compared; the file-type bits of st_mode are masked off.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    const QString link = dir + "/link.ini";
    // Writing through a symlink must change the target's content and leave the link as a link.
    ASSERT_TRUE(QFile::link(path, link));
    ASSERT_TRUE(korv::writeFileAtomically(link, "via link"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readFile(path), "via link");
    // No temporary files are left behind.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2);
}

TEST(AtomicWrite, FailuresLeaveTheOldFile)
{
    const QString dir = korvtest::makeTempDir();
    QString error;
    // A missing parent folder fails and fills the error text.
    EXPECT_FALSE(korv::writeFileAtomically(dir + "/missing/KORV.INI", "x", &error));
    EXPECT_FALSE(error.isEmpty());
    QDir(dir).mkdir("folder");
    // A path that names a folder also fails.
    EXPECT_FALSE(korv::writeFileAtomically(dir + "/folder", "x", &error));

    // A full disk: the file size limit makes writes fail with EFBIG.
    const QString path = dir + "/KORV.INI";
    writeFile(path, "[A]\nk=old\n");
    TIniFile ini(path);
    // A 4096-character value makes the new file far larger than the 100-byte limit set below.
    ASSERT_TRUE(ini.writeString("A", "k", QString(4096, u'n')));

    struct rlimit saved {
    };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ is ignored so that going over the size limit fails the write with EFBIG instead of
    // ending the process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so it can be raised back afterwards.
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = ini.updateFile();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The limit is restored before the handler, so no later write can raise the signal while it is
    // still ignored.
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_FALSE(ini.lastError().isEmpty());
    // The failed update leaves the old content intact, and the directory listing shows no
    // temporary file left over.
    EXPECT_EQ(readFile(path), QByteArray("[A]\nk=old\n"));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList({"KORV.INI"}));
    // The change is still in memory and reaches the file once writing works.
    EXPECT_TRUE(ini.updateFile());
    // Once the size limit is lifted, the same object writes the pending value without being told
    // again.
    EXPECT_EQ(TIniFile(path).readString("A", "k").size(), 4096);
}

} // namespace
