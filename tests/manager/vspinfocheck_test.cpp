// The record the port editor builds from its fields, and the refusals of
// adding or changing a port.

#include "manager/vspinfocheck.h"

#include "engine/common/showmsgc.h"

#include <gtest/gtest.h>

using namespace korv;

namespace
{

// Checks two validation steps of the port editor. BuildVSPInfo turns the editor's text fields and
// a run mode into a TVSPInfo record, or refuses them. PortConflictText compares a record with the
// ports already present, through the TPortChecks callbacks, and returns either a refusal text or
// an empty string. The cases are table-driven, and SCOPED_TRACE labels each failure with the
// case's description. The conflict tests first clear the message lookup, so refusals come back as
// their keys, and those keys are what the expectations match.
struct FieldCase {
    // Label printed by SCOPED_TRACE when the case fails.
    const char* what;
    TRunMode mode;
    // Six text fields, in the order the helpers fill them: port name, receive or device address,
    // its port, send address, send port and map mode text.
    TVSPEditFields fields;
    bool valid;
};

// TCP fields on COM5 with both second-address fields empty. The "map mode unknown" case expects
// lowercase "client" to be refused where "Client" is accepted.
TVSPEditFields tcp(const char* address, const char* port = "4001", const char* mapMode = "Client")
{
    return {"COM5", address, port, {}, {}, mapMode};
}

// UDP fields on COM7. Receive address and port come first, then send address and port; the second
// test shows them landing in IPAddr/IPPort and IPAddr2/IPPort2.
TVSPEditFields udp(const char* rec, const char* send, const char* recPort = "7102",
                   const char* sendPort = "7101")
{
    return {"COM7", rec, recPort, send, sendPort, "UDP_BC"};
}

TEST(BuildVSPInfo, AcceptsAndRefusesFieldsByRunMode)
{
    // A client needs a device address, so broadcast, network (.0) and 0.x addresses are refused. A
    // server may bind 0.0.0.0. UDP needs a concrete receive address but may send to
    // 255.255.255.255. A blank name, port 0, non-numeric port text and rm_none are refused as
    // well.
    const FieldCase cases[] = {
        {"client device", rm_master, tcp("10.0.0.1"), true},
        {"client broadcast", rm_master, tcp("192.168.1.255"), false},
        {"client net address", rm_master, tcp("10.0.0.0"), false},
        {"client first item 0", rm_master, tcp("0.1.2.3"), false},
        {"client blank name", rm_master, {" ", "10.0.0.1", "4001", {}, {}, "Client"}, false},
        {"client port 0", rm_master, tcp("10.0.0.1", "0"), false},
        {"client port text", rm_master, tcp("10.0.0.1", "40a"), false},
        {"map mode unknown", rm_master, tcp("10.0.0.1", "4001", "client"), false},
        {"server any", rm_slave, tcp("0.0.0.0", "4001", "Server"), true},
        {"server first item 0", rm_slave, tcp("0.1.2.3", "4001", "Server"), false},
        {"udp broadcast send", rm_udpb, udp("10.231.0.1", "255.255.255.255"), true},
        {"udp any receive", rm_udpb, udp("0.0.0.0", "255.255.255.255"), false},
        {"udp first item 0", rm_udpb, udp("0.1.2.3", "10.0.0.2"), false},
        {"udp send port 0", rm_udpb, udp("10.231.0.1", "10.0.0.2", "7102", "0"), false},
        {"no run mode", rm_none, tcp("10.0.0.1"), false},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.what);
        TVSPInfo info;
        // 6100 is passed as the sync command port; only the returned flag is compared here.
        EXPECT_EQ(BuildVSPInfo(c.mode, c.fields, 6100, info), c.valid);
    }
}

TEST(BuildVSPInfo, FillsTheRecordOfTheVisiblePage)
{
    TVSPInfo info;
    // The spaces around the address must be trimmed before it is stored, as the next checks show.
    ASSERT_TRUE(BuildVSPInfo(rm_master, tcp(" 10.0.0.1 ", "4001"), 6200, info));
    EXPECT_EQ(info.PortName, "COM5");
    EXPECT_EQ(info.IPAddr, "10.0.0.1");
    EXPECT_EQ(info.IPPort, 4001);
    EXPECT_EQ(info.MapMode, rm_master);
    // The record comes out active, with the passed 6200 as SynCmdPort and ListIndex -1.
    EXPECT_TRUE(info.Active);
    EXPECT_EQ(info.SynCmdPort, 6200);
    EXPECT_EQ(info.ListIndex, -1);

    // The same info object is reused, and the UDP build overwrites both addresses, both ports and
    // the mode.
    ASSERT_TRUE(BuildVSPInfo(rm_udpb, udp("10.231.0.1", "255.255.255.255"), 6100, info));
    EXPECT_EQ(info.IPAddr, "10.231.0.1");
    EXPECT_EQ(info.IPPort, 7102);
    EXPECT_EQ(info.IPAddr2, "255.255.255.255");
    EXPECT_EQ(info.IPPort2, 7101);
    EXPECT_EQ(info.MapMode, rm_udpb);
}

// Other ports: COM5 on 10.0.0.1:4001 (Client), a listener on 0.0.0.0:4001.
TPortChecks others()
{
    TPortChecks checks;
    // Names compare case-insensitively, so "com5" in the first conflict case still collides.
    checks.nameUsed = [](const QString& n) { return n.compare("COM5", Qt::CaseInsensitive) == 0; };
    checks.tcpipNameUsed = [](const QString& t) { return t == "10.0.0.1:4001"; };
    checks.bindingUsed = [](const QString& a, int p) { return a == "0.0.0.0" && p == 4001; };
    return checks;
}

TVSPInfo record(const char* name, const char* address, int port, TRunMode mode)
{
    TVSPInfo info;
    info.PortName = name;
    info.IPAddr = address;
    info.IPPort = port;
    info.MapMode = mode;
    return info;
}

TEST(PortConflictText, RefusesWhatAnotherPortHolds)
{
    setMessageTextLookup(nullptr); // keys stand for the texts
    struct Case {
        const char* what;
        TVSPInfo info;
        TRunMode mode;
        bool editingSelf; // old = the port as it is stored
        QString refusal;
    };
    // The stored COM5, passed as the old record when a case edits that port itself.
    const TVSPInfo com5Client = record("COM5", "10.0.0.1", 4001, rm_master);
    const Case cases[] = {
        {"new name used", record("com5", "10.0.0.9", 4001, rm_master), rm_master, false,
         "msg_serialused"},
        {"new device address used", record("COM6", "10.0.0.1", 4001, rm_master), rm_master, false,
         "msg_tcpipnameused"},
        {"new other device port", record("COM6", "10.0.0.1", 4002, rm_master), rm_master, false,
         ""},
        {"new listen port used", record("COM6", "0.0.0.0", 4001, rm_slave), rm_slave, false,
         "msg_listportused"},
        {"new receive port used", record("COM6", "0.0.0.0", 4001, rm_udpb), rm_udpb, false,
         "msg_listportused"},
        {"edit unchanged", com5Client, rm_master, true, ""},
        {"edit to a used name", record("COM5", "10.0.0.1", 4001, rm_master), rm_master, false,
         "msg_serialused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A null old record means a new port is being added. Passing com5Client means editing,
        // which lets the port keep its own name and address.
        const QString text =
            PortConflictText(c.info, c.mode, c.editingSelf ? &com5Client : nullptr, others());
        // An empty expected refusal means the port is accepted; otherwise only the start of the
        // text is compared with the key.
        if (c.refusal.isEmpty())
            EXPECT_TRUE(text.isEmpty()) << qPrintable(text);
        else
            EXPECT_TRUE(text.startsWith(c.refusal)) << qPrintable(text);
    }
}

TEST(PortConflictText, EditingChecksOnlyWhatChanged)
{
    setMessageTextLookup(nullptr);
    const TVSPInfo old = record("COM9", "0.0.0.0", 4001, rm_slave);
    // The port's own binding is not a conflict while address and port stay.
    EXPECT_TRUE(
        PortConflictText(record("COM9", "0.0.0.0", 4001, rm_slave), rm_slave, &old, others())
            .isEmpty());
    // Renaming to a used name is refused, the unchanged binding is not checked.
    EXPECT_EQ(PortConflictText(record("COM5", "0.0.0.0", 4001, rm_slave), rm_slave, &old, others()),
              "msg_serialused");
    // A new port number that another port listens on is refused.
    const TVSPInfo moved = record("COM9", "0.0.0.0", 4002, rm_slave);
    // Moving off 4001 to 4002, which is free, is accepted.
    EXPECT_TRUE(PortConflictText(moved, rm_slave, &old, others()).isEmpty());
    // Starting from 4002, a move onto 4001 changes the binding, so the binding is checked and
    // found taken.
    const TVSPInfo old2 = record("COM9", "0.0.0.0", 4002, rm_slave);
    EXPECT_EQ(
        PortConflictText(record("COM9", "0.0.0.0", 4001, rm_slave), rm_slave, &old2, others()),
        "msg_listportused");
    // Unset questions count as free.
    EXPECT_TRUE(PortConflictText(record("COM5", "10.0.0.1", 4001, rm_master), rm_master, nullptr,
                                 TPortChecks{})
                    .isEmpty());
}

} // namespace
