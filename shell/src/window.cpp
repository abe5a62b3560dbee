/*
 * Forms the origin by plain concatenation, the scheme name taken unchanged.
 */
#include "shell/window.hpp"

namespace veln::shell {

std::string scheme_origin(std::string_view scheme) { return "http://" + std::string(scheme) + ".localhost"; }

}  // namespace veln::shell
