/*
 * Tests Runtime, a worker pool. spawn runs a task with no result. spawn_blocking returns a
 * BlockingHandle: join waits for its TaskResult, and then hands that result to a callback on a
 * worker. A thrown exception becomes a description in the result. Blocking tasks are not limited
 * by the pool size. shutdown drops queued work and refuses later work. Futures are awaited through
 * test::within.
 */
#include "shell/runtime.hpp"

#include <gtest/gtest.h>

#include "shell/test_support.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace veln::shell {
namespace {

using namespace std::chrono_literals;

using test::within;

TEST(ShellRuntime, SpawnRunsOnAWorkerThread) {
    Runtime runtime(2);
    std::promise<std::thread::id> ran;
    auto on = ran.get_future();
    runtime.spawn([&] { ran.set_value(std::this_thread::get_id()); });
    // The task reports its own thread id, which must differ from the test thread's.
    EXPECT_NE(within(std::move(on)), std::this_thread::get_id());
}

TEST(ShellRuntime, BlockingTaskGivesItsValue) {
    Runtime runtime(1);
    auto handle = runtime.spawn_blocking([] { return std::string("done"); });
    const auto result = handle.join();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "done");
}

struct Thrown {
    const char* name;
    std::function<void()> task;
    const char* description;
};

class ShellRuntimeFailure : public ::testing::TestWithParam<Thrown> {};

// Covers both a std::exception, whose what() text is kept, and a thrown int, which has no text.
TEST_P(ShellRuntimeFailure, BlockingTaskThatThrowsIsDescribed) {
    Runtime runtime(1);
    auto handle = runtime.spawn_blocking(GetParam().task);
    const auto result = handle.join();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description, GetParam().description);
}

// The lambda turns each case's name into the test name suffix.
INSTANTIATE_TEST_SUITE_P(Shell, ShellRuntimeFailure,
                         ::testing::Values(Thrown{"standard", [] { throw std::runtime_error("disk on fire"); },
                                                  "the task failed: disk on fire"},
                                           Thrown{"other", [] { throw 42; },
                                                  "the task failed with an unknown exception"}),
                         [](const auto& instance) { return instance.param.name; });

TEST(ShellRuntime, ThenDeliversTheResultOnAWorkerWithoutBlocking) {
    Runtime runtime(2);
    std::promise<void> release;
    auto gate = release.get_future().share();
    // The shared_future is copied into the task, so it waits on the gate that the test opens
    // later.
    auto handle = runtime.spawn_blocking([gate] {
        gate.wait();
        return 5;
    });
    std::promise<std::pair<int, std::thread::id>> got;
    auto answer = got.get_future();
    handle.then([&](TaskResult<int> result) { got.set_value({result.value_or(-1), std::this_thread::get_id()}); });
    // Attached before the task ended: nothing may arrive until it does.
    EXPECT_EQ(answer.wait_for(50ms), std::future_status::timeout);
    release.set_value();
    const auto [value, thread] = within(std::move(answer));
    EXPECT_EQ(value, 5);
    EXPECT_NE(thread, std::this_thread::get_id());
}

TEST(ShellRuntime, ThenAfterTheTaskEndedStillDelivers) {
    Runtime runtime(1);
    // The result here is an error, so then must replay a stored failure and not only a value.
    auto handle = runtime.spawn_blocking([] { throw std::logic_error("late"); });
    // Let the task end first.
    std::this_thread::sleep_for(50ms);
    std::promise<std::string> got;
    auto answer = got.get_future();
    handle.then([&](TaskResult<void> result) { got.set_value(result ? "ok" : result.error().description); });
    EXPECT_EQ(within(std::move(answer)), "the task failed: late");
}

// Each task waits until all have started: only a pool that grows past its
// idle threads gets through.
TEST(ShellRuntime, BlockingTasksRunAtTheSameTime) {
    // A single thread could never meet the wait: each task would time out after 10 s and return
    // false. wait_for with a predicate returns the predicate, so true means all 8 started.
    Runtime runtime(1);
    constexpr int count = 8;
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    std::vector<BlockingHandle<bool>> handles;
    for (int i = 0; i < count; ++i) {
        handles.push_back(runtime.spawn_blocking([&] {
            std::unique_lock lock(mutex);
            ++started;
            changed.notify_all();
            return changed.wait_for(lock, 10s, [&] { return started == count; });
        }));
    }
    for (auto& handle : handles) EXPECT_EQ(handle.join(), true);
}

TEST(ShellRuntime, ShutdownDropsQueuedAndLaterTasks) {
    auto runtime = std::make_unique<Runtime>(1);
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::promise<void> busy;
    runtime->spawn([&busy, gate] {
        busy.set_value();
        gate.wait();
    });
    busy.get_future().wait();
    // Queued behind the busy worker; what it holds must be released unrun.
    auto held = std::make_shared<int>(0);
    std::atomic<bool> ran{false};
    // Queued behind the busy single worker; its copy of held must be destroyed without running.
    runtime->spawn([held, &ran] { ran = true; });
    // Opens the gate after 50 ms, so the busy task can finish while shutdown is under way.
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        release.set_value();
    });
    runtime->shutdown();
    releaser.join();
    // Spawned after shutdown, this task must also be dropped.
    runtime->spawn([held, &ran] { ran = true; });
    EXPECT_FALSE(ran);
    // A count of 1 shows that both lambdas' copies of held were released.
    EXPECT_EQ(held.use_count(), 1);
}

}  // namespace
}  // namespace veln::shell
