/*
 * Windows helpers for tests that run programs. bin_folder finds the running test executable's
 * folder, start_unstoppable launches a program under a security descriptor that grants only the
 * rights named below, and wait_until polls a condition. The child's process and thread handles go
 * into a ChildProcess that holds them.
 */
#include "testing/processes.hpp"

#include <windows.h>
#include <sddl.h>

#include <stdexcept>
#include <thread>

#include "base/utf.hpp"

namespace veln::test {

std::filesystem::path bin_folder() {
    auto self = executable_path();
    // Without their own path the tests cannot find their helper programs, so this throws.
    if (!self) throw std::runtime_error("no own path: " + self.error().display());
    return self->parent_path().native();
}

std::filesystem::path probe_exe() { return bin_folder() / "probe.exe"; }

ChildProcess start_unstoppable(const std::filesystem::path& program, const std::vector<std::string>& args) {
    // Synchronize and query limited information, for everyone.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x101000;;;WD)", SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        throw std::runtime_error("no security descriptor");
    // bInheritHandle is FALSE, so the process handle is not inherited by other children.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    std::wstring line = command_line(program, args);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const BOOL made = CreateProcessW(nullptr, line.data(), &attributes, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                     nullptr, &startup, &info);
    // Freed once CreateProcessW has used it, before the failure check, so both outcomes release
    // it.
    LocalFree(descriptor);
    if (!made) throw std::runtime_error("cannot start " + path_text(program));
    ChildProcess child;
    child.process.reset(info.hProcess);
    child.thread.reset(info.hThread);
    return child;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // Checks once more at the limit, so a condition that turned true during the last sleep
        // still counts.
        if (std::chrono::steady_clock::now() >= end) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace veln::test
