/*
 * Expands {name} placeholders from a list of variables and quotes text for messages. expand copies
 * literal text and each placeholder's value through one helper that keeps a running UTF-16 count,
 * so no failure returns text past the bound. quoted turns UTF-8 or wide text into code points and
 * escapes each one between double quotes.
 */
#include "config/expand.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "base/utf.hpp"

namespace veln {

std::expected<std::string, std::string> expand(std::string_view templ, std::span<const Variable> variables) {
    std::string out;
    std::size_t units = 0;
    // Checked before each append, so that the text never grows past the bound.
    const auto append = [&](std::string_view piece) {
        // A piece that would cross the bound is counted but not appended; the caller then returns
        // the error instead of partial text.
        units += utf16_length(piece);
        if (units > max_expansion) return false;
        out += piece;
        return true;
    };
    const auto too_long = [&] {
        return std::unexpected(quoted(templ) + " expands to more than " + std::to_string(max_expansion) +
                               " characters");
    };
    std::string_view rest = templ;
    for (;;) {
        const std::size_t open = rest.find('{');
        if (open == std::string_view::npos) {
            if (!append(rest)) return too_long();
            return out;
        }
        if (!append(rest.substr(0, open))) return too_long();
        // A '}' with no '{' before it is copied as literal text. The name runs to the first '}'
        // after the '{', so "{a{b}" looks up "a{b" and "{}" looks up an empty name.
        const std::size_t close = rest.find('}', open + 1);
        if (close == std::string_view::npos) return std::unexpected("unclosed { in " + quoted(templ));
        const std::string_view name = rest.substr(open + 1, close - open - 1);
        const auto found =
            std::find_if(variables.begin(), variables.end(), [name](const Variable& v) { return v.name == name; });
        if (found == variables.end())
            return std::unexpected("unknown placeholder {" + std::string(name) + "} in " + quoted(templ));
        if (!append(found->value)) return too_long();
        // E.g. "a{x}b" with x = "yz": "a" counts 1 unit, "yz" brings it to 3, then rest is "b",
        // which the no-brace branch appends for 4 before returning "ayzb".
        rest = rest.substr(close + 1);
    }
}

std::expected<std::string, std::string> expand(std::string_view templ, std::initializer_list<Variable> variables) {
    return expand(templ, std::span<const Variable>(variables.begin(), variables.size()));
}

namespace {

std::string quote_code_points(std::u32string_view cps) {
    std::string out = "\"";
    for (const char32_t cp : cps) append_escaped(out, cp);
    out += '"';
    return out;
}

}  // namespace

std::string quoted(std::string_view utf8) { return quote_code_points(code_points(utf8)); }

std::string quoted(std::wstring_view wide) { return quote_code_points(code_points(wide)); }

}  // namespace veln
