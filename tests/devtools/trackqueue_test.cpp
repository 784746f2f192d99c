// Tracker hand-over and lines: hex and text lines, the bound with its drop
// count, the wake-up, and trimming to the buffer size.

#include "devtools/trackqueue.h"

#include <gtest/gtest.h>

#include <thread>

using namespace korv;

namespace
{

TEST(TrackLine, HexAndTextForms)
{
    const QTime t(13, 5, 9);
    // The hex form prints each byte as two upper-case digits after the time stamp.
    const QString hex = TrackLine(t, QByteArray("\x41\x0D", 2), false);
    EXPECT_TRUE(hex.startsWith(QStringLiteral("时戳("))) << hex.toStdString();
    EXPECT_TRUE(hex.endsWith(QStringLiteral("):410D"))) << hex.toStdString();
    EXPECT_TRUE(hex.contains(QStringLiteral("13"))) << hex.toStdString();
    EXPECT_TRUE(TrackLine(t, "AT+X", true).endsWith("):AT+X"));
    // In the text form, \r, \n and the two bytes that are not valid UTF-8 each become a dot.
    EXPECT_EQ(TrackLine(t, "OK\r\n\xC5\xCD设备", true).section("):", 1), "OK....设备");
    EXPECT_TRUE(TrackLine(t, QByteArray("\x00\xff", 2), false).endsWith("):00FF"));
}

TEST(TrackLines, NewestFirstTrimmedToTheBufferSize)
{
    TTrackLines lines;
    // insertTop puts the newest line first and trims to the size given, so the third insert drops
    // "1". trim(0) empties the list.
    lines.insertTop("1", 2);
    lines.insertTop("2", 2);
    lines.insertTop("3", 2);
    ASSERT_EQ(lines.lines().size(), 2u);
    EXPECT_EQ(lines.lines()[0], "3");
    EXPECT_EQ(lines.lines()[1], "2");
    lines.trim(0);
    EXPECT_TRUE(lines.lines().empty());
}

TEST(TrackQueue, BoundedWithCountedDropsAndOneWakeupPerBatch)
{
    // The queue holds at most 10 bytes and 3 chunks. The wake-up fires once for a batch, not once
    // per push.
    TTrackQueue q(10, 3);
    int wakeups = 0;
    q.setWakeup([&] { ++wakeups; });
    q.push(true, "abcd");
    q.push(false, "efgh");
    // "ijk" would raise the total to 11 bytes, so it is dropped and counted. Empty data is ignored
    // and not counted as a drop.
    q.push(true, "ijk"); // 11 bytes: over the byte bound
    q.push(true, "");    // nothing to track
    EXPECT_EQ(wakeups, 1);
    EXPECT_EQ(q.droppedChunks(), 1u);
    EXPECT_EQ(q.droppedBytes(), 3u);
    auto taken = q.take();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_TRUE(taken[0].toNetwork);
    EXPECT_EQ(taken[1].data, "efgh");
    // After take() the next push starts a new batch and fires the second wake-up. The fourth
    // 1-byte chunk exceeds the 3-chunk bound.
    q.push(true, "a");
    q.push(true, "b");
    q.push(true, "c");
    q.push(true, "d"); // over the chunk bound
    EXPECT_EQ(wakeups, 2);
    EXPECT_EQ(q.droppedChunks(), 2u);
    q.resetDropped();
    EXPECT_EQ(q.droppedChunks(), 0u);
    q.clear();
    EXPECT_TRUE(q.take().empty());
    EXPECT_EQ(q.queuedBytes(), 0u);
}

TEST(TrackQueue, ManyWritersNothingLostOrInventedBelowTheBound)
{
    // The bounds are far above the 4000 chunks of 8 bytes pushed by four threads, so every chunk
    // must arrive intact and none may be dropped.
    TTrackQueue q(1u << 20, 100000);
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&q, w] {
            for (int i = 0; i < 1000; ++i)
                q.push(w % 2 == 0, QByteArray(8, char('a' + w)));
        });
    std::size_t seen = 0;
    for (auto& t : writers)
        t.join();
    for (const TTrackChunk& c : q.take()) {
        EXPECT_EQ(c.data.size(), 8);
        ++seen;
    }
    EXPECT_EQ(seen, 4000u);
    EXPECT_EQ(q.droppedChunks(), 0u);
}

} // namespace
