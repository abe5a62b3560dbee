#include "config/expand.hpp"

#include <algorithm>
#include <charconv>

#include "base/unicode.hpp"
#include "base/utf.hpp"

namespace veln {

std::expected<std::string, std::string> expand(std::string_view templ, std::span<const Variable> variables) {
    std::string out;
    std::size_t units = 0;
    // Checked before each append, so that the text never grows past the bound.
    const auto append = [&](std::string_view piece) {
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
        const std::size_t close = rest.find('}', open + 1);
        if (close == std::string_view::npos) return std::unexpected("unclosed { in " + quoted(templ));
        const std::string_view name = rest.substr(open + 1, close - open - 1);
        const auto found =
            std::find_if(variables.begin(), variables.end(), [name](const Variable& v) { return v.name == name; });
        if (found == variables.end())
            return std::unexpected("unknown placeholder {" + std::string(name) + "} in " + quoted(templ));
        if (!append(found->value)) return too_long();
        rest = rest.substr(close + 1);
    }
}

std::expected<std::string, std::string> expand(std::string_view templ, std::initializer_list<Variable> variables) {
    return expand(templ, std::span<const Variable>(variables.begin(), variables.size()));
}

namespace {

void append_quoted(std::string& out, char32_t cp) {
    switch (cp) {
        case U'\\': out += "\\\\"; return;
        case U'"': out += "\\\""; return;
        case U'\t': out += "\\t"; return;
        case U'\r': out += "\\r"; return;
        case U'\n': out += "\\n"; return;
        case U'\0': out += "\\0"; return;
        default: break;
    }
    if (cp > 0x10FFFF || shown_as_escape(cp)) {
        char hex[8];
        const auto end = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(cp), 16).ptr;
        out += "\\u{";
        out.append(hex, end);
        out += '}';
    } else {
        append_utf8(out, cp);
    }
}

std::string quote_code_points(std::u32string_view cps) {
    std::string out = "\"";
    for (const char32_t cp : cps) append_quoted(out, cp);
    out += '"';
    return out;
}

}  // namespace

std::string quoted(std::string_view utf8) { return quote_code_points(code_points(utf8)); }

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<std::uint8_t>(text[i + 1]) : 0;
        if (b < 0x20 || b == 0x7F) {
            append_quoted(out, b);
        } else if (b == 0xC2 && next >= 0x80 && next <= 0x9F) {  // U+0080 to U+009F
            append_quoted(out, next);
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string quoted(std::wstring_view wide) { return quote_code_points(code_points(wide)); }

}  // namespace veln
