/*
 * Tests the autostart helpers built on desktop entries. desktopEntryText builds an entry's text
 * and quotes the program and its arguments on the Exec line. setAutoStart, autoStartEnabled and
 * canWriteAutoStart write, check and remove NAME.desktop in the folder named by
 * KORV_AUTOSTART_DIR. Each folder test sets that variable first and unsets it at the end.
 */
#include "platform/os/autostart.h"

#include "tests/common/testutil.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace korv;

namespace
{

// Returns the text after "Exec=" on the first line that has it, or an empty string when the entry
// has none.
QString execLine(const QString& entry)
{
    for (const QString& line : entry.split('\n')) {
        if (line.startsWith("Exec="))
            return line.mid(5);
    }
    return {};
}

} // namespace

TEST(AutoStart, ExecQuotingOfDesktopEntries)
{
    // A path with a space is quoted. Inside quotes, $, a double quote and a backslash get an
    // escaping backslash, and every backslash is then doubled again. % becomes %% even without
    // quotes, and an empty argument becomes "".
    const struct {
        QString program;
        QStringList args;
        QString exec;
    } table[] = {
        {"/opt/korv/korvp", {}, "/opt/korv/korvp"},
        {"/opt/my korv/korvp", {"--headless"}, "\"/opt/my korv/korvp\" --headless"},
        {"/opt/a$b/k\"p", {}, "\"/opt/a\\\\$b/k\\\\\"p\""},
        {"/opt/100%/korvp", {""}, "/opt/100%%/korvp \"\""},
        {"/opt/back\\slash", {}, "\"/opt/back\\\\\\\\slash\""},
    };
    for (const auto& c : table) {
        const QString entry = desktopEntryText("KORV", c.program, c.args);
        EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n")) << c.program.toStdString();
        EXPECT_TRUE(entry.contains("\nName=KORV\n"));
        EXPECT_EQ(execLine(entry), c.exec) << c.program.toStdString();
    }
    // A newline, a tab, an empty program or a name holding a path separator each make the text
    // empty.
    EXPECT_TRUE(desktopEntryText("KORV", "/opt/new\nline").isEmpty());
    EXPECT_TRUE(desktopEntryText("KORV", "/opt/k", {"a\tb"}).isEmpty());
    EXPECT_TRUE(desktopEntryText("KORV", "").isEmpty());
    EXPECT_TRUE(desktopEntryText("../x", "/opt/k").isEmpty());
}

TEST(AutoStart, EntryWrittenAndRemovedInConfiguredFolder)
{
    const QString dir = korvtest::makeTempDir() + "/nested/autostart";
    qputenv("KORV_AUTOSTART_DIR", dir.toLocal8Bit());
    // autoStartDir follows the variable before the folder exists. canWriteAutoStart is true
    // because the nested folders can still be created.
    EXPECT_EQ(autoStartDir(), dir);
    EXPECT_TRUE(canWriteAutoStart());
    EXPECT_FALSE(autoStartEnabled("KORV"));
    // Disabling when there is no entry counts as success.
    EXPECT_TRUE(setAutoStart("KORV", false)); // nothing to remove

    ASSERT_TRUE(setAutoStart("KORV", true, "/opt/korv/korvp"));
    EXPECT_TRUE(autoStartEnabled("KORV"));
    QFile f(dir + "/KORV.desktop");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(execLine(QString::fromUtf8(f.readAll())), "/opt/korv/korvp");
    f.close();

    // Rewriting replaces the entry; a bad name is refused without touching files.
    ASSERT_TRUE(setAutoStart("KORV", true, "/usr/bin/korvp", {"--service"}));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(execLine(QString::fromUtf8(f.readAll())), "/usr/bin/korvp --service");
    f.close();
    // A name with .. and an empty name are both refused.
    EXPECT_FALSE(setAutoStart("../KORV", true, "/usr/bin/korvp"));
    EXPECT_FALSE(setAutoStart("", false));

    ASSERT_TRUE(setAutoStart("KORV", false));
    EXPECT_FALSE(QFileInfo::exists(dir + "/KORV.desktop"));
    EXPECT_FALSE(autoStartEnabled("KORV"));
    qunsetenv("KORV_AUTOSTART_DIR");
}

TEST(AutoStart, UnwritableFolderIsReported)
{
    // A folder below a regular file can be made by nobody, root included.
    const QString dir = korvtest::makeTempDir();
    korvtest::writeFile(dir + "/file", "not a folder");
    qputenv("KORV_AUTOSTART_DIR", (dir + "/file/autostart").toLocal8Bit());
    // Every operation reports failure, and the entry counts as absent.
    EXPECT_FALSE(canWriteAutoStart());
    EXPECT_FALSE(setAutoStart("KORV", true, "/opt/korv/korvp"));
    EXPECT_FALSE(autoStartEnabled("KORV"));
    qunsetenv("KORV_AUTOSTART_DIR");
}
