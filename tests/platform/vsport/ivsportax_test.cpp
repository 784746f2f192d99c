#include "platform/vsport/vsport.h"

#include "tests/common/serialapp.h"
#include "tests/common/testutil.h"

#include <QDir>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;
using namespace korv;
using korvtest::SerialApp;
using korvtest::waitUntil;

namespace
{

class IVSPortAxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = korvtest::makeTempDir() + "/ports";
        qputenv("KORV_PORT_DIR", dir.toLocal8Bit());
        port = std::make_unique<TVSPort>();
        ax = port.get();
        ASSERT_TRUE(ax->CreatePort("COM7"));
    }

    QString dir;
    std::unique_ptr<TVSPort> port;
    IVSPortAx* ax = nullptr; // callers see only the interface
};

// PurgeQueue drops both directions: what the application wrote and what
// waits for it to read.
TEST_F(IVSPortAxTest, PurgeQueueDropsBothDirections)
{
    SerialApp app(dir + "/COM7");
    ASSERT_TRUE(app.isOpen());
    ASSERT_TRUE(app.setLine(B9600, 0, 0));
    ASSERT_TRUE(waitUntil([&] { return ax->IsOpen(); }));

    ASSERT_TRUE(app.writeAll("from the application"));
    ASSERT_TRUE(waitUntil([&] { return ax->BytesAvailable() > 0; }));
    ASSERT_EQ(ax->Write("to the application", 18), 18);
    ASSERT_TRUE(app.waitReadable(2s));

    EXPECT_TRUE(ax->PurgeQueue());
    EXPECT_EQ(ax->BytesAvailable(), 0);
    char buffer[64];
    EXPECT_EQ(ax->Read(buffer, sizeof buffer), 0);
    EXPECT_FALSE(app.waitReadable(100ms));

    // The port still carries data afterwards.
    ASSERT_TRUE(app.writeAll("again"));
    QByteArray got;
    ASSERT_TRUE(waitUntil([&] {
        for (int n; (n = ax->Read(buffer, sizeof buffer)) > 0;)
            got.append(buffer, n);
        return got.size() >= 5;
    }));
    EXPECT_EQ(got, "again");
    ax->Delete();
    EXPECT_FALSE(ax->PurgeQueue());
}

// The application's control characters arrive with OnSpecialChars through
// the interface's signal.
TEST_F(IVSPortAxTest, SpecialCharsAreReported)
{
    QList<QList<int>> seen;
    QObject::connect(
        ax, &IVSPortAx::OnSpecialChars,
        [&](IVSPortAx* sender, int eof, int error, int brk, int event, int xon, int xoff) {
            EXPECT_EQ(sender, ax);
            seen.append({eof, error, brk, event, xon, xoff});
        });
    SerialApp app(dir + "/COM7");
    ASSERT_TRUE(app.isOpen());
    termios t = app.attributes();
    cfmakeraw(&t);
    t.c_cc[VSTART] = 0x11;
    t.c_cc[VSTOP] = 0x13;
    t.c_cc[VEOF] = 0x1A;
    ASSERT_TRUE(app.setAttributes(t));
    // A worker's reads take the status the application's change leaves.
    auto seenAfterRead = [&](const QList<int>& chars) {
        return waitUntil([&] {
            char buffer[16];
            ax->Read(buffer, sizeof buffer);
            return seen.contains(chars);
        });
    };
    EXPECT_TRUE(seenAfterRead({0x1A, 0, 0, 0, 0x11, 0x13}));

    t.c_cc[VSTART] = 0x01;
    t.c_cc[VSTOP] = 0x02;
    ASSERT_TRUE(app.setAttributes(t));
    EXPECT_TRUE(seenAfterRead({0x1A, 0, 0, 0, 0x01, 0x02}));
}

// Lines a pty does not have are remembered for the caller; a pty cannot be
// attached to by another object.
TEST_F(IVSPortAxTest, SettersAreRememberedAndAttachIsRefused)
{
    EXPECT_TRUE(ax->SetRING(true));
    EXPECT_TRUE(ax->SetDCD(true));
    EXPECT_TRUE(ax->SetStrictBaudrate(true));
    EXPECT_TRUE(ax->SetCTS(true));
    EXPECT_TRUE(port->ring());
    EXPECT_TRUE(port->dcd());
    EXPECT_TRUE(port->strictBaudrate());
    EXPECT_TRUE(port->cts());
    EXPECT_FALSE(port->dsr());
    EXPECT_TRUE(ax->SetRING(false));
    EXPECT_FALSE(port->ring());

    TVSPort other;
    EXPECT_FALSE(other.Attach("COM7"));
    EXPECT_EQ(ax->portName(), "COM7");
}

} // namespace
