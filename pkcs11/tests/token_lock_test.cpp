// The token's lock hands over in the order the threads began to wait; the thread
// that releases it and asks again at once waits its turn like everyone else.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "blocked_thread.h"
#include "token_lock.h"

namespace p11test {
namespace {

constexpr std::chrono::milliseconds patience{60000};

TEST(TokenLock, WaitersGetTheLockInTheOrderTheyQueuedAndTheReleaserQueuesLast) {
    constexpr int threadCount = 8;
    constexpr int releaser = -1;
    TokenLock lock;
    std::vector<int> order;  // written only while `lock` is held

    lock.lock();
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i) {
        std::atomic<pid_t> tid{0};
        threads.emplace_back([&, i] {
            tid = CurrentThreadId();
            std::lock_guard<TokenLock> guard(lock);
            order.push_back(i);
        });
        while (tid == 0) std::this_thread::yield();
        // Thread i waits before thread i+1 starts.
        ASSERT_TRUE(WaitUntilBlockedInFutex(tid, patience)) << "thread " << i << " never waited";
    }
    // The holder releases and asks again at once: it must not overtake the waiters.
    lock.unlock();
    lock.lock();
    order.push_back(releaser);
    lock.unlock();
    for (std::thread& thread : threads) thread.join();

    std::vector<int> expected;
    for (int i = 0; i < threadCount; ++i) expected.push_back(i);
    expected.push_back(releaser);
    EXPECT_EQ(order, expected);
}

TEST(TokenLock, ExcludesUnderContention) {
    constexpr int threadCount = 16;
    constexpr int iterations = 2000;
    TokenLock lock;
    long counter = 0;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < iterations; ++n) {
                std::lock_guard<TokenLock> guard(lock);
                if (inside.fetch_add(1) != 0) overlapped = true;
                ++counter;
                inside.fetch_sub(1);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(counter, static_cast<long>(threadCount) * iterations);
}

}  // namespace
}  // namespace p11test
