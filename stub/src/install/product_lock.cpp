#include "install/product_lock.hpp"

#include <windows.h>
#include <sddl.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "base/unicode.hpp"
#include "base/utf.hpp"

namespace veln {

namespace {

// FNV-1a over the name: a product name can be longer than a mutex name may be.
std::wstring key_of(std::string_view product) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : to_lower(product)) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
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

IoResult<UniqueHandle> open_mutex(const Config& config) {
    const auto name = product_lock_name(config);
    if (!name) return std::unexpected(name.error());
    UniqueHandle mutex(CreateMutexW(nullptr, FALSE, name->c_str()));
    if (!mutex) return std::unexpected(IoError::last_os());
    return mutex;
}

}  // namespace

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

IoResult<ProductLock> ProductLock::wait(const Config& config) {
    auto mutex = open_mutex(config);
    if (!mutex) return std::unexpected(mutex.error());
    // Abandoned by a run that ended without letting go: its remains are
    // mended under the lock.
    const DWORD waited = WaitForSingleObject(mutex->get(), INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return std::unexpected(IoError::last_os());
    return ProductLock(std::move(*mutex));
}

IoResult<std::optional<ProductLock>> ProductLock::try_take(const Config& config) {
    auto mutex = open_mutex(config);
    if (!mutex) return std::unexpected(mutex.error());
    switch (WaitForSingleObject(mutex->get(), 0)) {
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED: return ProductLock(std::move(*mutex));
        case WAIT_TIMEOUT: return std::nullopt;
        default: return std::unexpected(IoError::last_os());
    }
}

ProductLock::~ProductLock() {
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
