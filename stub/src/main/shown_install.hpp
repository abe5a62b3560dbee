// What a window run's page was shown as installed, against what is installed
// once its run holds the product's lock: another Setup of the product may
// have installed, updated or removed it while the window stood open, and a
// run acts only on the install its page offered to replace or remove.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "install/install_target.hpp"

namespace veln {

// Nothing while what is installed now is what the page was shown: the same
// folder (as Windows compares names) and the same version, or none then and
// now. Otherwise the message the run ends with before it changes anything.
// `now` is none when no install is registered.
std::optional<std::string> changed_since_shown(std::string_view product, const InstallTarget& shown,
                                               const std::optional<InstallTarget>& now);

}  // namespace veln
