// Starting a bound program: detached, in its own folder, with its arguments;
// names that cannot start report false.

#include "manager/ui/programchooser.h"

#include "tests/common/testutil.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using korvtest::waitUntil;

namespace
{

TEST(StartProgram, RunsInItsOwnFolderWithItsArguments)
{
    const QString dir = korvtest::makeTempDir() + "/tool folder";
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString script = dir + "/tool.sh";
    korvtest::writeFile(script, "#!/bin/sh\npwd -P > \"$1.tmp\"; echo \"$2\" >> \"$1.tmp\"; "
                                "mv \"$1.tmp\" \"$1\"\n");
    ASSERT_TRUE(QFile::setPermissions(script, QFile::ReadOwner | QFile::ExeOwner));
    const QString out = korvtest::makeTempDir() + "/out.txt";

    // Started through a relative path from elsewhere: the folder is the program's.
    ASSERT_TRUE(QDir::setCurrent(korvtest::makeTempDir()));
    EXPECT_TRUE(korv::startProgram(QDir::current().relativeFilePath(script), {out, "with blank"}));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(out); }));
    EXPECT_EQ(korvtest::readFile(out), QDir(dir).canonicalPath().toUtf8() + "\nwith blank\n");
}

TEST(StartProgram, RefusesWhatCannotStart)
{
    const QString dir = korvtest::makeTempDir();
    const QString notExecutable = dir + "/plain.txt";
    korvtest::writeFile(notExecutable, "text");
    for (const QString& name :
         {QString(), QStringLiteral("   "), dir + "/missing", notExecutable, dir}) {
        SCOPED_TRACE(qPrintable(name));
        EXPECT_FALSE(korv::startProgram(name));
    }
}

} // namespace
