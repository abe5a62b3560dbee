// Waiting for an answer of the in-process page without hanging a test.
#pragma once

#include <chrono>
#include <future>
#include <stdexcept>

namespace veln::shell::test {

template <class T>
T within(std::future<T>&& future, std::chrono::seconds limit = std::chrono::seconds(10)) {
    if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("no answer in time");
    return future.get();
}

}  // namespace veln::shell::test
