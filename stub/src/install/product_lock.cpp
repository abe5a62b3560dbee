#include "install/product_lock.hpp"

#include <windows.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/unicode.hpp"
#include "base/utf.hpp"

namespace veln {

namespace {

// FNV-1a over the name as Windows folds it: a product name can be longer
// than a mutex name may be. Its ASCII letters go to lower case, which keeps
// the fold one to one, so that a plain ASCII name keeps the mutex that
// Setups of the product built before take.
std::wstring key_of(std::string_view product) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : windows_name_key(product))
        hash = (hash ^ static_cast<unsigned char>(ascii_lower(c))) * 0x100000001b3ull;
    std::wstring text(16, L'0');
    for (std::size_t i = 16; i-- > 0; hash >>= 4) text[i] = L"0123456789abcdef"[hash & 15];
    return text;
}

IoResult<std::wstring> user_sid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return std::unexpected(IoError::last_os());
    const UniqueHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> buffer(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return std::unexpected(IoError::last_os());
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return std::unexpected(IoError::last_os());
    const std::unique_ptr<wchar_t, decltype(&LocalFree)> owned(text, &LocalFree);
    return std::wstring(text);
}

std::wstring holder_name(const std::wstring& lock_name, DWORD pid) {
    return lock_name + L"-holder-" + std::to_wstring(pid);
}

std::optional<FILETIME> created(DWORD pid) {
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    FILETIME creation{};
    FILETIME unused[3];
    if (!process || !GetProcessTimes(process.get(), &creation, &unused[0], &unused[1], &unused[2])) return std::nullopt;
    return creation;
}

// The ids of the processes that started this one, its parent first, as far
// as each was created before the one it started: an id that a later process
// took over ends the line.
std::vector<DWORD> ancestor_ids() {
    const UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return {};
    std::unordered_map<DWORD, DWORD> parent_of;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
        parent_of[entry.th32ProcessID] = entry.th32ParentProcessID;

    std::vector<DWORD> line;
    DWORD child = GetCurrentProcessId();
    auto child_created = created(child);
    while (child_created && line.size() < parent_of.size()) {
        const auto parent = parent_of.find(child);
        if (parent == parent_of.end() || parent->second == 0) break;
        const auto parent_created = created(parent->second);
        if (!parent_created || CompareFileTime(&*parent_created, &*child_created) > 0) break;
        line.push_back(parent->second);
        child = parent->second;
        child_created = parent_created;
    }
    return line;
}

bool held_by_ancestor(const std::wstring& lock_name) {
    for (const DWORD pid : ancestor_ids()) {
        if (UniqueHandle(OpenEventW(SYNCHRONIZE, FALSE, holder_name(lock_name, pid).c_str()))) return true;
    }
    return false;
}

}  // namespace

ProductLock::ProductLock(UniqueHandle mutex, const std::wstring& name) noexcept
    : mutex_(std::move(mutex)),
      // Its failure costs a run that this one starts no more than a wait.
      holder_(CreateEventW(nullptr, TRUE, FALSE, holder_name(name, GetCurrentProcessId()).c_str())) {}

IoResult<std::wstring> product_lock_name(const Config& config) {
    std::wstring name = L"Global\\veln-setup-";
    if (config.scope == Scope::Machine) {
        name += L"machine-";
    } else {
        const auto sid = user_sid();
        if (!sid) return std::unexpected(sid.error());
        name += L"user-" + *sid + L"-";
    }
    return name + key_of(config.product);
}

IoResult<std::optional<ProductLock>> ProductLock::wait(const Config& config, const std::function<void()>& on_wait) {
    const auto name = product_lock_name(config);
    if (!name) return std::unexpected(name.error());
    UniqueHandle mutex(CreateMutexW(nullptr, FALSE, name->c_str()));
    if (!mutex) return std::unexpected(IoError::last_os());
    DWORD waited = WaitForSingleObject(mutex.get(), 0);
    if (waited == WAIT_TIMEOUT) {
        // That run waits for this one: neither would ever end.
        if (held_by_ancestor(*name)) return std::nullopt;
        if (on_wait) on_wait();
        waited = WaitForSingleObject(mutex.get(), INFINITE);
    }
    // Abandoned by a run that ended without letting go: its remains are
    // mended under the lock.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return std::unexpected(IoError::last_os());
    return ProductLock(std::move(mutex), *name);
}

IoResult<std::optional<ProductLock>> ProductLock::try_take(const Config& config) {
    const auto name = product_lock_name(config);
    if (!name) return std::unexpected(name.error());
    UniqueHandle mutex(CreateMutexW(nullptr, FALSE, name->c_str()));
    if (!mutex) return std::unexpected(IoError::last_os());
    switch (WaitForSingleObject(mutex.get(), 0)) {
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED: return ProductLock(std::move(mutex), *name);
        case WAIT_TIMEOUT: return std::nullopt;
        default: return std::unexpected(IoError::last_os());
    }
}

ProductLock::~ProductLock() {
    // No longer the holder before another run can take it.
    holder_.reset();
    if (mutex_) ReleaseMutex(mutex_.get());
}

std::string busy_message(const Config& config) {
    return "Another Setup of " + config.product + " is running. Wait for it to finish, then try again.";
}

std::string lock_failure(const Config& config, const IoError& error) {
    return "Setup could not make sure that no other Setup of " + config.product + " is running (" + error.display() +
           "). Close every Setup of " + config.product + ", then try again.";
}

}  // namespace veln
