/*
 * Exercises the text conversions shared by the engine: run-mode, activity, stop-bit and parity
 * tokens, state-code message keys, the line-settings string, address and port checks, and the
 * name-value and field splitters. ReadVSPLine and FormatVSPLine are checked together: each
 * accepted line must format back to the same text and read back to an equal record. Parsed records
 * are compared whole against a ResetVSPInfo baseline, so every field a line does not carry must
 * keep its reset value.
 */
#include "engine/common/typedefcv2.h"

#include <gtest/gtest.h>

using namespace korv;

TEST(Tokens, RunModeAndActivityAreExactAndCaseSensitive)
{
    // Tokens are compared exactly. The three modes round-trip, and codes 0 and 4 give an empty
    // token. Any change of case, a leading blank, a bare prefix or an empty string reads back as
    // rm_none.
    for (int mode : {rm_master, rm_slave, rm_udpb})
        EXPECT_EQ(runModeFromToken(runModeToken(mode)), mode);
    EXPECT_EQ(runModeToken(rm_master), "Client");
    EXPECT_EQ(runModeToken(rm_udpb), "UDP_BC");
    EXPECT_EQ(runModeToken(0), "");
    EXPECT_EQ(runModeToken(4), "");
    for (const char* bad : {"client", "CLIENT", " Client", "UDP", "", "Unknown"})
        EXPECT_EQ(runModeFromToken(bad), rm_none) << bad;

    // Only the exact text "Active" counts as active; the lower-case form, "Yes" and the empty
    // string all read as inactive, while activeToken(false) writes "InActive".
    EXPECT_TRUE(activeFromToken("Active"));
    for (const char* inactive : {"InActive", "active", "", "Yes"})
        EXPECT_FALSE(activeFromToken(inactive)) << inactive;
    EXPECT_EQ(activeToken(true), "Active");
    EXPECT_EQ(activeToken(false), "InActive");

    // Stop-bit codes 0, 1 and 2 map to "1", "1.5" and "2"; code 3 and negative codes fall back to
    // "none".
    const QStringList stop = {stopBitsToken(0), stopBitsToken(1), stopBitsToken(2),
                              stopBitsToken(3), stopBitsToken(-1)};
    EXPECT_EQ(stop, QStringList({"1", "1.5", "2", "none", "none"}));
    // Parity codes 0 to 4 give N, O, E, M and S; 5, 10 (the value ResetVSPInfo sets) and -1 all
    // give "none".
    QStringList parity;
    for (int p : {0, 1, 2, 3, 4, 5, 10, -1})
        parity << parityToken(p);
    EXPECT_EQ(parity, QStringList({"N", "O", "E", "M", "S", "none", "none", "none"}));
    // deviceModeName covers codes 1 to 3 and answers "Unknown" otherwise, whereas runModeToken
    // gives an empty string outside its modes.
    EXPECT_EQ(deviceModeName(1), "Server");
    EXPECT_EQ(deviceModeName(2), "Client");
    EXPECT_EQ(deviceModeName(3), "UDP_BC");
    EXPECT_EQ(deviceModeName(0), "Unknown");
}

TEST(StateCodes, KeysAndResettingRead)
{
    // Codes without a key of their own, such as 42, 254 and -1, share unknowrstate, so the table
    // checks neighbours of the named codes as well.
    const std::pair<int, const char*> table[] = {
        {0, "msg_active"},
        {41, "msg_cmdremotenotresponse"},
        {42, "unknowrstate"},
        {254, "unknowrstate"},
        {50, "msg_synportfalseerror"},
        {100, "msg_openserial"},
        {101, "msg_closeserial"},
        {102, "msg_seriallineupdate"},
        {120, "msg_notSupportLineparam"},
        {-1, "unknowrstate"},
    };
    for (const auto& [code, key] : table)
        EXPECT_EQ(stateKey(code), key) << code;

    // StateText returns the key of the current state and reports through wasNormal whether the
    // state was vs_normal. With the reset flag true it also sets State back to vs_normal, so a
    // second call sees a normal state; with false, State is left as it was.
    TVSPInfo info;
    info.State = vs_openserial;
    bool wasNormal = true;
    EXPECT_EQ(StateText(info, false, &wasNormal), "msg_openserial");
    EXPECT_FALSE(wasNormal);
    EXPECT_EQ(info.State, vs_openserial);
    EXPECT_EQ(StateText(info, true, &wasNormal), "msg_openserial");
    EXPECT_EQ(info.State, vs_normal);
    StateText(info, true, &wasNormal);
    EXPECT_TRUE(wasNormal);
}

TEST(VSPConfigStr, FormatsLineSettingsWithTokens)
{
    // VSPConfigStr joins the open flag, baud rate, parity token, data bits and stop-bit token with
    // commas, e.g. open, 9600, parity 0, 8 data bits and stop code 0 give cfg_open,9600,N,8,1.
    TVSPInfo info;
    info.SerialOpen = true;
    info.BaudRate = 9600;
    info.Parity = 0;
    info.DataBits = 8;
    info.StopBits = 0;
    EXPECT_EQ(VSPConfigStr(info), "cfg_open,9600,N,8,1");

    TVSPInfo fresh; // parity not known yet
    // A default record shows as closed with zero baud rate and data bits, parity "none" and one
    // stop bit.
    EXPECT_EQ(VSPConfigStr(fresh), "cfg_close,0,none,0,1");

    info.SerialOpen = false;
    info.BaudRate = 4000000000u; // unsigned, never shown negative
    info.Parity = 2;
    info.DataBits = 7;
    info.StopBits = 1;
    // A baud rate above the signed 32-bit range is printed as its full unsigned value.
    EXPECT_EQ(VSPConfigStr(info), "cfg_close,4000000000,E,7,1.5");
}

TEST(VSPInfo, ResetValuesAndValidity)
{
    TVSPInfo info;
    info.PortName = "COM9";
    info.State = 41;
    // ResetVSPInfo clears the name and state but fills in defaults: the given command port, parity
    // 10 (shown as "none") and list index -1.
    ResetVSPInfo(info, 6200);
    EXPECT_TRUE(info.PortName.isEmpty());
    EXPECT_EQ(info.SynCmdPort, 6200);
    EXPECT_EQ(info.Parity, 10);
    EXPECT_EQ(info.ListIndex, -1);
    EXPECT_EQ(info.State, 0);
    // isValid needs a port name, an address and a map mode set to a run mode; name and address
    // alone are not enough.
    EXPECT_FALSE(info.isValid());
    info.PortName = "COM9";
    info.IPAddr = "10.0.0.1";
    EXPECT_FALSE(info.isValid());
    info.MapMode = rm_slave;
    EXPECT_TRUE(info.isValid());
}

// One row per address text, with the expected answer for each of the four address kinds.
struct IPCase {
    const char* text;
    bool connect, listen, multicast, udp;
};

TEST(IsValidIPText, KindsTable)
{
    const IPCase table[] = {
        // text                connect listen multicast udp
        {"192.168.1.60", true, true, false, true},
        {"0.0.0.0", false, true, false, false},
        {"255.255.255.255", false, true, false, true},
        {"192.168.1.0", false, true, false, true},
        {"10.0.0.255", false, true, false, true},
        {"10.0.0.1", true, true, false, true},
        {"239.1.1.1", true, true, true, true},
        {"224.0.0.0", false, true, true, true},
        {"0.1.2.3", false, false, false, false},
        {"1.2.3", false, false, false, false},
        {"1.2.3.4.5", false, false, false, false},
        {"1..2.3.4", false, false, false, false},
        {"1.2.3.256", false, false, false, false},
        {"1.2.3.-4", false, false, false, false},
        {"1.2.3.+4", false, false, false, false},
        {"010.1.1.1", true, true, false, true}, // decimal 10.1.1.1, never octal
        {" 10.1.1.1", false, false, false, false},
        {"10.1.1.1 ", false, false, false, false},
        {"a.b.c.d", false, false, false, false},
        {"1000.1.1.1", false, false, false, false},
        {"", false, false, false, false},
        {"...", false, false, false, false},
    };
    for (const IPCase& c : table) {
        EXPECT_EQ(IsValidIPText(c.text, ipk_connect), c.connect) << c.text;
        EXPECT_EQ(IsValidIPText(c.text, ipk_listen), c.listen) << c.text;
        EXPECT_EQ(IsValidIPText(c.text, ipk_multicast), c.multicast) << c.text;
        EXPECT_EQ(IsValidIPText(c.text, ipk_udp), c.udp) << c.text;
    }
}

TEST(IsValidPortText, RangeAndDigitsOnly)
{
    // Ports must be 1 to 65535 written in decimal digits only; leading zeros are allowed, so "08"
    // gives 8.
    const std::pair<const char*, int> good[] = {
        {"1", 1}, {"4001", 4001}, {"65535", 65535}, {"08", 8}};
    for (const auto& [text, expected] : good) {
        int value = -1;
        EXPECT_TRUE(IsValidPortText(text, &value)) << text;
        EXPECT_EQ(value, expected);
    }
    // Out-of-range values, signs, blanks, hex and a number too long for any integer type all fail,
    // and the output value stays at -1 on every failure.
    for (const char* bad : {"0", "65536", "70000", "999999", "1000000", "", "-1", "+80", "80a",
                            " 80", "0x50", "8 0", "99999999999999999999"}) {
        int value = -1;
        EXPECT_FALSE(IsValidPortText(bad, &value)) << bad;
        EXPECT_EQ(value, -1) << bad;
    }
}

TEST(ParseHostPort, SplitsAtFirstColonAndTrims)
{
    // ParseHostPort trims blanks around the host and the port before checking the host with the
    // given address kind and the port as a port number.
    auto hp = ParseHostPort(" 192.168.1.60 : 4001 ", ipk_connect);
    ASSERT_TRUE(hp);
    EXPECT_EQ(hp->host, "192.168.1.60");
    EXPECT_EQ(hp->port, 4001);
    // A missing or empty part, port 0, anything after a second colon, or a host the connect kind
    // refuses all give an empty result.
    for (const char* bad : {"192.168.1.60", ":4001", "192.168.1.60:", "192.168.1.60:0",
                            "192.168.1.0:4001", "1.2.3.4:5:6", "1.2.3.4:70a"})
        EXPECT_FALSE(ParseHostPort(bad, ipk_connect)) << bad;
    EXPECT_TRUE(ParseHostPort("0.0.0.0:4001", ipk_listen));
    EXPECT_TRUE(ParseHostPort("192.168.1.0:4001", ipk_udp));
}

TEST(SplitNameValue, PartsQuotesAndControlCharacters)
{
    struct Case {
        QString text;
        QString name, value;
    };
    // SplitNameValue skips leading blanks and control characters and trims name and value. The
    // value ends at the next separator, line break or control character. A double-quoted name or
    // value is taken literally, with a doubled quote standing for one quote, and an unterminated
    // quote keeps the rest as the name with an empty value.
    const Case table[] = {
        {"COM5=1.2.3.4:5;Active;Client", "COM5", "1.2.3.4:5;Active;Client"},
        {"  COM5 =  value", "COM5", "value"},
        {"\t\x01"
         "COM5=v",
         "COM5", "v"},
        {"a=b=c", "a", "b"},
        {"name", "name", ""},
        {"=value", "", "value"},
        {"name=", "name", ""},
        {"a=b\r\n", "a", "b"},
        {"a=b\x01tail", "a", "b"},
        {"\"quoted = name\"=\"v \"\"x\"\"\"", "quoted = name", "v \"x\""},
        {"\"unterminated=x", "unterminated=x", ""},
        {"", "", ""},
    };
    for (const Case& c : table) {
        const TNameValue nv = SplitNameValue(c.text, u'=');
        EXPECT_EQ(nv.name, c.name) << c.text.toStdString();
        EXPECT_EQ(nv.value, c.value) << c.text.toStdString();
    }
}

TEST(SplitFields, SeparatorsBlanksQuotesAndEmptyFields)
{
    struct Case {
        QString text, seps;
        QStringList fields;
    };
    // SplitFields trims the blank characters around each field, drops empty fields and treats
    // every character of seps as a separator. Single or double quotes keep separators and blanks
    // inside a field, and a doubled quote is one quote.
    const Case table[] = {
        {"a;b;c", ";", {"a", "b", "c"}},
        {"  a ; b;;c;", ";", {"a", "b", "c"}},
        {"a;b,c", ";,", {"a", "b", "c"}},
        {"'x;y';\"p\"\"q\";z", ";", {"x;y", "p\"q", "z"}},
        {"' a ';b", ";", {" a ", "b"}},
        {"", ";", {}},
        {";;;", ";", {}},
        {"1.2..3.4", ".", {"1", "2", "3", "4"}},
    };
    for (const Case& c : table)
        EXPECT_EQ(SplitFields(c.text, c.seps, " "), c.fields) << c.text.toStdString();

    // The list overload appends to the given list when its last argument is false and replaces the
    // contents when it is true.
    QStringList list = {"kept"};
    SplitFields("x;y", ";", " ", list, false);
    EXPECT_EQ(list, QStringList({"kept", "x", "y"}));
    SplitFields("z", ";", " ", list, true);
    EXPECT_EQ(list, QStringList({"z"}));
}

// One parameter row for ReadVSPLine: the line, the run mode it is read in, whether it is accepted,
// and the expected fields when it is; refused rows leave the defaults.
struct LineCase {
    const char* line;
    TRunMode runMode;
    bool ok;
    const char* addr = "";
    int port = 0;
    const char* addr2 = "";
    int port2 = 0;
    int mapMode = 0;
    bool active = false;
};

class ReadVSPLineTest : public ::testing::TestWithParam<LineCase>
{
};

TEST_P(ReadVSPLineTest, ParsesOrRefuses)
{
    const LineCase& c = GetParam();
    // 6123 is the command port, matched by the ResetVSPInfo baseline built below.
    const auto info = ReadVSPLine(c.line, c.runMode, 6123);
    ASSERT_EQ(info.has_value(), c.ok);
    if (!c.ok)
        return;
    // The port name is expected to be the trimmed text before the first equals sign.
    EXPECT_EQ(info->PortName, QString(c.line).section(u'=', 0, 0).trimmed());
    EXPECT_EQ(info->IPAddr, c.addr);
    EXPECT_EQ(info->IPPort, c.port);
    EXPECT_EQ(info->IPAddr2, c.addr2);
    EXPECT_EQ(info->IPPort2, c.port2);
    EXPECT_EQ(info->MapMode, c.mapMode);
    EXPECT_EQ(info->Active, c.active);
    // Everything else keeps its reset value.
    TVSPInfo expected;
    ResetVSPInfo(expected, 6123);
    expected.PortName = info->PortName;
    expected.IPAddr = info->IPAddr;
    expected.IPPort = info->IPPort;
    expected.IPAddr2 = info->IPAddr2;
    expected.IPPort2 = info->IPPort2;
    expected.MapMode = info->MapMode;
    expected.Active = info->Active;
    // Whole records are compared, so any field set beyond the seven copied above makes this fail.
    EXPECT_EQ(*info, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ReadVSPLineTest,
    ::testing::Values(LineCase{"COM5=192.168.1.60:4001;Active;Client", rm_master, true,
                               "192.168.1.60", 4001, "255.255.255.255", 7101, rm_master, true},
                      LineCase{"COM5=192.168.1.60:4001;Active;Client", rm_udpb, false},
                      LineCase{"COM7=239.1.1.1:7102;255.255.255.255:7101;Active;UDP_BC", rm_udpb,
                               true, "239.1.1.1", 7102, "255.255.255.255", 7101, rm_udpb, true},
                      LineCase{"COM7=239.1.1.1:7102;255.255.255.255:7101;Active;UDP_BC", rm_master,
                               false},
                      LineCase{"COM6=0.0.0.0:4001;InActive;Server", rm_slave, true, "0.0.0.0", 4001,
                               "255.255.255.255", 7101, rm_slave, false},
                      // Listen address in Client layout: not an address to connect to.
                      LineCase{"COM6=0.0.0.0:4001;Active;Server", rm_master, false},
                      // A mode token other than the run mode parses; the manager skips it.
                      LineCase{"COM8=10.1.2.3:5000;Active;Server", rm_master, true, "10.1.2.3",
                               5000, "255.255.255.255", 7101, rm_slave, true},
                      LineCase{"COM8 = 10.1.2.3 : 5000 ; Active ; Client", rm_master, true,
                               "10.1.2.3", 5000, "255.255.255.255", 7101, rm_master, true},
                      LineCase{"COM8=10.1.2.3:70000;yes;Client", rm_master, false},
                      LineCase{"COM8=010.001.002.003:4001;yes;Client", rm_master, true, "10.1.2.3",
                               4001, "255.255.255.255", 7101, rm_master, false},
                      LineCase{"COM9=192.168.1.0:7102;192.168.1.255:7101;InActive;UDP_BC", rm_udpb,
                               true, "192.168.1.0", 7102, "192.168.1.255", 7101, rm_udpb, false},
                      LineCase{"COM5=192.168.1.60:4001;Active;client", rm_master, false},
                      LineCase{"COM5=192.168.1.60:4001;Active", rm_master, false},
                      LineCase{"COM5=192.168.1.60:4001;Active;Client;extra", rm_master, false},
                      LineCase{"COM5=192.168.1.60;Active;Client", rm_master, false},
                      LineCase{"COM5=192.168.1.60:0;Active;Client", rm_master, false},
                      LineCase{"COM5=192.168.1.60:1000000;Active;Client", rm_master, false},
                      LineCase{"COM5=192.168.1.0:4001;Active;Client", rm_master, false},
                      LineCase{"COM7=239.1.1.1:7102;0.0.0.0:7101;Active;UDP_BC", rm_udpb, false},
                      LineCase{"=192.168.1.60:4001;Active;Client", rm_master, false},
                      LineCase{"COM5=", rm_master, false}, LineCase{"COM5", rm_master, false},
                      LineCase{"", rm_master, false},
                      LineCase{"../etc=192.168.1.60:4001;Active;Client", rm_master, false},
                      LineCase{"a/b=192.168.1.60:4001;Active;Client", rm_master, false},
                      LineCase{"[COM5]=192.168.1.60:4001;Active;Client", rm_master, false},
                      LineCase{"\"CO;M5\"=192.168.1.60:4001;Active;Client", rm_master, false},
                      LineCase{"COM5=192.168.1.60:4001;Active;Client", rm_none, false},
                      LineCase{"\xff\xfe\x01=\x02;;;", rm_master, false}));

TEST(FormatVSPLine, RoundTripsEveryLayout)
{
    // Each row is read, formatted whole and as a value only, then read again; the whole line must
    // equal the input, and the value must be exactly what follows the port name and the equals
    // sign.
    const struct {
        const char* line;
        TRunMode mode;
    } table[] = {
        {"COM5=192.168.1.60:4001;Active;Client", rm_master},
        {"COM6=0.0.0.0:4001;InActive;Server", rm_slave},
        {"Port A1=10.0.0.1:65535;Active;Client", rm_master},
        {"COM7=239.1.1.1:7102;255.255.255.255:7101;Active;UDP_BC", rm_udpb},
        {"COM9=192.168.1.0:7102;192.168.1.255:9;InActive;UDP_BC", rm_udpb},
    };
    for (const auto& c : table) {
        const auto info = ReadVSPLine(c.line, c.mode);
        ASSERT_TRUE(info) << c.line;
        const auto whole = FormatVSPLine(*info, c.mode, true);
        ASSERT_TRUE(whole) << c.line;
        EXPECT_EQ(*whole, c.line);
        // Reading the formatted text must give a record equal to the first read, which also covers
        // fields the text does not show.
        EXPECT_EQ(ReadVSPLine(*whole, c.mode), info);
        const auto value = FormatVSPLine(*info, c.mode, false);
        ASSERT_TRUE(value);
        EXPECT_EQ(info->PortName + "=" + *value, *whole);
    }
}

TEST(FormatVSPLine, RefusesRecordsThatWouldNotReadBack)
{
    // A record that formats in rm_master; each fault below changes one field and must make
    // formatting fail.
    TVSPInfo good;
    good.PortName = "COM5";
    good.IPAddr = "192.168.1.60";
    good.IPPort = 4001;
    good.MapMode = rm_master;
    good.Active = true;
    ASSERT_TRUE(FormatVSPLine(good, rm_master, true));

    // The Client layout written in Server mode reads back with the listen kind.
    EXPECT_TRUE(FormatVSPLine(good, rm_slave, true));

    // The faults cover an empty name or address, map modes outside the run modes, equals,
    // separator or path characters in the name, a separator in the address, an address the connect
    // kind refuses, and ports outside 1 to 65535.
    const std::function<void(TVSPInfo&)> faults[] = {
        [](TVSPInfo& i) { i.PortName.clear(); },
        [](TVSPInfo& i) { i.IPAddr.clear(); },
        [](TVSPInfo& i) { i.MapMode = rm_none; },
        [](TVSPInfo& i) { i.MapMode = 7; },
        [](TVSPInfo& i) { i.PortName = "CO=M5"; },
        [](TVSPInfo& i) { i.PortName = "COM5;x"; },
        [](TVSPInfo& i) { i.PortName = "dir/COM5"; },
        [](TVSPInfo& i) { i.IPAddr = "1.2.3.4;Active"; },
        [](TVSPInfo& i) { i.IPAddr = "192.168.1.0"; },
        [](TVSPInfo& i) { i.IPPort = 0; },
        [](TVSPInfo& i) { i.IPPort = -5; },
        [](TVSPInfo& i) { i.IPPort = 1000000; },
    };
    for (size_t n = 0; n < std::size(faults); ++n) {
        TVSPInfo bad = good;
        faults[n](bad);
        EXPECT_FALSE(FormatVSPLine(bad, rm_master, true)) << "fault " << n;
    }

    // In the UDP_BC layout the second address and port are written too, so a second port of 0 is
    // refused just as a first one would be.
    TVSPInfo udp = good;
    udp.MapMode = rm_udpb;
    udp.IPAddr2 = "255.255.255.255";
    udp.IPPort2 = 7101;
    EXPECT_TRUE(FormatVSPLine(udp, rm_udpb, true));
    udp.IPPort2 = 0;
    EXPECT_FALSE(FormatVSPLine(udp, rm_udpb, true));
    // rm_none has no layout, so even a good record is refused.
    EXPECT_FALSE(FormatVSPLine(good, rm_none, true));
}
