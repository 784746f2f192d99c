// The bound-program list: saved keys, an empty list, formats that would lose
// programs, and starting them.

#include "devtools/bindapplist.h"

#include "engine/store/inifile.h"
#include "tests/common/testutil.h"

#include <gtest/gtest.h>

using namespace korv;

namespace
{

TEST(BindList, SavedWithTheFormatsKeysAndReadBack)
{
    // The file already holds another section and an old bindapp key. This shows that saving
    // replaces only the bindapp section and keeps RunMode.
    const QString path = korvtest::makeTempDir() + "/KORV.INI";
    korvtest::writeFile(path, "[GlobalSet]\nRunMode=Client\n[bindapp]\nold=/bin/old\n");
    TIniFile ini(path);
    // Paths containing spaces and '=' are written as given and come back unchanged from
    // ReadBindList.
    ASSERT_TRUE(SaveBindList(&ini, {"/opt/a b/tool", "/opt/x=y/run.sh"}, "app%d=%s"));
    // A separate TIniFile re-reads the file, showing the save reached disk.
    const TIniFile disk(path);
    EXPECT_EQ(disk.sectionLines("bindapp"),
              QStringList({"app0=/opt/a b/tool", "app1=/opt/x=y/run.sh"}));
    EXPECT_EQ(disk.readString("GlobalSet", "RunMode"), "Client");
    TIniFile again(path);
    EXPECT_EQ(ReadBindList(&again), QStringList({"/opt/a b/tool", "/opt/x=y/run.sh"}));
}

TEST(BindList, FormatsThatWouldLoseProgramsFallBackToNumberedKeys)
{
    // Each format would lose programs: one has no numbered key, one has no path, and one alters
    // the value. In every case SaveBindList falls back to app<n>=<path>.
    for (const char* format : {"fmt_bindappitem", "prog=%s", "%d", "app%d=x%s"}) {
        SCOPED_TRACE(format);
        TIniFile ini(korvtest::makeTempDir() + "/KORV.INI");
        ASSERT_TRUE(SaveBindList(&ini, {"/bin/a", "/bin/b"}, format));
        EXPECT_EQ(ini.sectionLines("bindapp"), QStringList({"app0=/bin/a", "app1=/bin/b"}));
    }
}

TEST(BindList, EmptyListStartsNothingAndFailuresGoOn)
{
    TIniFile ini(korvtest::makeTempDir() + "/KORV.INI");
    ASSERT_TRUE(SaveBindList(&ini, {"/bin/a"}, "app%d=%s"));
    // Saving an empty list clears the section and still reports success.
    ASSERT_TRUE(SaveBindList(&ini, {}, "app%d=%s"));
    EXPECT_TRUE(ReadBindList(&ini).isEmpty());
    int calls = 0;
    // The starter is never called for an empty list, and the failure callback may be empty.
    EXPECT_EQ(StartBoundPrograms(&ini, [&](const QString&) { return ++calls > 0; }, {}), 0);
    EXPECT_EQ(calls, 0);

    // An empty value is skipped without a call. A failing start is reported through the second
    // callback and the loop goes on. Only successful starts are counted.
    ini.loadFromData("[bindapp]\na=/bin/missing\nb=\nc=/bin/ok\n");
    QStringList tried, failed;
    const int started = StartBoundPrograms(
        &ini,
        [&](const QString& p) {
            tried << p;
            return p == "/bin/ok";
        },
        [&](const QString& p) { failed << p; });
    EXPECT_EQ(started, 1);
    EXPECT_EQ(tried, QStringList({"/bin/missing", "/bin/ok"}));
    EXPECT_EQ(failed, QStringList({"/bin/missing"}));
    // A null INI is refused.
    EXPECT_FALSE(SaveBindList(nullptr, {"/bin/a"}, "app%d=%s"));
}

} // namespace
