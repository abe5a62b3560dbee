// One install or uninstall run of a product at a time, across processes: a
// named mutex from the product's name, machine-wide for a per-machine
// product and the user's own for a per-user one. Two copies of Setup may
// show their windows at once; only their runs are kept apart.
//
// A run that holds the lock also says so under a name of its own beside
// the mutex, which carries its process id, for as long as it holds it: a
// run started by it (a hook that runs Setup of the product) finds it among
// its own parents and ends at once instead of waiting for a run that waits
// for it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/handles.hpp"
#include "base/io_error.hpp"
#include "config/config.hpp"

namespace veln {

class ProductLock {
public:
    // Waits for as long as another run of the product holds it, calling
    // `on_wait` first when it has to wait. None when the run that holds it
    // started this process, directly or through others.
    static IoResult<std::optional<ProductLock>> wait(const Config& config,
                                                     const std::function<void()>& on_wait = nullptr);
    // None while another run of the product holds it.
    static IoResult<std::optional<ProductLock>> try_take(const Config& config);

    ProductLock(ProductLock&&) noexcept = default;
    ProductLock& operator=(ProductLock&&) noexcept = default;
    // Released by the thread that took it; a process that ends holding it
    // leaves it abandoned, which the next run takes as free.
    ~ProductLock();

private:
    ProductLock(UniqueHandle mutex, const std::wstring& name) noexcept;
    UniqueHandle mutex_;
    UniqueHandle holder_;
};

// The mutex's name: "Global\veln-setup-machine-{key}" or
// "Global\veln-setup-user-{SID}-{key}", the key standing for the product's
// name as Windows compares the names of files and registry keys, as the
// install folder and the uninstall entry do.
IoResult<std::wstring> product_lock_name(const Config& config);

// What a run that finds another one of the product at work ends with.
std::string busy_message(const Config& config);
// What a run ends with when the lock cannot be had at all.
std::string lock_failure(const Config& config, const IoError& error);

}  // namespace veln
