/*
 * Tests the config field checks. A table of texts goes through Check_Din and Check_Byte_Field,
 * where an empty result means the text was accepted. Each list's index check is tried at -1, 0,
 * its last entry and one past it.
 */
#include "convcfg/configchecks.h"

#include <gtest/gtest.h>

using namespace korv;

namespace
{

// Boundaries of the number fields: what passes must also fit its byte or 32-bit field.
TEST(ConfigChecks, NumberFieldBoundaries)
{
    // For example, "256" passes as a DIN but not as a byte, and "0.5" passes as a byte but not as
    // a DIN.
    const struct {
        const char* text;
        bool dinOk;
        bool byteOk;
    } cases[] = {
        {"0", false, true},           {"1", true, true},
        {"255", true, true},          {"256", true, false},
        {"255.5", true, false},       {"-1", false, false},
        {" 7 ", true, true},          {"0.5", false, true},
        {"2147483647", true, false},  {"2147483647.5", false, false},
        {"2147483648", false, false}, {"1e2", true, true},
    };
    for (const auto& c : cases) {
        // has_value() means an error message came back, so it is negated before comparing with the
        // ok flags.
        EXPECT_EQ(!Check_Din(c.text).has_value(), c.dinOk) << c.text;
        for (auto field : {Byte_Field::Socket_Alive_Time, Byte_Field::Packetization_Time})
            EXPECT_EQ(!Check_Byte_Field(field, c.text).has_value(), c.byteOk) << c.text;
    }
    // A DIN that passes encodes to the value it shows.
    TConfigValues v;
    v.din = "2147483647";
    // 2147483647 is 0x7FFFFFFF, stored most significant byte first.
    EXPECT_EQ(Build_Setting_Command(Device_Packet{}, v).DIN, (Four_Bytes{0x7F, 0xFF, 0xFF, 0xFF}));
}

TEST(ConfigChecks, ListIndexRanges)
{
    const struct {
        Config_List list;
        int lastValid;
    } cases[] = {{Config_List::Baud, 7},
                 {Config_List::Parity, 2},
                 {Config_List::Interface, 2},
                 {Config_List::Mode, 1}};
    for (const auto& c : cases) {
        // There are lastValid + 1 entries; for example, Baud has 8.
        EXPECT_EQ(List_Entries(c.list).size(), c.lastValid + 1);
        EXPECT_TRUE(Check_List_Index(c.list, -1).has_value());
        EXPECT_FALSE(Check_List_Index(c.list, 0).has_value());
        EXPECT_FALSE(Check_List_Index(c.list, c.lastValid).has_value());
        EXPECT_TRUE(Check_List_Index(c.list, c.lastValid + 1).has_value());
    }
}

} // namespace
