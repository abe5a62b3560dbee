/*
 * Decodes UTF-8 or wide text into code points, looks them up in the sorted tables of
 * unicode_tables, and encodes the result back to UTF-8 through append_utf8. Property tests
 * binary-search ranges. Lower-casing applies the final-sigma rule first, then a linear scan of the
 * special mappings that may yield several code points, then a binary search of the one-to-one
 * mappings. Every UTF-8 entry point decodes through widen, so malformed input comes out as U+FFFD
 * even where nothing else changes. The escaping functions build the quoted form of messages, one
 * code point or one byte at a time.
 */
#include "base/unicode.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <span>

#include "base/unicode_tables.hpp"
#include "base/utf.hpp"

namespace veln {

namespace {

namespace tables = unicode_tables;

// The ranges must be sorted by lo and must not overlap. upper_bound finds the first range that
// starts above cp, so only the range before it can hold cp. With {0x20,0x20} and {0x85,0x85}, cp
// 0x85 lands at the end, and the previous range's hi of 0x85 gives true. cp 0x21 stops before the
// second range and fails 0x21 <= 0x20.
bool in(std::span<const tables::CodeRange> ranges, char32_t cp) {
    const auto it = std::upper_bound(ranges.begin(), ranges.end(), cp,
                                     [](char32_t c, const tables::CodeRange& r) { return c < r.lo; });
    return it != ranges.begin() && cp <= std::prev(it)->hi;
}

bool is_cased(char32_t cp) { return in(tables::cased, cp); }
bool is_case_ignorable(char32_t cp) { return in(tables::case_ignorable, cp); }

// Final_Sigma: skipping case-ignorable characters, a cased letter comes next.
template <class It>
bool cased_after_ignorables(It first, It last) {
    // The scan is called with forward iterators and with reverse ones, so the same code looks
    // after a sigma or before it. An empty run, or one of ignorables only, gives false.
    for (; first != last; ++first) {
        if (!is_case_ignorable(*first)) return is_cased(*first);
    }
    return false;
}

std::string encode(std::u32string_view cps) {
    std::string out;
    out.reserve(cps.size());
    for (const char32_t cp : cps) append_utf8(out, cp);
    return out;
}

}  // namespace

std::u32string code_points(std::wstring_view wide) {
    const auto unit = [&](std::size_t i) {
        return static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(wide[i]));
    };
    std::u32string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t cp = unit(i);
        // A high surrogate and the low one after it are joined only when wchar_t has two bytes.
        // For D83D DE00 this gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A lone surrogate
        // falls through and keeps its own value.
        if (sizeof(wchar_t) == 2 && cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size() && unit(i + 1) >= 0xDC00 &&
            unit(i + 1) <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            ++i;
        }
        out += cp;
    }
    return out;
}

std::u32string code_points(std::string_view utf8) { return code_points(widen(utf8)); }

bool shown_as_escape(char32_t cp) { return in(tables::escaped, cp); }

bool is_white_space(char32_t cp) { return in(tables::white_space, cp); }

std::string trim_white_space(std::string_view utf8) {
    // White space is judged per code point, not per byte, so a multi-byte blank at either end is
    // removed as well.
    const std::u32string cps = code_points(utf8);
    std::size_t first = 0;
    std::size_t last = cps.size();
    while (first < last && is_white_space(cps[first])) ++first;
    while (last > first && is_white_space(cps[last - 1])) --last;
    return encode(std::u32string_view(cps).substr(first, last - first));
}

std::string to_lower(std::string_view utf8) {
    const std::u32string cps = code_points(utf8);
    std::u32string out;
    out.reserve(cps.size());
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const char32_t cp = cps[i];
        // Σ becomes final ς or plain σ. The reverse iterator rbegin() + (size - i) walks from
        // position i - 1 back to the start, and the forward one walks from i + 1 to the end. In
        // ΟΔΟΣ a cased Ο comes before the sigma and nothing follows it, so it becomes ς. In ΣΑ
        // nothing comes before it, so it becomes σ.
        if (cp == U'\u03A3') {
            const bool final =
                cased_after_ignorables(cps.rbegin() + static_cast<std::ptrdiff_t>(cps.size() - i), cps.rend()) &&
                !cased_after_ignorables(cps.begin() + static_cast<std::ptrdiff_t>(i + 1), cps.end());
            out += final ? U'\u03C2' : U'\u03C3';
            continue;
        }
        // A special mapping can yield several code points, and its fixed-size `to` is padded with
        // zeros, which are skipped. Special entries are tried before the simple table, so they
        // take precedence.
        const auto* special = std::find_if(std::begin(tables::lower_special), std::end(tables::lower_special),
                                           [cp](const tables::LowerSpecial& s) { return s.from == cp; });
        if (special != std::end(tables::lower_special)) {
            for (const char32_t c : special->to)
                if (c != 0) out += c;
            continue;
        }
        // lower_bound needs lower_simple sorted by from. A code point without an entry is copied
        // unchanged.
        const auto* simple = std::lower_bound(std::begin(tables::lower_simple), std::end(tables::lower_simple), cp,
                                              [](const tables::LowerSimple& s, char32_t c) { return s.from < c; });
        out += simple != std::end(tables::lower_simple) && simple->from == cp ? simple->to : cp;
    }
    return encode(out);
}

std::string windows_name_key(std::string_view utf8) {
    std::u32string cps = code_points(utf8);
    for (char32_t& cp : cps) {
        // Each code point is looked up in upper_simple, which must be sorted by from. One with no
        // entry keeps its value, so the key has as many code points as the decoded text.
        const auto* upper = std::lower_bound(std::begin(tables::upper_simple), std::end(tables::upper_simple), cp,
                                             [](const tables::UpperSimple& s, char32_t c) { return s.from < c; });
        if (upper != std::end(tables::upper_simple) && upper->from == cp) cp = upper->to;
    }
    return encode(cps);
}

void append_escaped(std::string& out, char32_t cp) {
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

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<std::uint8_t>(text[i + 1]) : std::uint8_t{0};
        // The loop works on bytes, not on decoded text, so malformed UTF-8 passes through
        // unchanged. The two-byte C2 form carries its code point in the second byte, so that byte
        // is escaped and both bytes are consumed. A code point that shown_as_escape rejects is
        // written back as the same bytes.
        if (b < 0x20 || b == 0x7F) {
            append_escaped(out, b);
        } else if (b == 0xC2 && next >= 0x80 && next <= 0x9F) {  // U+0080 to U+009F
            append_escaped(out, next);
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace veln
