// Waiting for an answer of the in-process page without hanging a test, and
// the process environment the webview host would set.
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

void set_variable(const char* name, const char* value);
// Removes the variable from the C runtime's copy and (on Windows) the process's.
void clear_variable(const char* name);
bool in_environment(const char* name);

}  // namespace veln::shell::test
