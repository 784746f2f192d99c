/*
 * Loads small test libraries through LoadExtDll and checks the loading rules and the helpers that
 * forward blocks and port events to a loaded library. Every test that loads holds an Unload guard,
 * so UnloadExtDll runs when the scope ends and the next test starts with no library. The fault
 * libraries create the file named by EXTFAULT_MARKER when their InitExtDll is called, which tells
 * whether loading reached that entry.
 */
#include "engine/ext/extdlldef.h"

#include "tests/common/testutil.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace korv;

namespace
{

QString lib(const QString& name)
{
    // Test libraries are looked up in the build's binary folder with a .so suffix.
    return korvtest::binPath(name + ".so");
}

struct Unload {
    ~Unload() { UnloadExtDll(); }
};

struct LoadCase {
    const char* file;
    int expected;
    bool initCalled;
};

class ExtDllLoad : public testing::TestWithParam<LoadCase>
{
};

TEST_P(ExtDllLoad, FollowsTheLoadingRules)
{
    Unload unload;
    // A fresh marker path per case, so only this case's load can create the file.
    const QString marker = korvtest::makeTempDir() + "/init-called";
    qputenv("EXTFAULT_MARKER", QFile::encodeName(marker));
    const LoadCase c = GetParam();
    EXPECT_EQ(LoadExtDll(lib(c.file)), c.expected);
    EXPECT_EQ(ExtDllLoaded(), c.expected == 0);
    EXPECT_EQ(QFile::exists(marker), c.initCalled);
    qunsetenv("EXTFAULT_MARKER");
}

// A rejecting init is called but still fails the load, while a library whose init leaves Result at
// 0 loads and reports 0.
INSTANTIATE_TEST_SUITE_P(Files, ExtDllLoad,
                         testing::Values(LoadCase{"no-such-library", -1, false},
                                         // A missing entry: not used, InitExtDll not called.
                                         LoadCase{"extfault_noentry", -1, false},
                                         LoadCase{"extfault_reject", -1, true},
                                         LoadCase{"extfault_silent", 0, true}));

TEST(ExtDll, HelpersDeliverNothingWithoutALibrary)
{
    // With no library loaded every helper returns false, the data stays as given and the library
    // name is empty.
    QByteArray data("abc");
    EXPECT_FALSE(ExtVComRecEvent("COM1", data));
    EXPECT_FALSE(ExtNetQueryEvent("COM1", data));
    EXPECT_FALSE(ExtVComEvent("COM1", ext_vcom_opened));
    EXPECT_EQ(data, "abc");
    EXPECT_TRUE(ExtDllName().isEmpty());
}

TEST(ExtDll, SampleReplacesQueriesAndNotifies)
{
    Unload unload;
    ASSERT_EQ(LoadExtDll(lib("extsample")), 0);
    EXPECT_EQ(ExtDllName(), "extsample.so");

    QByteArray data("hello, Port");
    EXPECT_TRUE(ExtVComRecEvent("COM1", data));
    EXPECT_EQ(data, "HELLO, PORT");

    // Declined entries leave the block as it is.
    data = "hello";
    EXPECT_FALSE(ExtNetRecEvent("COM1", data));
    EXPECT_EQ(data, "hello");
    QByteArray none;
    EXPECT_FALSE(ExtVComQueryEvent("COM1", none));

    // One greeting after the port was created, none after it was opened.
    // The result tells whether the library left Code at 0.
    EXPECT_FALSE(ExtVComEvent("COM1", ext_vcom_created));
    QByteArray greeting;
    EXPECT_TRUE(ExtNetQueryEvent("COM1", greeting));
    EXPECT_EQ(greeting, "hello from COM1\r\n");
    EXPECT_FALSE(ExtNetQueryEvent("COM1", greeting));
    ExtVComEvent("COM1", ext_vcom_closed);
    EXPECT_TRUE(ExtVComEvent("COM1", ext_vcom_opened));
    EXPECT_FALSE(ExtNetQueryEvent("COM1", greeting));

    // Codes other than 0, 1, 10, 11 are not passed on.
    EXPECT_FALSE(ExtVComEvent("COM1", 5));
}

TEST(ExtDll, FaultyResultsAreBounded)
{
    {
        Unload unload;
        // An OutLen larger than the buffer is cut to kExtDllBufSize bytes of the output.
        ASSERT_EQ(LoadExtDll(lib("extfault_bigout")), 0);
        QByteArray data("abc");
        EXPECT_TRUE(ExtVComRecEvent("COM1", data));
        EXPECT_EQ(data, QByteArray(kExtDllBufSize, 'x'));
    }
    {
        // Result and OutLen start at 0: a library that sets neither drops the block.
        Unload unload;
        ASSERT_EQ(LoadExtDll(lib("extfault_silent")), 0);
        QByteArray data("abc");
        EXPECT_TRUE(ExtVComRecEvent("COM1", data));
        EXPECT_TRUE(data.isEmpty());
    }
}

TEST(ExtDll, AThrowingEntryDisablesTheLibrary)
{
    Unload unload;
    // After an entry throws, the call returns false with the data unchanged, and the library
    // counts as unloaded, so later calls return false too.
    ASSERT_EQ(LoadExtDll(lib("extfault_throw")), 0);
    QByteArray data("abc");
    EXPECT_FALSE(ExtNetRecEvent("COM1", data));
    EXPECT_EQ(data, "abc");
    EXPECT_FALSE(ExtDllLoaded());
    EXPECT_FALSE(ExtVComEvent("COM1", ext_vcom_opened));
}

} // namespace
