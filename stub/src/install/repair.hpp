// Mending what a run of the product that ended in the middle left beside
// and in the install folder, before another run looks at it.
#pragma once

#include <optional>

#include "base/io_error.hpp"
#include "base/path.hpp"
#include "config/config.hpp"
#include "registration/registry.hpp"

namespace veln {

// Under the product's run lock: an update whose finishing steps had not all
// succeeded is undone, its uninstall entry first, and the previous install
// comes back from the old folder; an unfinished first install stays, its
// entry gone; a previous install left aside beside no install comes back;
// an old folder beside a finished install goes; the work folders of ended
// runs go. An error only when what was owed back could not come back:
// nothing may then change the folders.
IoResult<void> repair_interrupted_runs(const Path& target, const Config& config);

// Undoes an install whose finishing steps have not all succeeded: the
// uninstall entry as it was before the install (none: unknown, left as it
// is), then the install folder, whose old folder comes back. A run ended
// in between leaves the install's mark in place for the repair. An error
// when the entry or the folders could not be put back; the entry's failure
// leaves the folders as they were.
IoResult<void> undo_install(const Config& config, const Path& target, const std::optional<Path>& old,
                            const std::optional<KeyValues>& entry);

}  // namespace veln
