// What the marks of a run that has begun to change an install folder say:
// whose remains the folder holds and, in an install's, the uninstall entry
// as it was before the install, so that whatever undoes the install puts
// the entry back with the files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/io_error.hpp"
#include "base/path.hpp"
#include "registration/registry.hpp"

namespace veln {

// The text of the marks: the product on the first line; an install's mark
// then holds the entry, each value with its type, name and bytes in hex.
std::string uninstall_mark_text(std::string_view product);
IoResult<std::string> install_mark_text(std::string_view product, const KeyValues& entry);

// The install's mark, written into the staging folder with the payload, and
// the uninstall's, written before it deletes the first file.
IoResult<void> write_install_mark(const Path& folder, std::string_view product, const KeyValues& entry);
IoResult<void> write_uninstall_mark(const Path& folder, std::string_view product);

// Whether the folder holds the mark and the mark names the product, as
// Windows compares the names of files.
bool holds_own_mark(const Path& folder, std::wstring_view mark, std::string_view product);

// Whether the folder holds a mark of the product's own of either kind: a
// run of the product left it unfinished.
bool holds_own_run_mark(const Path& folder, std::string_view product);

// The entry that the product's install mark in the folder kept; none when
// the mark names another product or is not whole. An error when it cannot
// be read.
IoResult<std::optional<KeyValues>> kept_entry(const Path& folder, std::string_view product);

// The same from the mark's text.
std::optional<KeyValues> parse_kept_entry(std::string_view text, std::string_view product);

}  // namespace veln
