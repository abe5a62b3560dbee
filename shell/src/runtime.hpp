// The async runtime: worker threads for command tasks and a blocking pool
// for long runs. Every thread the stub uses belongs to it.
#pragma once

#include <condition_variable>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace veln::shell {

using Task = std::move_only_function<void()>;

// How a task that failed abnormally (it threw) is described.
struct TaskFailure {
    std::string description;
};

TaskFailure describe_failure(std::exception_ptr failure);

// A task's value, or the description of its abnormal end.
template <class R>
using TaskResult = std::expected<R, TaskFailure>;

namespace detail {

struct Workers;
struct BlockingPool;

// Hands a task to the worker threads; dropped when they have shut down.
void post(const std::shared_ptr<Workers>& workers, Task task);

template <class R>
struct BlockingState {
    explicit BlockingState(std::shared_ptr<Workers> w) : workers(std::move(w)) {}

    void finish(TaskResult<R> value) {
        std::unique_lock lock(mutex);
        if (continuation) {
            auto next = std::move(continuation);
            lock.unlock();
            post(workers, [next = std::move(next), value = std::move(value)]() mutable { next(std::move(value)); });
            return;
        }
        result = std::move(value);
        lock.unlock();
        done.notify_all();
    }

    std::shared_ptr<Workers> workers;
    std::mutex mutex;
    std::condition_variable done;
    std::optional<TaskResult<R>> result;
    std::move_only_function<void(TaskResult<R>)> continuation;
};

template <class R, class F>
TaskResult<R> run_catching(F& f) {
    try {
        if constexpr (std::is_void_v<R>) {
            f();
            return {};
        } else {
            return f();
        }
    } catch (...) {
        return std::unexpected(describe_failure(std::current_exception()));
    }
}

}  // namespace detail

// The outcome of one blocking task, taken once: either join() waits for it
// on the calling thread, or then() has it delivered to a worker thread
// without blocking anyone (how a command task awaits a run).
template <class R>
class BlockingHandle {
public:
    explicit BlockingHandle(std::shared_ptr<detail::BlockingState<R>> state) : state_(std::move(state)) {}

    TaskResult<R> join() {
        std::unique_lock lock(state_->mutex);
        state_->done.wait(lock, [&] { return state_->result.has_value(); });
        return std::move(*std::exchange(state_->result, std::nullopt));
    }

    void then(std::move_only_function<void(TaskResult<R>)> next) {
        std::unique_lock lock(state_->mutex);
        if (!state_->result) {
            state_->continuation = std::move(next);
            return;
        }
        auto value = std::move(*std::exchange(state_->result, std::nullopt));
        lock.unlock();
        detail::post(state_->workers,
                     [next = std::move(next), value = std::move(value)]() mutable { next(std::move(value)); });
    }

private:
    std::shared_ptr<detail::BlockingState<R>> state_;
};

class Runtime {
public:
    // Starts `workers` worker threads (0: a count from the machine, 2 to 4).
    explicit Runtime(unsigned workers = 0);
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    // Runs the task on a worker thread. A task that throws ends there; what it
    // held (a resolver, say) is released.
    void spawn(Task task) { detail::post(workers_, std::move(task)); }

    // Runs f on a thread of the blocking pool (reused while idle, a new one
    // when all are busy).
    template <class F>
    auto spawn_blocking(F f) -> BlockingHandle<std::invoke_result_t<F&>> {
        using R = std::invoke_result_t<F&>;
        auto state = std::make_shared<detail::BlockingState<R>>(workers_);
        run_blocking([f = std::move(f), state]() mutable { state->finish(detail::run_catching<R>(f)); });
        return BlockingHandle<R>(std::move(state));
    }

    // Drops queued worker tasks and waits for the running ones; later spawns
    // are dropped. Blocking tasks run on: the process ends them.
    void shutdown();

private:
    void run_blocking(Task job);

    std::shared_ptr<detail::Workers> workers_;
    std::shared_ptr<detail::BlockingPool> blocking_;
};

}  // namespace veln::shell
