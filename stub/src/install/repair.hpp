// Mending what a run of the product that ended in the middle left beside
// and in the install folder, before another run looks at it.
#pragma once

#include <string_view>

#include "base/io_error.hpp"
#include "base/path.hpp"

namespace veln {

// Under the product's run lock: an update whose finishing steps had not all
// succeeded is discarded and the previous install comes back from the old
// folder; a previous install left aside beside no install comes back; an
// old folder beside a finished install goes; the work folders of ended runs
// go. An error only when a previous install that was owed back could not
// come back: nothing may then change the folders.
IoResult<void> repair_interrupted_runs(const Path& target, std::string_view product);

}  // namespace veln
