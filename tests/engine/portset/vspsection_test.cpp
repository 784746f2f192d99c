/*
 * Tests how a Client-mode master manager keeps the [VSP] section of KORV.INI, and the validators
 * for port numbers and addresses in port lines. The parameter cases write a section, reload the
 * settings, start (unless told not to) and stop the manager, and compare the saved section and the
 * refused names. Lines of other modes and refused lines must come back as written. A separate test
 * checks that deleting and updating ports rewrite only their own lines.
 */
#include "engine/common/showmsgc.h"
#include "engine/common/typedefcv2.h"
#include "engine/portset/buildlv_masterc.h"
#include "engine/store/inifile.h"
#include "engine/store/inifilefuncv2.h"
#include "tests/common/bridgefixture.h"
#include "tests/common/bridgetestutil.h"

#include <gtest/gtest.h>

using namespace korv;
using korvtest::DeviceProcess;

namespace
{

// A [VSP] fixture goes through one start and stop of a Client-mode manager;
// the section is then compared line by line. "@" in a line stands for the
// port devsim listens on.
struct SectionCase {
    // The case name also names the generated test.
    const char* name;
    bool start; // false: "boot_initvsp"=0, the ports are never loaded
    // lines is written to the file, and expected is what the section must hold after StopAll; both
    // use "@" for the device's port.
    QStringList lines;
    QStringList expected;
    QStringList refused; // port names reported by OnLineRefused, in order
};

class VSPSectionTest : public korvtest::BridgeFixture,
                       public testing::WithParamInterface<SectionCase>
{
protected:
    void SetUp() override
    {
        BridgeFixture::SetUp();
        setMessagesHeadless(true);
        ASSERT_TRUE(m_device.start());
    }
    // Takes the list by value and returns a copy with every "@" replaced by the device's port
    // number.
    QStringList withPort(QStringList lines) const
    {
        for (QString& line : lines)
            line.replace("@", QString::number(m_device.port()));
        return lines;
    }

    DeviceProcess m_device;
};

TEST_P(VSPSectionTest, LinesSurviveStartAndStop)
{
    const SectionCase& c = GetParam();
    QByteArray text = "[VSP]\n";
    for (const QString& line : withPort(c.lines))
        text += line.toUtf8() + "\n";
    korvtest::writeFile(m_dir + "/KORV.INI", text);
    // The shared settings object is reloaded so that it sees the file just written.
    m_ini->reload();

    TMasterBuildIntf_LV manager;
    manager.setGConfig_ini(m_ini.get());
    QStringList refused;
    manager.OnLineRefused = [&](const QString& line, const QString& why) {
        EXPECT_FALSE(why.isEmpty()) << line.toStdString();
        // Only the name before '=' is kept, so refused can be compared with the case's list of
        // port names.
        refused << SplitNameValue(line, u'=').name;
    };
    // When start is false only StopAll runs, and it must leave every line untouched.
    if (c.start)
        manager.StartAll();
    manager.StopAll();

    TIniFile saved(m_dir + "/KORV.INI");
    EXPECT_EQ(ReadSectionLines(&saved, "VSP"), withPort(c.expected));
    EXPECT_EQ(refused, c.refused);
}

// In RefusedLinesKeptAndReported, ports 70000, 0 and -1 fall outside 1 to 65535. The names with a
// slash or ".." are refused, as is the unparsable COM5, and they are reported in file order. Only
// COM2 loads, yet every line is saved back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, VSPSectionTest,
    testing::Values(
        SectionCase{"NotStarted",
                    false,
                    {"COM1=127.0.0.1:@;Active;Client", "COM2=0.0.0.0:4001;Active;Server"},
                    {"COM1=127.0.0.1:@;Active;Client", "COM2=0.0.0.0:4001;Active;Server"},
                    {}},
        SectionCase{"OtherModesKeptInPlace",
                    true,
                    {"COM2=0.0.0.0:4001;Active;Server", "COM1=127.0.0.1:@;Active;Client",
                     "COM3=10.231.0.1:5000;10.231.0.255:5001;Active;UDP_BC"},
                    {"COM2=0.0.0.0:4001;Active;Server", "COM1=127.0.0.1:@;Active;Client",
                     "COM3=10.231.0.1:5000;10.231.0.255:5001;Active;UDP_BC"},
                    {}},
        // Leading zeros are decimal: the line loads and is written back plain.
        SectionCase{"LeadingZerosLoad",
                    true,
                    {"COM1=127.000.000.001:@;Active;Client"},
                    {"COM1=127.0.0.1:@;Active;Client"},
                    {}},
        SectionCase{"RefusedLinesKeptAndReported",
                    true,
                    {"COM1=127.0.0.1:70000;Active;Client", "COM2=127.0.0.1:@;Active;Client",
                     "COM3=127.0.0.1:0;Active;Client", "COM4=127.0.0.1:-1;Active;Client",
                     "../evil=127.0.0.1:@;Active;Client", "a/b=127.0.0.1:@;Active;Client",
                     "..=127.0.0.1:@;Active;Client", "COM5=nonsense"},
                    {"COM1=127.0.0.1:70000;Active;Client", "COM2=127.0.0.1:@;Active;Client",
                     "COM3=127.0.0.1:0;Active;Client", "COM4=127.0.0.1:-1;Active;Client",
                     "../evil=127.0.0.1:@;Active;Client", "a/b=127.0.0.1:@;Active;Client",
                     "..=127.0.0.1:@;Active;Client", "COM5=nonsense"},
                    {"COM1", "COM3", "COM4", "../evil", "a/b", "..", "COM5"}}),
    [](const testing::TestParamInfo<SectionCase>& info) { return std::string(info.param.name); });

// Edits made in the program rewrite exactly their lines: a deleted port's
// line goes, an updated one changes in place, the others stay.
TEST_F(VSPSectionTest, ProgramEditsTouchOnlyTheirLines)
{
    korvtest::writeFile(
        m_dir + "/KORV.INI",
        withPort({"[VSP]", "COM1=127.0.0.1:@;Active;Client", "COM2=0.0.0.0:4001;Active;Server",
                  "COM3=127.0.0.1:@;Active;Client", "COM4=127.0.0.1:@;Active;Client", ""})
            .join("\n")
            .toUtf8());
    m_ini->reload();
    TMasterBuildIntf_LV manager;
    manager.setGConfig_ini(m_ini.get());
    manager.StartAll();
    // This record's port 1 differs from COM3's line in the file, yet deleting it removes COM3's
    // line.
    TVSPInfo info = *ReadVSPLine("COM3=127.0.0.1:1;Active;Client", rm_master);
    ASSERT_TRUE(manager.DeleteByRecord(info));
    TVSPInfo updated =
        *ReadVSPLine(withPort({"COM4=127.0.0.2:@;Active;Client"}).front(), rm_master);
    ASSERT_TRUE(manager.UpdatePort("COM4", updated, false));
    manager.StopAll();

    TIniFile saved(m_dir + "/KORV.INI");
    EXPECT_EQ(ReadSectionLines(&saved, "VSP"),
              withPort({"COM1=127.0.0.1:@;Active;Client", "COM2=0.0.0.0:4001;Active;Server",
                        "COM4=127.0.0.2:@;Active;Client"}));
}

// Validators: ports 1..65535; leading zeros in addresses are decimal, never
// octal ("010" is 10, "08" is 8).
TEST(VSPLineValidators, PortRangeAndDecimalAddresses)
{
    const struct {
        const char* text;
        bool ok;
        int value;
    } ports[] = {{"0", false, 0},     {"1", true, 1},       {"65535", true, 65535},
                 {"65536", false, 0}, {"999999", false, 0}, {"-1", false, 0},
                 {"", false, 0},      {"08", true, 8}};
    // 0, 65536, 999999, -1 and the empty text are refused. "08" is read as decimal 8, so value is
    // checked only for accepted text.
    for (const auto& p : ports) {
        int value = 0;
        EXPECT_EQ(IsValidPortText(p.text, &value), p.ok) << p.text;
        if (p.ok) {
            EXPECT_EQ(value, p.value) << p.text;
        }
    }
    const struct {
        const char* line;
        const char* address; // nullptr: refused
    } lines[] = {{"COM1=192.168.001.060:4001;Active;Client", "192.168.1.60"},
                 {"COM1=010.231.000.099:4001;Active;Client", "10.231.0.99"},
                 {"COM1=127.0.0.08:4001;Active;Client", "127.0.0.8"},
                 {"COM1=127.0.0.0256:4001;Active;Client", nullptr},
                 {"COM1=127.0.0.256:4001;Active;Client", nullptr}};
    for (const auto& l : lines) {
        QString why;
        // On refusal, why must carry a reason. "0256" is decimal 256, over 255, so it is refused
        // just like "256".
        const auto info = ReadVSPLine(l.line, rm_master, kDefaultSynCmdPort, &why);
        ASSERT_EQ(info.has_value(), l.address != nullptr) << l.line;
        if (info)
            EXPECT_EQ(info->IPAddr, l.address);
        else
            EXPECT_FALSE(why.isEmpty());
    }
}

} // namespace
