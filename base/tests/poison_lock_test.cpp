/*
 * Checks that PoisonLock admits one holder at a time, answers busy from try_lock while held, and
 * keeps the value written through a holder. Once a holder is unwound by an exception leaving its
 * scope, every later lock or try_lock answers poisoned.
 */
#include "base/poison_lock.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace veln {
namespace {

TEST(PoisonLock, ExcludesAndRemembersAnAbnormalEnd) {
    PoisonLock<int> lock(1);
    {
        auto held = lock.lock();
        ASSERT_TRUE(held);
        **held = 2;
        const auto second = lock.try_lock();
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), LockError::busy);
    }
    {
        auto again = lock.try_lock();
        ASSERT_TRUE(again);
        EXPECT_EQ(**again, 2);
    }
    try {
        auto held = lock.lock();
        throw std::runtime_error("abnormal");
    } catch (const std::runtime_error&) {
    }
    // Both calls now fail, because the holder above was destroyed while that exception was in
    // flight.
    EXPECT_EQ(lock.lock().error(), LockError::poisoned);
    EXPECT_EQ(lock.try_lock().error(), LockError::poisoned);
}

// The holder here ends normally after its exception is handled, so the next lock succeeds.
TEST(PoisonLock, AnExceptionCaughtInsideTheHolderDoesNotPoison) {
    PoisonLock<int> lock;
    {
        auto held = lock.lock();
        try {
            throw std::runtime_error("handled");
        } catch (const std::runtime_error&) {
        }
    }
    EXPECT_TRUE(lock.lock());
}

}  // namespace
}  // namespace veln
