// Owners for Win32 handles and work folders, so that no business code closes
// or removes one by hand.
#pragma once

#include <windows.h>

#include <utility>

#include "base/path.hpp"
#include "base/remove_tree.hpp"

namespace veln {

// Owns one handle; Traits gives the handle type, its invalid value and how
// it is closed.
template <class Traits>
class unique_resource {
public:
    using handle_type = typename Traits::handle_type;

    unique_resource() noexcept = default;
    explicit unique_resource(handle_type handle) noexcept : handle_(handle) {}
    unique_resource(unique_resource&& other) noexcept : handle_(other.release()) {}
    unique_resource& operator=(unique_resource&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    unique_resource(const unique_resource&) = delete;
    unique_resource& operator=(const unique_resource&) = delete;
    ~unique_resource() { reset(); }

    handle_type get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != Traits::invalid(); }

    handle_type release() noexcept { return std::exchange(handle_, Traits::invalid()); }
    void reset(handle_type handle = Traits::invalid()) noexcept {
        const handle_type old = std::exchange(handle_, handle);
        if (old != Traits::invalid()) Traits::close(old);
    }

private:
    handle_type handle_ = Traits::invalid();
};

// Processes, threads, pipes, events: NULL when absent.
struct NullHandleTraits {
    using handle_type = HANDLE;
    static HANDLE invalid() noexcept { return nullptr; }
    static void close(HANDLE handle) noexcept { CloseHandle(handle); }
};

// Files and snapshots: INVALID_HANDLE_VALUE when absent.
struct FileHandleTraits {
    using handle_type = HANDLE;
    static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(HANDLE handle) noexcept { CloseHandle(handle); }
};

// Folder listings of FindFirstFileExW.
struct FindHandleTraits {
    using handle_type = HANDLE;
    static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(HANDLE handle) noexcept { FindClose(handle); }
};

struct KeyTraits {
    using handle_type = HKEY;
    static HKEY invalid() noexcept { return nullptr; }
    static void close(HKEY key) noexcept { RegCloseKey(key); }
};

using UniqueHandle = unique_resource<NullHandleTraits>;
using UniqueFile = unique_resource<FileHandleTraits>;
using UniqueFind = unique_resource<FindHandleTraits>;
using UniqueKey = unique_resource<KeyTraits>;

// A work folder that is removed with everything inside, links as links, when
// the scope ends; released once it has become what must stay.
class FolderGuard {
public:
    explicit FolderGuard(Path folder) noexcept : folder_(std::move(folder)) {}
    FolderGuard(const FolderGuard&) = delete;
    FolderGuard& operator=(const FolderGuard&) = delete;
    ~FolderGuard() {
        if (!folder_.empty()) (void)remove_tree(folder_);
    }

    void release() noexcept { folder_.clear(); }

private:
    Path folder_;
};

}  // namespace veln
