// A recording stand-in at the place of a system program (Wine's own
// PowerShell and netsh do nothing): the program the engine starts there logs
// its command line and ends with the codes the test chose. The original is
// put back when the stand-in goes.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/process.hpp"
#include "base/utf.hpp"
#include "testing/files.hpp"
#include "testing/processes.hpp"

namespace veln::test {

class StandIn {
public:
    // `name` is the program's path below the system folder.
    explicit StandIn(std::wstring_view name) {
        auto program = system_program(name);
        if (!program) throw std::runtime_error("no system folder: " + program.error().display());
        path_ = program->native();
        saved_ = with_suffix(L".veln-original");
        // A saved original from an interrupted run is already the real one.
        if (!std::filesystem::exists(saved_) && std::filesystem::exists(path_)) std::filesystem::rename(path_, saved_);
        clear();
        std::filesystem::copy_file(bin_folder() / "recorder.exe", path_,
                                   std::filesystem::copy_options::overwrite_existing);
        // Wine prefers its built-in programs to a file of the same name in the
        // system folder unless its registry says otherwise; the environment
        // variable would be read too late for a program started from here.
        old_override_ = override_value();
        set_override(L"native");
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;
    ~StandIn() {
        if (old_override_) {
            set_override(*old_override_);
        } else {
            RegDeleteKeyValueW(HKEY_CURRENT_USER, overrides_key, path_.filename().c_str());
        }
        clear();
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        if (std::filesystem::exists(saved_, ignored)) std::filesystem::rename(saved_, path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }

    // The exit codes of the next calls, the last one repeated.
    void exit_codes(std::string_view codes) const { write_file(with_suffix(L".codes"), codes); }

    // The command lines of the calls so far.
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        const std::string log = read_file(with_suffix(L".log"));
        for (std::size_t at = 0; at < log.size();) {
            const std::size_t end = log.find('\n', at);
            lines.push_back(log.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    }
    void clear_calls() const { std::filesystem::remove(with_suffix(L".log")); }

    // Takes the program away, so that starting it fails.
    void remove_program() const { std::filesystem::remove(path_); }

    // The arguments of a command line as the started program reads them.
    static std::vector<std::string> arguments(const std::string& line) {
        int count = 0;
        wchar_t** argv = CommandLineToArgvW(widen(line).c_str(), &count);
        std::vector<std::string> args;
        for (int i = 1; i < count; ++i) args.push_back(utf8_lossy(argv[i]));
        LocalFree(argv);
        return args;
    }

private:
    std::filesystem::path with_suffix(std::wstring_view suffix) const {
        return std::filesystem::path(path_.native() + std::wstring(suffix));
    }
    void clear() const {
        std::error_code ignored;
        std::filesystem::remove(with_suffix(L".log"), ignored);
        std::filesystem::remove(with_suffix(L".codes"), ignored);
    }
    static constexpr const wchar_t* overrides_key = L"Software\\Wine\\DllOverrides";
    std::optional<std::wstring> override_value() const {
        DWORD size = 0;
        const std::wstring name = path_.filename().native();
        if (RegGetValueW(HKEY_CURRENT_USER, overrides_key, name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
            ERROR_SUCCESS)
            return std::nullopt;
        std::wstring value(size / sizeof(wchar_t), L'\0');
        if (RegGetValueW(HKEY_CURRENT_USER, overrides_key, name.c_str(), RRF_RT_REG_SZ, nullptr, value.data(), &size) !=
            ERROR_SUCCESS)
            return std::nullopt;
        value.resize(size / sizeof(wchar_t));
        while (!value.empty() && value.back() == L'\0') value.pop_back();
        return value;
    }
    void set_override(const std::wstring& value) const {
        RegSetKeyValueW(HKEY_CURRENT_USER, overrides_key, path_.filename().c_str(), REG_SZ, value.c_str(),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }

    std::filesystem::path path_;
    std::filesystem::path saved_;
    std::optional<std::wstring> old_override_;
};

}  // namespace veln::test
