/*
 * Checks how a free serial port name is picked. Entries of the folder named by KORV_PORT_DIR count
 * as taken, compared without case, together with an optional extra list. The search runs upward
 * from COM1 and gives up after COM2048.
 */
#include "engine/store/comnames.h"

#include "tests/common/testutil.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace korv;

class ComNamesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = korvtest::makeTempDir();
        // Each test gets its own empty port folder, so the first free name starts again at COM1.
        qputenv("KORV_PORT_DIR", m_dir.toLocal8Bit());
    }
    void TearDown() override { qunsetenv("KORV_PORT_DIR"); }
    void touch(const QString& name)
    {
        QFile f(m_dir + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QString m_dir;
};

TEST_F(ComNamesTest, FirstFreeNameSkipsSystemAndSectionNames)
{
    QString name;
    ASSERT_TRUE(FindFreeComName(name));
    EXPECT_EQ(name, "COM1");

    touch("COM1");
    touch("com2"); // names compare without case
    touch("COM4");
    // The listing is in plain string order, so the lowercase com2 sorts after COM4.
    EXPECT_EQ(existingComNames(), QStringList({"COM1", "COM4", "com2"}));
    ASSERT_TRUE(FindFreeComName(name));
    EXPECT_EQ(name, "COM3");
    ASSERT_TRUE(FindFreeComName(name, {"COM3", "COM5"}));
    EXPECT_EQ(name, "COM6");

    EXPECT_TRUE(isComNameUsed("COM2"));
    EXPECT_TRUE(isComNameUsed("COM9", {"com9"}));
    EXPECT_FALSE(isComNameUsed("COM9"));
}

TEST_F(ComNamesTest, NoneFreeWhenAllNamesAreTaken)
{
    QStringList taken;
    for (int i = 1; i <= 2048; ++i)
        taken << QStringLiteral("COM%1").arg(i);
    // COM1 to COM2047 are taken through the list and COM2048 through the folder, so every name in
    // range is used. Index 99 of the list is COM100, which the second search then finds.
    touch("COM2048");
    taken.removeLast();
    QString name = "unchanged";
    EXPECT_FALSE(FindFreeComName(name, taken));
    EXPECT_EQ(name, "unchanged");
    taken.removeAt(99);
    ASSERT_TRUE(FindFreeComName(name, taken));
    EXPECT_EQ(name, "COM100");
}
