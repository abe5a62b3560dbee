/*
 * Supporting code for the stub's tests. It finds the folder of the running tests and the probe
 * program beside them. It gives each test a temporary folder of its own, with whole-file binary
 * reads and writes and snapshots of a folder as a map from relative path to bytes. It can start a
 * child that other processes cannot end, and it polls a condition until a deadline.
 * `write_installer` builds an installer in two steps: it writes a ZIP of the members to a side
 * file, then joins the image, that archive and the payload trailer into the target file.
 */
#include "support.hpp"

#include <windows.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "archive/payload.hpp"
#include "archive/zip_writer.hpp"
#include "base/file.hpp"
#include "base/process.hpp"
#include "base/remove_tree.hpp"
#include "base/system_folders.hpp"
#include "base/utf.hpp"
#include "install/processes.hpp"
#include "main/exits.hpp"

namespace veln::test {

std::filesystem::path bin_folder() {
    auto self = executable_path();
    // Without its own path no child program can be located, so the helper throws instead of giving
    // back an empty path.
    if (!self) throw std::runtime_error("no own path: " + self.error().display());
    return self->parent_path().native();
}

std::filesystem::path probe_exe() { return bin_folder() / "probe.exe"; }

namespace {

std::filesystem::path temp_root() {
    auto temp = temp_folder();
    if (!temp) throw std::runtime_error("no temporary folder: " + temp.error().display());
    return temp->native();
}

}  // namespace

TempFolder::TempFolder() {
    static std::atomic<unsigned> counter{0};
    // The process id keeps test processes that run at the same time apart, and the atomic counter
    // keeps folders apart within one process, for example "veln-test-1234-1" and then
    // "veln-test-1234-2".
    path_ = temp_root() / ("veln-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter));
    // This clears anything left at that name by an earlier process that had the same id, so the
    // folder starts empty.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

// Programs are closed before the tree is removed, because a running program's file cannot be
// deleted. Both results are dropped because a destructor cannot report them.
TempFolder::~TempFolder() {
    (void)close_programs(path_);
    (void)remove_tree(path_);
}

std::filesystem::path TempFolder::operator/(std::string_view rel) const { return path_ / path_from_utf8(rel).native(); }

std::string read_file(const std::filesystem::path& path) {
    // Binary mode stops newline translation, so the bytes come back exactly as they are on disk.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::map<std::string, std::string> folder_tree(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code error;
    // The error_code overloads mean a missing or unreadable folder gives the entries found so far,
    // or an empty map, instead of throwing.
    std::filesystem::recursive_directory_iterator it(folder, error);
    for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // Only regular files are recorded, so empty folders leave no key. Keys use "/" as the
        // separator, for example "sub/deep.txt".
        if (it->is_regular_file())
            files[it->path().lexically_relative(folder).generic_string()] = read_file(it->path());
    }
    return files;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    // Parent folders are created first, so callers can write nested paths such as "a/b/c.txt" in
    // one call.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

ChildProcess start_unstoppable(const std::filesystem::path& program, const std::vector<std::string>& args) {
    // Synchronize and query limited information, for everyone.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The descriptor built from this string becomes the new process object's security. The creator
    // still acts through the handle that CreateProcessW gives back.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x101000;;;WD)", SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        throw std::runtime_error("no security descriptor");
    // With FALSE the returned process handle is not inheritable.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    std::wstring line = command_line(program, args);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const BOOL made = CreateProcessW(nullptr, line.data(), &attributes, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                     nullptr, &startup, &info);
    // The descriptor is freed before the failure check, so it is released on both paths.
    LocalFree(descriptor);
    if (!made) throw std::runtime_error("cannot start " + path_text(program));
    ChildProcess child;
    // The ChildProcess takes ownership of both handles.
    child.process.reset(info.hProcess);
    child.thread.reset(info.hThread);
    return child;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // After the deadline the condition is asked once more, so a change that happened during
        // the last 20 ms sleep still counts as success.
        if (std::chrono::steady_clock::now() >= end) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void write_installer(const std::filesystem::path& path, const std::vector<Member>& members,
                     const std::filesystem::path& image_file) {
    // The archive goes to a side file beside the target with ".zip" appended, for example
    // "setup.exe.zip".
    const auto zip_path = std::filesystem::path(path.native() + L".zip");
    {
        // The inner scope closes the writer and the file before the archive is read back.
        auto out = File::create(zip_path);
        // In a void function a failed ASSERT_TRUE returns early, so a failed create stops the
        // build.
        ASSERT_TRUE(out);
        zip::Writer zip(*out, 0);
        for (const auto& m : members) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(m.bytes.data());
            // An empty `file` path means the member's inline bytes are used; otherwise the file's
            // contents are added.
            ASSERT_TRUE(m.file.empty() ? zip.add_bytes(m.name, std::span(bytes, m.bytes.size()))
                                       : zip.add_file(m.name, m.file));
        }
        ASSERT_TRUE(zip.finish());
        ASSERT_TRUE(out->close());
    }
    const std::string image = image_file.empty() ? "MZ" + std::string(510, 'S') : read_file(image_file);
    std::string installer = image + read_file(zip_path);
    // The trailer is given the image size, which is where the archive starts in the joined file.
    const auto trailer = payload_trailer(image.size());
    installer.append(trailer.begin(), trailer.end());
    write_file(path, installer);
    std::filesystem::remove(zip_path);
}

}  // namespace veln::test
