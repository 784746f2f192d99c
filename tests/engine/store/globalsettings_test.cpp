/*
 * Tests how the global settings record moves between the settings file and memory. Reading fills a
 * default for each missing or out-of-range key and writes those defaults back to the file. Writing
 * and then reading gives the same record back. Saving also switches the autostart entry. A file
 * that cannot be created makes reads and writes report failure.
 */
#include "engine/store/globalsettings.h"

#include "engine/store/inifilefuncv2.h"
#include "platform/os/autostart.h"
#include "tests/common/testutil.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace korv;

namespace
{

// Makes a new temporary folder on each call and puts KORV.INI in it with the given bytes, so no
// two tests share a file.
QString freshPath(const QByteArray& text)
{
    const QString path = korvtest::makeTempDir() + "/KORV.INI";
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return path;
}

TEST(GlobalSettings, EmptyFileGetsEveryDefault)
{
    const QString path = freshPath({});
    TIniFile ini(path);
    TGlobalSettings s;
    s.Syn_CmdPort = 1; // overwritten by the read
    ASSERT_TRUE(ReadGlobalSettings(&ini, s));
    // Equality with a default-built record shows that every field, including the one set above,
    // took its default.
    EXPECT_EQ(s, TGlobalSettings());
    // GUIUpdateInterval is held in milliseconds but stored in seconds. The file's 2 reads as 2000,
    // the table below turns a stored 5 into 5000, and the round trip writes 7000 as 7.
    EXPECT_EQ(s.GUIUpdateInterval, 2000);
    EXPECT_EQ(s.RunMode, rm_none);

    // A second object loads the file from disk, so these checks see what the read wrote back
    // rather than the first object's memory.
    const TIniFile disk(path);
    const struct {
        const char* key;
        const char* value;
    } expected[] = {{"process_priority", "0"},  {"AutoStartWithWindows", "1"},
                    {"Start_FormMode", "1"},    {"Exit_IgnoreOpenVSP", "0"},
                    {"GUIUpdateInterval", "2"}, {"Syn_CmdPort", "6100"},
                    {"STNWait", "10"},          {"NTSWait", "10"},
                    {"ExtDll", "extdllp.so"},   {"ScanDevPort", "6799"},
                    {"Customize_Page", "0"},    {"Syn_WaiteExecResult", "0"},
                    {"vsp_group", "dialout"},   {"vsp_mode", "0660"}};
    for (const auto& e : expected)
        EXPECT_EQ(disk.readString("GlobalSet", e.key), e.value) << e.key;
    // RunMode has no default: the first start asks for it.
    EXPECT_FALSE(disk.valueExists("GlobalSet", "RunMode"));
}

// One table row: a key, the text stored under it, a pointer to the int member it fills, and the
// value that member must end with.
struct RangeCase {
    const char* key;
    const char* stored;
    int TGlobalSettings::*field;
    int expected;
};

class GlobalRanges : public ::testing::TestWithParam<RangeCase>
{
};

TEST_P(GlobalRanges, OutOfRangeReadsAsDefault)
{
    const RangeCase& c = GetParam();
    // Only this one key is present, so every other field reads as its default and the row tests
    // just its own range.
    const QString path = freshPath(QByteArray("[GlobalSet]\n") + c.key + "=" + c.stored + "\n");
    TIniFile ini(path);
    TGlobalSettings s;
    ASSERT_TRUE(ReadGlobalSettings(&ini, s));
    EXPECT_EQ(s.*c.field, c.expected);
}

// Stored values inside the accepted range are kept; others fall back. Start_FormMode keeps 0 and 3
// but 7 gives 1. Syn_CmdPort -1 and 70000 both give 6100. A GUIUpdateInterval of 0 gives 2000.
// vsp_mode 0999 is not octal and 01777 has bits above 0777, so both give 0660.
INSTANTIATE_TEST_SUITE_P(
    Table, GlobalRanges,
    ::testing::Values(
        RangeCase{"Start_FormMode", "7", &TGlobalSettings::Start_FormMode, 1},
        RangeCase{"Start_FormMode", "3", &TGlobalSettings::Start_FormMode, 3},
        RangeCase{"Start_FormMode", "0", &TGlobalSettings::Start_FormMode, 0},
        RangeCase{"Syn_SynDevMode", "5", &TGlobalSettings::Syn_SynDevMode, 1},
        RangeCase{"Syn_SynDevMode", "0", &TGlobalSettings::Syn_SynDevMode, 0},
        RangeCase{"Syn_CmdReportMode", "3", &TGlobalSettings::Syn_CmdReportMode, 0},
        RangeCase{"Syn_CmdReportMode", "2", &TGlobalSettings::Syn_CmdReportMode, 2},
        RangeCase{"Syn_CmdPort", "-1", &TGlobalSettings::Syn_CmdPort, 6100},
        RangeCase{"Syn_CmdPort", "70000", &TGlobalSettings::Syn_CmdPort, 6100},
        RangeCase{"Networktimeout", "-20", &TGlobalSettings::Networktimeout, 500},
        RangeCase{"Networktimeout", "1500", &TGlobalSettings::Networktimeout, 1500},
        RangeCase{"GUIUpdateInterval", "5", &TGlobalSettings::GUIUpdateInterval, 5000},
        RangeCase{"GUIUpdateInterval", "0", &TGlobalSettings::GUIUpdateInterval, 2000},
        RangeCase{"process_priority", "9", &TGlobalSettings::process_priority, 0},
        RangeCase{"synprot", "1", &TGlobalSettings::synprot, 1},
        // Other transports switch the synchronisation off: kept, not TCP.
        RangeCase{"synprot", "2", &TGlobalSettings::synprot, 2},
        RangeCase{"vsp_mode", "0600", &TGlobalSettings::vsp_mode, 0600},
        RangeCase{"vsp_mode", "0999", &TGlobalSettings::vsp_mode, 0660},
        RangeCase{"vsp_mode", "01777", &TGlobalSettings::vsp_mode, 0660}),
    [](const auto& info) {
        // Builds the test name from key and stored text, with each non-alphanumeric character
        // turned into an underscore. For example, Syn_CmdPort with -1 becomes Syn_CmdPort__1.
        std::string n = std::string(info.param.key) + "_" + info.param.stored;
        for (char& ch : n)
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return n;
    });

TEST(GlobalSettings, WriteThenReadGivesTheSameRecord)
{
    // The unrelated key checks that writing the record leaves keys outside it in place.
    const QString path = freshPath("[GlobalSet]\nunrelated=kept\n");
    TIniFile ini(path);
    TGlobalSettings s;
    // Every field gets a non-default value, so the round trip cannot pass on defaults alone.
    s.process_priority = 2;
    s.thread_priority = 4;
    s.AutoStartWithWindows = false;
    s.boot_initvsp = false;
    s.Start_FormMode = 3;
    s.Exit_IgnoreOpenVSP = true;
    s.RunMode = rm_udpb;
    s.GUIUpdateInterval = 7000;
    s.Networktimeout = 900;
    s.enablekeepalive = false;
    s.keepalivetime = 3000;
    s.keepaliveinterval = 700;
    s.enKeepConnect = false;
    s.RetryCntinterval = 1234;
    s.SynRemoteDev = false;
    s.Syn_CmdPort = 6200;
    s.Syn_CmdTimeout = 600;
    s.Syn_CmdReadTimeout = 60;
    s.Syn_CmdExecTimeout = 70;
    s.Syn_SynDevMode = 0;
    s.Syn_CmdReportMode = 2;
    s.endevscan = false;
    s.synprot = 1;
    s.vsp_group = "uucp";
    s.vsp_mode = 0666;
    ASSERT_TRUE(WriteGlobalSettings(&ini, s));

    TIniFile disk(path);
    // RunMode rm_udpb is stored as the token UDP_BC, and vsp_mode as four-digit octal text.
    EXPECT_EQ(disk.readString("GlobalSet", "RunMode"), "UDP_BC");
    EXPECT_EQ(disk.readString("GlobalSet", "GUIUpdateInterval"), "7");
    EXPECT_EQ(disk.readString("GlobalSet", "vsp_mode"), "0666");
    EXPECT_EQ(disk.readString("GlobalSet", "unrelated"), "kept");
    TGlobalSettings back;
    ASSERT_TRUE(ReadGlobalSettings(&disk, back));
    EXPECT_EQ(back, s);
}

TEST(GlobalSettings, SavingSetsTheStartEntry)
{
    const QString autostart = korvtest::makeTempDir();
    // The start entry that the saves create and remove is looked for in this fresh folder through
    // KORV_AUTOSTART_DIR.
    qputenv("KORV_AUTOSTART_DIR", QFile::encodeName(autostart));
    TIniFile ini(freshPath({}));
    TGlobalSettings s;
    s.AutoStartWithWindows = true;
    EXPECT_TRUE(SaveGlobalSettings(&ini, s));
    EXPECT_TRUE(autoStartEnabled("KORV"));
    s.AutoStartWithWindows = false;
    EXPECT_TRUE(SaveGlobalSettings(&ini, s));
    EXPECT_FALSE(autoStartEnabled("KORV"));
    // Saving also writes the record, so after the second save the file holds 0 for the flag.
    EXPECT_EQ(TIniFile(ini.fileName()).readString("GlobalSet", "AutoStartWithWindows"), "0");
    qunsetenv("KORV_AUTOSTART_DIR");
}

TEST(GlobalSettings, UnsavableDefaultsAreReported)
{
    // The parent folder gone does not exist, so the file can be neither read nor created.
    TIniFile ini(korvtest::makeTempDir() + "/gone/KORV.INI");
    TGlobalSettings s;
    // The read still leaves the record at its defaults, but reports false because those defaults
    // cannot be written back.
    EXPECT_FALSE(ReadGlobalSettings(&ini, s));
    EXPECT_EQ(s, TGlobalSettings());
    EXPECT_FALSE(WriteGlobalSettings(&ini, s));
    // A null store counts as a successful read but a failed write.
    EXPECT_TRUE(ReadGlobalSettings(nullptr, s));
    EXPECT_FALSE(WriteGlobalSettings(nullptr, s));
}

} // namespace
