/*
 * Checks that a lock can be taken repeatedly by its holder and keeps other threads out until each
 * level is released. One test steps a waiting thread through a four-level release; the other lets
 * two threads compete.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/KEReentrantLock.h"

TEST(ReentrantLock, HolderReentersAndWaiterRunsAfterEveryLevelIsReleased) {
    KEReentrantLock lock(0);
    for (int i = 0; i < 4; ++i) lock.Acquire();  // the fourth level does not block
    EXPECT_EQ(4, lock.Depth());
    EXPECT_TRUE(lock.IsHeldByCaller());

    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        lock.Acquire();
        acquired = true;
        lock.Release();
    });
    while (lock.Waiters() == 0) std::this_thread::yield();
    // Depth falls from 4 to 1 here. The pause gives a wrongly woken waiter time to show itself.
    for (int i = 0; i < 3; ++i) {
        lock.Release();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_FALSE(acquired) << "waiter ran with " << lock.Depth() << " levels still held";
    }
    lock.Release();
    // Joining first ensures the waiter has released its level before the depth is read and the
    // lock destroyed.
    waiter.join();
    EXPECT_TRUE(acquired);
    EXPECT_EQ(0, lock.Depth());
    EXPECT_FALSE(lock.IsHeldByCaller());
    lock.Destroy();
}

TEST(ReentrantLock, AlternatingThreadsNeverShareTheLock) {
    KEReentrantLock lock(0);
    std::atomic<int> inside{0};
    std::atomic<int> worst{0};
    auto work = [&] {
        for (int i = 0; i < 2000; ++i) {
            KELockHolder hold(lock);
            const int now = ++inside;
            if (now > worst) worst = now;
            // No later count exceeds 99, so this mark survives until the final check.
            if (lock.Depth() > 1) worst = 99;
            --inside;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(1, worst.load());
    EXPECT_EQ(0, lock.Depth());
    lock.Destroy();
}
