// The tracker window: hex and text lines, pause, the buffer size, chunks
// from worker threads, the drop count, and a real bridged port carrying
// data to and from devsim.

#include "devtools/ui/trackserialc.h"

#include "engine/common/showmsgc.h"
#include "engine/portset/buildlv_masterc.h"
#include "engine/store/inifile.h"
#include "tests/common/bridgefixture.h"
#include "tests/common/bridgetestutil.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <thread>

using namespace korv;
using korvtest::waitUntil;

namespace
{

// Returns the text after the first "):", which is the data part of a tracker line.
QString dataOf(const QListWidgetItem* item)
{
    return item->text().section("):", 1);
}

TEST(TrackWindow, HexLinePauseAndBufferSize)
{
    Ttrackserialw w;
    // The defaults are a 128-line buffer and the hex view.
    EXPECT_EQ(w.UI_ShowBuffsize()->value(), 128);
    EXPECT_FALSE(w.UI_Showrawdata()->isChecked());
    w.AddSendData(QByteArray("\x41\x0D", 2));
    // drain is called after each add so the lists are up to date before they are checked.
    w.drain();
    ASSERT_EQ(w.UI_ShowSendData()->count(), 1);
    EXPECT_TRUE(w.UI_ShowSendData()->item(0)->text().startsWith("时戳("));
    EXPECT_EQ(dataOf(w.UI_ShowSendData()->item(0)), "410D");
    EXPECT_EQ(w.UI_ShowRecData()->count(), 0);

    // Chunks arriving while paused are thrown away, so un-pausing brings nothing back.
    w.UI_PauseShow()->setChecked(true);
    w.AddRecvData("lost");
    w.drain();
    w.UI_PauseShow()->setChecked(false);
    w.drain();
    EXPECT_EQ(w.UI_ShowRecData()->count(), 0) << "missed chunks do not come back";

    w.UI_Showrawdata()->setChecked(true);
    // The raw view shows bytes as text. A buffer of 2 keeps only the two newest lines, newest on
    // top, which puts three before two.
    w.UI_ShowBuffsize()->setValue(2);
    for (const char* chunk : {"one", "two", "three"}) {
        w.AddRecvData(chunk);
        w.drain();
    }
    ASSERT_EQ(w.UI_ShowRecData()->count(), 2);
    EXPECT_EQ(dataOf(w.UI_ShowRecData()->item(0)), "three");
    EXPECT_EQ(dataOf(w.UI_ShowRecData()->item(1)), "two");
    EXPECT_EQ(w.UI_ShowSendData()->count(), 1);

    w.clearLists();
    EXPECT_EQ(w.UI_ShowSendData()->count() + w.UI_ShowRecData()->count(), 0);
}

TEST(TrackWindow, WorkerChunksArriveOnTheWindowThreadAndFloodsAreCounted)
{
    Ttrackserialw w;
    w.UI_ShowBuffsize()->setValue(5);
    // AddSendData is called from another thread, and the lines appear once the window's thread
    // handles them. With a buffer of 5 the newest five remain: 9 on top, 5 at index 4.
    std::thread worker([&w] {
        for (int i = 0; i < 10; ++i)
            w.AddSendData(QByteArray::number(i));
    });
    worker.join();
    ASSERT_TRUE(waitUntil([&] { return w.UI_ShowSendData()->count() == 5; }));
    EXPECT_EQ(dataOf(w.UI_ShowSendData()->item(0)), "39"); // hex of "9"
    EXPECT_EQ(dataOf(w.UI_ShowSendData()->item(4)), "35");

    // More than the queue holds before the window drains: dropped, counted;
    // of the four queued, the formatting budget takes the newest only.
    QByteArray big(1 << 20, 'x');
    for (int i = 0; i < 8; ++i) {
        // The first byte marks each 1 MiB chunk with its number, so the line shown tells which
        // chunk it came from.
        big[0] = char('0' + i);
        w.AddRecvData(big);
    }
    w.drain();
    ASSERT_EQ(w.UI_ShowRecData()->count(), 1);
    const QString line = dataOf(w.UI_ShowRecData()->item(0));
    // 33 is the hex of '3' and 78 of 'x', so chunk 3 is the one shown.
    EXPECT_TRUE(line.startsWith("3378")) << "the newest queued chunk";
    EXPECT_TRUE(line.endsWith(QString("… (%1)").arg(1 << 20)));
    // The hex is cut near kMaxLineBytes and ends with an ellipsis and the chunk's full size,
    // 1048576.
    EXPECT_LT(line.size(), 2 * Ttrackserialw::kMaxLineBytes + 20);
    // Seven of the eight chunks were not shown. droppedTotal and the label both count them.
    EXPECT_EQ(w.droppedTotal(), 7u);
    EXPECT_TRUE(w.droppedLabel()->text().endsWith(" 7")) << w.droppedLabel()->text().toStdString();
    EXPECT_EQ(w.queue().queuedBytes(), 0u);
}

class TrackPort : public korvtest::BridgeFixture
{
protected:
    // Starts the echo device, turns on headless messages, and has a manager bridge COM1 to the
    // echo device before the tests run.
    void SetUp() override
    {
        BridgeFixture::SetUp();
        setMessagesHeadless(true);
        ASSERT_TRUE(m_device.start());
        m_manager = std::make_unique<TMasterBuildIntf_LV>();
        m_manager->setGConfig_ini(m_ini.get());
        m_manager->OnAfterAddVSP = [this](QObject*, TIntfItem* row) {
            m_manager->ListView()->AfterAdd(row, row->Data->TCPIPName());
        };
        m_ini->writeString("VSP", "COM1",
                           QString("127.0.0.1:%1;Active;Client").arg(m_device.port()));
        m_manager->StartAll();
    }

    korvtest::DeviceProcess m_device; // echo
    std::unique_ptr<TMasterBuildIntf_LV> m_manager;
};

TEST_F(TrackPort, ShowsTheBytesOfABridgedPortBothWays)
{
    Ttrackserialw w;
    // Attach looks the port up by name. COM9 is not configured, so it fails.
    ASSERT_FALSE(w.Attach(m_manager.get(), "COM9", nullptr)) << "no such port";
    ASSERT_TRUE(w.Attach(m_manager.get(), "COM1", nullptr));
    // A successful Attach shows the window with the port's name.
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.UI_ShowSerialName()->text(), "COM1");
    korvtest::PortApp app(m_dir + "/ports/COM1");
    ASSERT_TRUE(app.isOpen());
    ASSERT_TRUE(waitUntil([&] { return m_device.connections() == 1; }));
    ASSERT_TRUE(app.write(QByteArray("\x41\x0D", 2)));
    EXPECT_EQ(app.read(2), QByteArray("\x41\x0D", 2));
    ASSERT_TRUE(waitUntil(
        [&] { return w.UI_ShowSendData()->count() > 0 && w.UI_ShowRecData()->count() > 0; }));
    EXPECT_EQ(dataOf(w.UI_ShowSendData()->item(0)), "410D");
    // The echo returns the bytes, so the same hex appears on both sides.
    EXPECT_EQ(dataOf(w.UI_ShowRecData()->item(0)), "410D");

    w.close(); // detaches: no more lines
    EXPECT_EQ(w.CurrBuildIntf(), nullptr);
    // After close the port still echoes, but after events and a drain the send list still holds
    // only its one line.
    ASSERT_TRUE(app.write("zz"));
    EXPECT_EQ(app.read(2), "zz");
    QCoreApplication::processEvents();
    w.drain();
    EXPECT_EQ(w.UI_ShowSendData()->count(), 1);
}

} // namespace
