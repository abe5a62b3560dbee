// For the start-up tests: running a program to its end, and the webview
// runtime's registration in the test prefix.
#pragma once

#include <windows.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "base/utf.hpp"

namespace veln::test {

// Starts the program with the arguments and gives its exit code; none when
// it could not start or still runs after a minute.
inline std::optional<std::uint32_t> run_program(const std::filesystem::path& program,
                                                const std::vector<std::string>& args) {
    ProcessSpec spec;
    spec.program = program;
    spec.args = args;
    const auto child = start_process(spec);
    if (!child || WaitForSingleObject(child->process.get(), 60000) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(child->process.get(), &code)) return std::nullopt;
    return code;
}

// The runtime's registration: cleared while a test runs, set where the test
// says, and put back as it was afterwards.
class RuntimeRegistration {
public:
    RuntimeRegistration() {
        for (std::size_t i = 0; i < places.size(); ++i) saved_[i] = read(i);
        clear();
    }
    RuntimeRegistration(const RuntimeRegistration&) = delete;
    RuntimeRegistration& operator=(const RuntimeRegistration&) = delete;
    ~RuntimeRegistration() {
        clear();
        for (std::size_t i = 0; i < places.size(); ++i)
            if (saved_[i]) set(i, utf8_lossy(*saved_[i]));
    }

    // 0: HKLM\SOFTWARE\WOW6432Node, 1: HKLM\SOFTWARE, 2: HKCU\Software.
    void set(std::size_t place, const std::string& version) const {
        const std::wstring text = widen(version);
        RegSetKeyValueW(places[place].root, places[place].key, L"pv", REG_SZ, text.c_str(),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    void clear() const {
        for (const auto& place : places) RegDeleteKeyValueW(place.root, place.key, L"pv");
    }

private:
    struct Place {
        HKEY root;
        const wchar_t* key;
    };
    inline static const std::array<Place, 3> places{{
        {HKEY_LOCAL_MACHINE,
         L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"},
        {HKEY_CURRENT_USER, L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"},
    }};

    static std::optional<std::wstring> read(std::size_t i) {
        DWORD size = 0;
        if (RegGetValueW(places[i].root, places[i].key, L"pv", RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS)
            return std::nullopt;
        std::wstring value(size / sizeof(wchar_t), L'\0');
        if (RegGetValueW(places[i].root, places[i].key, L"pv", RRF_RT_REG_SZ, nullptr, value.data(), &size) !=
            ERROR_SUCCESS)
            return std::nullopt;
        value.resize(wcslen(value.c_str()));
        return value;
    }

    std::array<std::optional<std::wstring>, 3> saved_;
};

}  // namespace veln::test
