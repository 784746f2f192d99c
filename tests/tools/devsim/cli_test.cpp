/*
 * Starts devsim with a role name it does not know and expects exit code 2 with "unknown role" on
 * stderr.
 */
#include "tests/common/testutil.h"

#include <QProcess>
#include <gtest/gtest.h>

TEST(DevsimCli, UnknownRoleIsRefusedWithUsage)
{
    QProcess p;
    p.start(korvtest::binPath("devsim"), {"no-such-role"});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_TRUE(p.readAllStandardError().contains("unknown role"));
}
