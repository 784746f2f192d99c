/*
 * Table-driven GoogleTest cases pin down the config tool's conversion and validation helpers: hex
 * and four-byte big-endian forms, subnet-mask and address checks, lenient and strict number
 * parsing, byte clamping, per-part device-address rules and the UDP send of a device packet. Each
 * table pairs an input with its expected result and streams the input into the failure message, so
 * a failing row names itself.
 */
#include "convcfg/utitlity_functions.h"

#include "convcfg/telvar_2p.h"
#include "tests/common/testutil.h"

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <gtest/gtest.h>

using namespace korv;

TEST(UtilityFunctions, ByteToHexIsTwoUpperCaseDigits)
{
    // 9 and 15 show the zero pad and the upper-case letter, and 16 shows the carry into the high
    // digit.
    const std::pair<quint8, const char*> cases[] = {{0, "00"},  {9, "09"},    {15, "0F"},
                                                    {16, "10"}, {0x1A, "1A"}, {255, "FF"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(Byte_To_Hex(value), QString::fromLatin1(text)) << int(value);
}

TEST(UtilityFunctions, LongAndBytesAreMostSignificantFirstAndInverse)
{
    // Each row is checked both ways, so Long_To_Bytes must exactly undo Bytes_To_Long. For example
    // 0x00003039 is 0x30*256+0x39 = 48*256+57 = 12345. 0x80000000 reads as the most negative
    // qint32, written -2147483647 - 1 because 2147483648 does not fit in an int.
    const std::pair<Four_Bytes, qint32> cases[] = {
        {{0x00, 0x00, 0x00, 0x01}, 1},          {{0x00, 0x00, 0x30, 0x39}, 12345},
        {{0x7F, 0xFF, 0xFF, 0xFF}, 2147483647}, {{0x80, 0x00, 0x00, 0x00}, -2147483647 - 1},
        {{0xFF, 0xFF, 0xFF, 0xFF}, -1},         {{0x00, 0x00, 0x00, 0x00}, 0},
    };
    for (const auto& [bytes, value] : cases) {
        EXPECT_EQ(Bytes_To_Long(bytes), value);
        EXPECT_EQ(Long_To_Bytes(value), bytes) << value;
    }
}

TEST(UtilityFunctions, SubnetMaskMustBeContiguous)
{
    const std::pair<Four_Bytes, bool> cases[] = {
        {{255, 255, 255, 0}, true},   {{255, 255, 254, 0}, true},   {{0, 0, 0, 0}, true},
        {{255, 255, 255, 255}, true}, {{128, 0, 0, 0}, true},       {{255, 0, 255, 0}, false},
        {{255, 255, 255, 1}, false},  {{0, 0, 0, 1}, false},        {{254, 255, 0, 0}, false},
        {{255, 253, 0, 0}, false},    {{255, 255, 255, 252}, true},
    };
    // The failure message prints the mask in dotted form.
    for (const auto& [mask, ok] : cases)
        EXPECT_EQ(Check_Subnet_Mask(mask), ok)
            << int(mask[0]) << "." << int(mask[1]) << "." << int(mask[2]) << "." << int(mask[3]);
}

TEST(UtilityFunctions, MaskByteCarriesTheZeroSeenAcrossBytes)
{
    // The zero-seen flag is passed by reference so it can carry from byte to byte. After 0xF0 a
    // zero bit has been seen, so a later 0x80, whose high bit is set, is rejected. 0xFF leaves the
    // flag clear.
    bool zeroSeen = false;
    EXPECT_TRUE(Check_Mask_Byte(0xF0, zeroSeen));
    EXPECT_TRUE(zeroSeen);
    EXPECT_TRUE(Check_Mask_Byte(0x00, zeroSeen));
    EXPECT_FALSE(Check_Mask_Byte(0x80, zeroSeen));
    // Resetting the flag starts a fresh mask.
    zeroSeen = false;
    EXPECT_TRUE(Check_Mask_Byte(0xFF, zeroSeen));
    EXPECT_FALSE(zeroSeen);
}

TEST(UtilityFunctions, AddressMaskCombination)
{
    // With the /24 mask only the last byte holds host bits, so .0 is all-zero, .255 is all-one and
    // .7 is valid.
    const Four_Bytes c24{255, 255, 255, 0};
    const struct {
        Four_Bytes address;
        Four_Bytes mask;
        IP_Mask_Result result;
    } cases[] = {
        {{192, 168, 1, 0}, c24, IP_Mask_Result::Host_All_Zero},
        {{192, 168, 1, 255}, c24, IP_Mask_Result::Host_All_One},
        {{192, 168, 1, 7}, c24, IP_Mask_Result::Valid},
        {{10, 0, 1, 0}, {255, 255, 254, 0}, IP_Mask_Result::Valid},
        {{10, 0, 1, 255}, {255, 255, 254, 0}, IP_Mask_Result::Host_All_One},
        {{10, 0, 0, 0}, {255, 255, 254, 0}, IP_Mask_Result::Host_All_Zero},
        // A full mask leaves no host bits: always "set to 0".
        {{192, 168, 1, 7}, {255, 255, 255, 255}, IP_Mask_Result::Host_All_Zero},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Classify_IP_Mask_Combination(c.address, c.mask), c.result)
            << int(c.address[3]) << " mask " << int(c.mask[2]) << "." << int(c.mask[3]);
    // Only the two faulty results have a message text; Valid maps to an empty string.
    EXPECT_TRUE(IP_Mask_Message(IP_Mask_Result::Host_All_Zero).contains("are set to 0."));
    EXPECT_TRUE(IP_Mask_Message(IP_Mask_Result::Host_All_One).contains("are set to 1."));
    EXPECT_TRUE(IP_Mask_Message(IP_Mask_Result::Valid).isEmpty());
}

TEST(UtilityFunctions, NumberValueTakesTheLeadingNumber)
{
    // Number_Value reads a leading number leniently: blank or non-numeric text gives 0. Trailing
    // junk stops the scan, so "12ab" is 12, "1e" is 1 and "1.2.3" is 1.2. A leading zero is not
    // octal, so "010" is 10. An inner space is skipped, so "1 2" reads as 12.
    const std::pair<const char*, double> cases[] = {
        {"", 0},      {"  ", 0},   {"7", 7},     {" 7", 7},     {"12ab", 12},  {"abc", 0},
        {"-5", -5},   {"+3", 3},   {"2.5", 2.5}, {"1e3", 1000}, {"1e", 1},     {"010", 10},
        {"300", 300}, {".5", 0.5}, {"-", 0},     {"1 2", 12},   {"1.2.3", 1.2}};
    for (const auto& [text, value] : cases)
        EXPECT_DOUBLE_EQ(Number_Value(QString::fromLatin1(text)), value) << '"' << text << '"';
}

TEST(UtilityFunctions, NumericTextsAndLongConversion)
{
    // Is_Numeric accepts a text only when it is wholly one number apart from surrounding blanks.
    // Text_To_Long rounds to a qint32 with halves going to the even neighbour: 2.5 gives 2 and 3.5
    // gives 4. 2147483648 is numeric yet out of range and yields nullopt, so the two results are
    // checked separately.
    const struct {
        const char* text;
        bool numeric;
        std::optional<qint32> value;
    } cases[] = {
        {"", false, std::nullopt},
        {" ", false, std::nullopt},
        {"12", true, 12},
        {" 12 ", true, 12},
        {"12a", false, std::nullopt},
        {"1 2", false, std::nullopt},
        {"-3", true, -3},
        {"2.5", true, 2},
        {"3.5", true, 4},
        {"2147483647", true, 2147483647},
        {"2147483648", true, std::nullopt},
        {"-2147483648", true, -2147483647 - 1},
        {"1e3", true, 1000},
        {"abc", false, std::nullopt},
        {".", false, std::nullopt},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(Is_Numeric(text), c.numeric) << '"' << c.text << '"';
        EXPECT_EQ(Text_To_Long(text), c.value) << '"' << c.text << '"';
    }
}

TEST(UtilityFunctions, TextToByteClampsAndPartsBecomeBytes)
{
    // Text_To_Byte clamps to 0..255 instead of wrapping, so -4 gives 0 and 300 gives 255.
    // Parts_To_Bytes converts each part the same way, so "001" is 1 and an empty part is 0.
    EXPECT_EQ(Text_To_Byte(""), 0);
    EXPECT_EQ(Text_To_Byte("-4"), 0);
    EXPECT_EQ(Text_To_Byte("300"), 255);
    EXPECT_EQ(Text_To_Byte(" 42"), 42);
    EXPECT_EQ(Parts_To_Bytes({"192", "168", "001", ""}), (Four_Bytes{192, 168, 1, 0}));
}

TEST(UtilityFunctions, DeviceAddressPartRules)
{
    // Device_IP_Rules holds one rule per address part, with a valid range, a replacement value, a
    // title and an error text. Part 0 allows 1 to 223 and rejects empty text. Later parts allow 0
    // to 255, and part 1 shows an empty entry is accepted.
    const auto& rules = Device_IP_Rules();
    const struct {
        int part;
        const char* text;
        bool valid;
    } cases[] = {
        {0, "1", true},    {0, "223", true},  {0, "0", false},  {0, "224", false},
        {0, "", false},    {1, "", true},     {1, "0", true},   {1, "255", true},
        {1, "256", false}, {3, "999", false}, {2, "255", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IP_Part_Valid(QString::fromLatin1(c.text), rules[c.part]), c.valid)
            << c.part << " '" << c.text << "'";
    // The tested replacement values equal each part's upper bound.
    EXPECT_STREQ(rules[0].replacement, "223");
    EXPECT_STREQ(rules[3].replacement, "255");
    EXPECT_STREQ(rules[0].title, "Error:- Invalid Device IP Byte 1");
    EXPECT_STREQ(rules[3].fixedText, " is not a valid entry. Please specify a value between 0 to "
                                     "255 for FOURTH byte of Device IP address.");
}

TEST(UtilityFunctions, SendPacketHandsOneDatagramOf55Bytes)
{
    // Binding to port 0 lets the system pick a free port, which is read back through localPort().
    QUdpSocket receiver;
    ASSERT_TRUE(receiver.bind(QHostAddress::LocalHost, 0));
    QUdpSocket sender;
    Device_Packet p = makeSettingCommand();
    p.MAC = {1, 2, 3, 4, 5, 6};
    // Send_Packet takes the socket and the destination explicitly. The datagram must equal
    // encode() byte for byte and be 55 bytes long.
    ASSERT_TRUE(Send_Packet(p, sender, QHostAddress::LocalHost, receiver.localPort()));
    // Even on loopback the datagram arrives asynchronously, so the test polls until one is
    // pending.
    ASSERT_TRUE(korvtest::waitUntil([&] { return receiver.hasPendingDatagrams(); }));
    const QNetworkDatagram d = receiver.receiveDatagram();
    EXPECT_EQ(d.data(), p.encode());
    EXPECT_EQ(d.data().size(), 55);
}
