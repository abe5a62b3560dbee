#include "shell/runtime.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

namespace veln::shell {

TaskFailure describe_failure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return {std::string("the task failed: ") + error.what()};
    } catch (...) {
        return {"the task failed with an unknown exception"};
    }
}

namespace detail {

// Shared with its threads, so a thread that drops the last handle on the
// application (and so the runtime) still finds its queue.
struct Workers {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> queue;
    bool stopping = false;
    std::vector<std::thread> threads;

    static void loop(const std::shared_ptr<Workers>& self) {
        for (;;) {
            Task task;
            {
                std::unique_lock lock(self->mutex);
                self->wake.wait(lock, [&] { return self->stopping || !self->queue.empty(); });
                if (self->stopping) return;
                task = std::move(self->queue.front());
                self->queue.pop_front();
            }
            try {
                task();
            } catch (...) {
                // The task's own abnormal end; the worker lives on.
            }
        }
    }
};

void post(const std::shared_ptr<Workers>& workers, Task task) {
    std::unique_lock lock(workers->mutex);
    if (workers->stopping) {
        lock.unlock();
        return;  // task is destroyed here, outside the lock
    }
    workers->queue.push_back(std::move(task));
    lock.unlock();
    workers->wake.notify_one();
}

struct BlockingPool {
    static constexpr auto keep_alive = std::chrono::seconds(10);

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> jobs;
    std::size_t waiting = 0;

    static void loop(const std::shared_ptr<BlockingPool> self) {
        std::unique_lock lock(self->mutex);
        for (;;) {
            ++self->waiting;
            const bool got = self->wake.wait_for(lock, keep_alive, [&] { return !self->jobs.empty(); });
            --self->waiting;
            if (!got) return;
            Task job = std::move(self->jobs.front());
            self->jobs.pop_front();
            lock.unlock();
            try {
                job();
            } catch (...) {
                // Jobs catch their own failures; this only keeps the thread alive.
            }
            job = nullptr;
            lock.lock();
        }
    }
};

}  // namespace detail

Runtime::Runtime(unsigned workers)
    : workers_(std::make_shared<detail::Workers>()), blocking_(std::make_shared<detail::BlockingPool>()) {
    if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    for (unsigned i = 0; i < workers; ++i) workers_->threads.emplace_back([w = workers_] { detail::Workers::loop(w); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
    std::deque<Task> dropped;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(workers_->mutex);
        workers_->stopping = true;
        dropped.swap(workers_->queue);
        threads.swap(workers_->threads);
    }
    workers_->wake.notify_all();
    dropped.clear();
    for (auto& thread : threads) {
        // The last handle may be dropped on a worker itself; it cannot join itself.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
}

void Runtime::run_blocking(Task job) {
    std::unique_lock lock(blocking_->mutex);
    blocking_->jobs.push_back(std::move(job));
    // Every queued job needs a waiting thread of its own.
    if (blocking_->jobs.size() > blocking_->waiting)
        std::thread([pool = blocking_] { detail::BlockingPool::loop(pool); }).detach();
    lock.unlock();
    blocking_->wake.notify_one();
}

}  // namespace veln::shell
