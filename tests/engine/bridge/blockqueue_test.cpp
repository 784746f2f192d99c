#include "engine/bridge/blockqueue.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using korv::TBlockQueue;

namespace
{

using Report = std::pair<std::string, int>; // block, bytes through

std::string gathered(const TBlockQueue& queue, int max = 16)
{
    iovec iov[16];
    const int count = queue.gather(iov, max);
    std::string text;
    for (int i = 0; i < count; ++i)
        text += std::string(static_cast<const char*>(iov[i].iov_base), iov[i].iov_len) + "|";
    return text;
}

// A done-callback that notes each report in done.
TBlockQueue::Done recorder(std::vector<Report>& done)
{
    return
        [&done](const TBlockQueue::Block& b, int n) { done.emplace_back(b.data.toStdString(), n); };
}

} // namespace

// Partial hand-overs across block boundaries: every block is reported once,
// whole, when its last byte went through; the rest is offered again.
TEST(BlockQueue, ReportsEachBlockOnceWhenItIsThrough)
{
    TBlockQueue queue;
    std::vector<Report> done;
    const auto record = recorder(done);
    queue.push("abc");
    queue.push(""); // nothing to hand over: not queued
    queue.push("defg");
    queue.push("hi");
    EXPECT_EQ(gathered(queue), "abc|defg|hi|");
    EXPECT_EQ(gathered(queue, 2), "abc|defg|");

    queue.advance(2, record);
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(gathered(queue), "c|defg|hi|");
    queue.advance(3, record); // "c" and "de"
    EXPECT_EQ(done, (std::vector<Report>{{"abc", 3}}));
    EXPECT_EQ(gathered(queue), "fg|hi|");
    queue.advance(4, record);
    EXPECT_EQ(done, (std::vector<Report>{{"abc", 3}, {"defg", 4}, {"hi", 2}}));
    EXPECT_FALSE(queue.busy());
}

TEST(BlockQueue, DropReportsOnlyThePartThatWentThrough)
{
    TBlockQueue queue;
    std::vector<Report> done;
    const auto record = recorder(done);
    queue.push("abcd");
    queue.push("ef");
    queue.drop(record); // nothing through yet
    EXPECT_TRUE(done.empty());
    EXPECT_FALSE(queue.busy());

    queue.push("abcd");
    queue.push("ef");
    queue.advance(1, record);
    queue.drop(record);
    EXPECT_EQ(done, (std::vector<Report>{{"abcd", 1}}));

    done.clear();
    queue.push("abcd");
    queue.push("ef");
    queue.advance(1, record);
    queue.abandon(record); // every block, whole
    EXPECT_EQ(done, (std::vector<Report>{{"abcd", 4}, {"ef", 2}}));
    EXPECT_FALSE(queue.busy());
}

// A block partly written straight from a read: only its rest is offered,
// and it is reported whole once through.
TEST(BlockQueue, PartlyThroughBlockOffersItsRestAndIsReportedWhole)
{
    TBlockQueue queue;
    std::vector<Report> done;
    const auto record = recorder(done);
    queue.pushPartlyThrough("abcd", 3);
    queue.push("ef");
    EXPECT_EQ(gathered(queue), "d|ef|");
    queue.advance(1, record);
    EXPECT_EQ(done, (std::vector<Report>{{"abcd", 4}}));
    EXPECT_EQ(gathered(queue), "ef|");

    // Behind other blocks, or with nothing through, it is an ordinary block.
    queue.pushPartlyThrough("gh", 1);
    EXPECT_EQ(gathered(queue), "ef|gh|");
    queue.clear();
    queue.pushPartlyThrough("ij", 0);
    EXPECT_EQ(gathered(queue), "ij|");
}
