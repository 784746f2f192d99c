/*
 * Tests the helper functions over TIniFile. The ReadIntDef, ReadStrDef and ReadBoolDef helpers
 * treat missing or invalid values as missing and may store a default. The Write and Delete helpers
 * reach the file at once. The section helpers read lines or values and rewrite a section.
 * CopyDefaultSet copies a default port set into the VSP section, renaming ports the system already
 * has and skipping bad lines.
 */
#include "engine/store/inifilefuncv2.h"

#include "tests/common/testutil.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace korv;
using korvtest::readFile;

namespace
{

struct Store {
    explicit Store(const QByteArray& text = {})
    {
        path = korvtest::makeTempDir() + "/KORV.INI";
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text);
        f.close();
        ini = std::make_unique<TIniFile>(path);
    }
    QString onDisk(const QString& section, const QString& key) const
    {
        return TIniFile(path).readString(section, key, "<none>");
    }
    QString path;
    std::unique_ptr<TIniFile> ini;
};

// One ReadIntDef case: the stored text, whether to write the default, the expected return, the
// expected value, and the file content afterwards.
struct IntCase {
    const char* stored; // nullptr: key absent
    bool writeDefault;
    bool found;
    int value;
    const char* onDisk; // what the file holds afterwards
};

class ReadIntDefCases : public ::testing::TestWithParam<IntCase>
{
};

TEST_P(ReadIntDefCases, MissingRules)
{
    const IntCase& c = GetParam();
    Store s(c.stored ? QByteArray("[S]\nk=") + c.stored + "\n" : QByteArray("[S]\n"));
    // Starting at 99 shows whether the call touched the output value.
    int value = 99;
    EXPECT_EQ(ReadIntDef(s.ini.get(), "S", "k", c.writeDefault, 7, value), c.found);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(s.onDisk("S", "k"), QString::fromLatin1(c.onDisk));
}

// " -3 " is trimmed and read. A stored -1 counts as missing: with writeDefault it becomes the
// default 7 in the file, and without it the call returns false and leaves 99 and the file alone.
// Text, a number beyond int and an empty value are also missing. A missing key without
// writeDefault writes nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadIntDefCases,
    ::testing::Values(IntCase{"12", true, true, 12, "12"}, IntCase{" -3 ", false, true, -3, "-3"},
                      IntCase{"-1", true, true, 7, "7"}, IntCase{"-1", false, false, 99, "-1"},
                      IntCase{"abc", true, true, 7, "7"},
                      IntCase{"99999999999", true, true, 7, "7"}, IntCase{"", true, true, 7, "7"},
                      IntCase{nullptr, true, true, 7, "7"},
                      IntCase{nullptr, false, false, 99, "<none>"}));

TEST(ReadStrDef, EmptyIsMissingAndDefaultIsWritten)
{
    Store s("[S]\nempty=\nset=abc\n");
    QString v = "keep";
    EXPECT_TRUE(ReadStrDef(s.ini.get(), "S", "set", true, "def", v));
    EXPECT_EQ(v, "abc");
    v = "keep";
    // An empty value counts as missing. Without writeDefault, or with an empty default, the call
    // returns false and leaves v alone.
    EXPECT_FALSE(ReadStrDef(s.ini.get(), "S", "empty", false, "def", v));
    EXPECT_FALSE(ReadStrDef(s.ini.get(), "S", "empty", true, "", v));
    EXPECT_EQ(v, "keep");
    EXPECT_TRUE(ReadStrDef(s.ini.get(), "S", "empty", true, "def", v));
    EXPECT_EQ(v, "def");
    // The default replaces the empty value in the file too.
    EXPECT_EQ(s.onDisk("S", "empty"), "def");
}

TEST(ReadBoolDef, ValuesAndMemoryOnlyDefault)
{
    Store s("[S]\nzero=0\ntwo=2\nneg=-5\ntext=yes\n");
    TIniFile* ini = s.ini.get();
    // A number reads as false only when it is 0; 2 and -5 read as true. Text that is not a number
    // gives the default.
    EXPECT_FALSE(ReadBoolDef(ini, "S", "zero", true, true));
    EXPECT_TRUE(ReadBoolDef(ini, "S", "two", true, false));
    EXPECT_TRUE(ReadBoolDef(ini, "S", "neg", true, false));
    EXPECT_TRUE(ReadBoolDef(ini, "S", "text", true, true));
    EXPECT_FALSE(ReadBoolDef(ini, "S", "text", true, false));

    // A missing key with the write flag gets "1" in memory only; the file does not have it yet.
    EXPECT_TRUE(ReadBoolDef(ini, "S", "missing", true, true));
    EXPECT_EQ(ini->readString("S", "missing"), "1");
    EXPECT_EQ(s.onDisk("S", "missing"), "<none>");
    EXPECT_FALSE(ReadBoolDef(ini, "S", "other", false, false));
    EXPECT_FALSE(ini->valueExists("S", "other"));

    // It reaches the file with the next update.
    ASSERT_TRUE(WriteInt(ini, "S", "n", 5));
    EXPECT_EQ(s.onDisk("S", "missing"), "1");
}

TEST(WriteHelpers, WriteDeleteAndReportErrors)
{
    Store s;
    TIniFile* ini = s.ini.get();
    EXPECT_TRUE(WriteStr(ini, "A", "s", "text"));
    EXPECT_TRUE(WriteInt(ini, "A", "i", -42));
    EXPECT_TRUE(WriteBool(ini, "A", "b", true));
    EXPECT_TRUE(WriteBool(ini, "A", "c", false));
    // Each write helper updates the file at once, and booleans are stored as 1 or 0.
    EXPECT_EQ(readFile(s.path), QByteArray("[A]\ns=text\ni=-42\nb=1\nc=0\n"));
    // DeleteKey matches without case and still returns true when the key was never there.
    EXPECT_TRUE(DeleteKey(ini, "a", "S"));
    EXPECT_TRUE(DeleteKey(ini, "a", "never there"));
    EXPECT_EQ(readFile(s.path), QByteArray("[A]\ni=-42\nb=1\nc=0\n"));

    // A value with a newline, or a null store, is refused.
    EXPECT_FALSE(WriteStr(ini, "A", "bad", "two\nlines"));
    EXPECT_FALSE(WriteStr(nullptr, "A", "k", "v"));
    int v = 0;
    EXPECT_FALSE(ReadIntDef(nullptr, "A", "k", true, 1, v));

    // A folder that vanished: the write is reported as failed.
    TIniFile lost(korvtest::makeTempDir() + "/gone/KORV.INI");
    EXPECT_FALSE(WriteStr(&lost, "A", "k", "v"));
    EXPECT_FALSE(DeleteKey(&lost, "A", "k"));
    EXPECT_FALSE(lost.lastError().isEmpty());
}

TEST(SectionHelpers, ReadAndRewrite)
{
    Store s("[MapMode]\nClient=Client\nServer=Server\n[bindapp]\na=\"x;y\" \n");
    TIniFile* ini = s.ini.get();
    EXPECT_EQ(ReadSectionLines(ini, "mapmode"), QStringList({"Client=Client", "Server=Server"}));
    // ReadSectionValues takes the text after the separator and strips the blanks and quotes, so
    // "x;y" comes back without them.
    EXPECT_EQ(ReadSectionValues(ini, "bindapp", u'='), QStringList({"x;y"}));
    EXPECT_TRUE(ReadSectionLines(ini, "none").isEmpty());

    // The section is replaced whole. A line with an empty key is skipped, and blanks around key
    // and value are trimmed, so " b = 2" is stored as b=2.
    EXPECT_TRUE(RewriteSection(ini, "MapMode", {"UDP_BC=UDP_BC", "=skipped", " b = 2"}, u'='));
    EXPECT_EQ(TIniFile(s.path).sectionLines("MapMode"), QStringList({"UDP_BC=UDP_BC", "b=2"}));
}

TEST(CopyDefaultSet, RenamesUsedPortsAndSkipsBadLines)
{
    // The system's ports are the entries of the port folder.
    const QString portDir = korvtest::makeTempDir();
    // The system already has COM1 and COM3.
    QFile(portDir + "/COM3").open(QIODevice::WriteOnly);
    QFile(portDir + "/COM1").open(QIODevice::WriteOnly);
    qputenv("KORV_PORT_DIR", QFile::encodeName(portDir));

    // The old VSP content must go. COM3 clashes with a system port, com5 repeats COM5 without
    // case, and COM6 has an empty value.
    Store s("[VSP]\nCOM9=old\n"
            "[RTS_Def]\nCOM3=192.168.1.60:4001;Active;Client\nCOM5=192.168.1.61:4001;"
            "Active;Client\ncom5=dup\nCOM6=\nCOM7=192.168.1.62:4001;InActive;Client\n");
    // With 1 the RTS_Def lines are copied. COM3 takes the first free name, COM2, while the
    // duplicate and the empty line are dropped.
    ASSERT_TRUE(CopyDefaultSet(s.ini.get(), 1));
    qunsetenv("KORV_PORT_DIR");

    const TIniFile disk(s.path);
    EXPECT_EQ(disk.sectionLines("VSP"), QStringList({"COM2=192.168.1.60:4001;Active;Client",
                                                     "COM5=192.168.1.61:4001;Active;Client",
                                                     "COM7=192.168.1.62:4001;InActive;Client"}));
    // Set number 5 is refused.
    EXPECT_FALSE(CopyDefaultSet(s.ini.get(), 5));
}

} // namespace
