/*
 * Sets, clears and tests process environment variables portably; on Windows presence is also
 * checked in the process environment block, not only in the C runtime's copy.
 */
#include "shell/test_support.hpp"

#include <cstdlib>

#include "shell/host_env.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace veln::shell::test {

void set_variable(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

void clear_variable(const char* name) { (void)take_variable(name); }

bool in_environment(const char* name) {
#ifdef _WIN32
    if (GetEnvironmentVariableA(name, nullptr, 0) != 0) return true;
#endif
    return std::getenv(name) != nullptr;
}

}  // namespace veln::shell::test
