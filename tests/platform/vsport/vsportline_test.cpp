/*
 * Checks that lineFromTermios turns the termios word-length, parity, stop-bit and flow-control
 * flags into the expected TVSPortLine, one parameterised case per table row, and that
 * baudFromSpeed turns speed constants into plain baud numbers.
 */
#include "platform/vsport/vsportline.h"

#include <gtest/gtest.h>

namespace
{

struct MappingCase {
    const char* label;
    tcflag_t cflag;
    tcflag_t iflag;
    // Read across the table, the second value is 2 only with CSTOPB, and the third is 1 for odd, 2
    // for even, 3 for CMSPAR with PARODD and 4 for CMSPAR alone.
    korv::TVSPortLine expected; // baud 9600 throughout
};

class LineMappingTest : public ::testing::TestWithParam<MappingCase>
{
};

// The pty forces 8N, so the other word lengths and parities are only reached
// on a tty that keeps them; the mapping must still be right there.
TEST_P(LineMappingTest, TermiosMapsToWin32Values)
{
    const MappingCase& c = GetParam();
    termios t{};
    t.c_cflag = c.cflag;
    t.c_iflag = c.iflag;
    // Every case hands the same control characters to the mapping, so only the two flag words
    // differ between rows.
    t.c_cc[VEOF] = 4;
    t.c_cc[VSTART] = 17;
    t.c_cc[VSTOP] = 19;
    EXPECT_EQ(korv::lineFromTermios(t, 9600), c.expected);
}

// The name generator uses each label as the test name, so labels must be unique and may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, LineMappingTest,
    ::testing::Values(MappingCase{"8n1", CS8, 0, {9600, 0, 0, 8, 0, 0}},
                      MappingCase{"7o2", CS7 | PARENB | PARODD | CSTOPB, 0, {9600, 2, 1, 7, 0, 0}},
                      MappingCase{"6e1", CS6 | PARENB, 0, {9600, 0, 2, 6, 0, 0}},
                      MappingCase{"5m1", CS5 | PARENB | PARODD | CMSPAR, 0, {9600, 0, 3, 5, 0, 0}},
                      MappingCase{"8s1", CS8 | PARENB | CMSPAR, 0, {9600, 0, 4, 8, 0, 0}},
                      MappingCase{"rtscts", CS8 | CRTSCTS, 0, {9600, 0, 0, 8, 8, 0x80}},
                      MappingCase{"xonxoff", CS8, IXON | IXOFF, {9600, 0, 0, 8, 0, 3}},
                      MappingCase{"xonOnly", CS8, IXON, {9600, 0, 0, 8, 0, 1}},
                      MappingCase{"both", CS8 | CRTSCTS, IXON | IXOFF, {9600, 0, 0, 8, 8, 0x83}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(LineMapping, BaudConstants)
{
    EXPECT_EQ(korv::baudFromSpeed(B115200), 115200);
    EXPECT_EQ(korv::baudFromSpeed(B50), 50);
    EXPECT_EQ(korv::baudFromSpeed(B4000000), 4000000);
    // B0 maps to zero, not to an error.
    EXPECT_EQ(korv::baudFromSpeed(B0), 0);
}

} // namespace
