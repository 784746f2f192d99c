/*
 * Checks the settings and language files kept in the source tree. Each default port set must parse
 * as port lines of its map mode, and the MapMode, SerialList and thread priority lists must have
 * their expected sizes. Each supported baud rate, parity, data-bit and stop-bit value needs a
 * device index that fits one byte. The English and Chinese language files must have the same
 * message keys with the same %s and %d placeholders in the same order, including the keys the
 * engine looks up.
 */
#include "engine/common/typedefcv2.h"
#include "engine/lang/langmsgc.h"
#include "engine/store/inifilefuncv2.h"

#include "tests/common/testutil.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace korv;

namespace
{

// KORV_SOURCE_DIR is a compile-time macro, so these tests read the files in the source tree.
const QString kSource = QStringLiteral(KORV_SOURCE_DIR);

TEST(ShippedSettings, DefaultSetsAreValidPortLines)
{
    TIniFile ini(kSource + "/packaging/KORV.INI");
    // Each default set is paired with the map mode that its lines must parse to.
    const struct {
        const char* section;
        TRunMode mode;
    } sets[] = {{"RTS_Def", rm_master},
                {"RTC_Def", rm_slave},
                {"LUMQS_Def", rm_master},
                {"LUMQC_Def", rm_slave}};
    for (const auto& set : sets) {
        const QStringList lines = ReadSectionLines(&ini, set.section);
        EXPECT_FALSE(lines.isEmpty()) << set.section;
        for (const QString& line : lines) {
            // ReadVSPLine gives no value for a line it cannot parse, which stops the check for
            // that set.
            const std::optional<TVSPInfo> info = ReadVSPLine(line, set.mode);
            ASSERT_TRUE(info.has_value()) << line.toStdString();
            EXPECT_EQ(info->MapMode, set.mode) << line.toStdString();
        }
    }
    for (const QString& token : ReadSectionLines(&ini, "MapMode"))
        EXPECT_NE(runModeFromToken(token), rm_none) << token.toStdString();
    // Besides every token being a known run mode, there must be exactly three of them.
    EXPECT_EQ(ReadSectionLines(&ini, "MapMode").size(), 3);

    const QStringList serial = ReadSectionLines(&ini, "SerialList");
    // 256 serial names, running from COM1 to COM256.
    ASSERT_EQ(serial.size(), 256);
    EXPECT_EQ(serial.first(), "COM1");
    EXPECT_EQ(serial.last(), "COM256");
    EXPECT_EQ(ReadSectionLines(&ini, "thread_priority_list").size(), 5);
}

TEST(ShippedSettings, EveryLineSettingHasADeviceIndex)
{
    TIniFile ini(kSource + "/packaging/KORV.INI");
    // The keys are the baud rates, parity codes, data bits and stop-bit codes that a port record
    // can hold.
    const struct {
        const char* section;
        std::vector<int> keys;
    } tables[] = {
        {"bpsindex",
         {300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600}},
        {"parityindex", {0, 1, 2, 3, 4}},
        {"databitindex", {5, 6, 7, 8}},
        {"stopbitindex", {0, 1, 2}}};
    for (const auto& t : tables) {
        for (int key : t.keys) {
            int index = -1;
            // writeDefault is false, so the shipped file is only read; a true return means the key
            // is present with a valid value.
            EXPECT_TRUE(ReadIntDef(&ini, t.section, QString::number(key), false, -1, index))
                << t.section << " " << key;
            // The UDP command carries each index in one byte.
            EXPECT_GE(index, 0);
            EXPECT_LE(index, 255);
        }
    }
    int port = 0;
    EXPECT_TRUE(ReadIntDef(&ini, "defvalue", "New_DefPort", false, 0, port));
    EXPECT_EQ(port, 6020);
}

TEST(ShippedLanguages, SameKeysAndPlaceholders)
{
    TIniFile english(kSource + "/lang/English.ini");
    TIniFile chinese(kSource + "/lang/Chinese.ini");
    EXPECT_EQ(english.readString("Language_Global", "INFO"), "English");
    EXPECT_EQ(chinese.readString("Language_Global", "INFO"), QString::fromUtf8("简体中文"));
    EXPECT_EQ(english.keys("message_string"), chinese.keys("message_string"));

    // Placeholders are collected in order, so a translation that drops, adds or swaps an argument
    // fails the comparison.
    const QRegularExpression placeholder(QStringLiteral("%[sd]"));
    for (const auto& [key, text] : english.entries("message_string")) {
        const QString other = chinese.readString("message_string", key);
        EXPECT_FALSE(text.isEmpty()) << key.toStdString();
        EXPECT_FALSE(other.isEmpty()) << key.toStdString();
        QStringList a, b;
        for (auto it = placeholder.globalMatch(text); it.hasNext();)
            a << it.next().captured();
        for (auto it = placeholder.globalMatch(other); it.hasNext();)
            b << it.next().captured();
        EXPECT_EQ(a, b) << key.toStdString();
    }
    // Texts the engine looks up are all there.
    for (const char* key : {"fmt_error_title", "fmt_normal_title", "cfg_open", "cfg_close",
                            "msg_active", "unknowrstate", "fmt_comnotopen"})
        EXPECT_TRUE(english.valueExists("message_string", key)) << key;
}

} // namespace
