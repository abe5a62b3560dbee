// One folder's entries as Windows lists them, read completely before the
// caller changes anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/io_error.hpp"

namespace veln {

struct FolderEntry {
    std::wstring path;
    std::uint32_t attributes = 0;
    std::uint32_t tag = 0;  // the reparse tag, for a reparse point
    std::uint64_t size = 0;
};

// The entries in the order Windows returns them, without "." and "..".
IoResult<std::vector<FolderEntry>> list_folder(const std::wstring& folder);

}  // namespace veln
