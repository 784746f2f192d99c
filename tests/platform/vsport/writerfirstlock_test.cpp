#include "platform/vsport/writerfirstlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

// Readers that never pause, as the port's workers do, and one writer: the
// writer gets in every time, and no reader ever sees it half way through
// (a and b are written apart, under the lock).
TEST(WriterFirstLock, WriterGetsInAmongBusyReadersAndExcludesThem)
{
    korv::TWriterFirstLock lock;
    std::atomic<int> a{0};
    std::atomic<int> b{0};
    std::atomic<bool> stop{false};
    std::atomic<long> torn{0};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                std::shared_lock shared(lock);
                if (a.load(std::memory_order_relaxed) != b.load(std::memory_order_relaxed))
                    torn.fetch_add(1);
                reads.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    int writes = 0;
    for (; writes < 2000 && Clock::now() < deadline; ++writes) {
        std::unique_lock exclusive(lock);
        a.store(writes + 1, std::memory_order_relaxed);
        std::this_thread::yield(); // a reader let in now would see a != b
        b.store(writes + 1, std::memory_order_relaxed);
    }
    stop.store(true);
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(writes, 2000) << "the writer was starved";
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
}

// A reader that comes while a writer holds the lock waits for it.
TEST(WriterFirstLock, ReaderWaitsForTheWriter)
{
    korv::TWriterFirstLock lock;
    std::atomic<bool> readerIn{false};
    std::unique_lock exclusive(lock);
    std::thread reader([&] {
        std::shared_lock shared(lock);
        readerIn.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(readerIn.load());
    exclusive.unlock();
    reader.join();
    EXPECT_TRUE(readerIn.load());
}

} // namespace
