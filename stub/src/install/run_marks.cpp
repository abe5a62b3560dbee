/*
 * Writes and reads the text marks that a run leaves in an install folder. The first line names the
 * product; an install's mark goes on with "entry none", or with "entry" and one line per registry
 * value giving its type in decimal and its name and bytes in lowercase hex. Reading refuses files
 * past mark_limit and any text whose last line lacks its newline, so a mark cut off while being
 * written counts as none. parse_kept_entry turns the text back into the KeyValues that
 * install_mark_text took in.
 */
#include "install/run_marks.hpp"

#include <windows.h>

#include <cstdint>
#include <vector>

#include "base/file.hpp"
#include "base/unicode.hpp"
#include "install/install_folder.hpp"

namespace veln {

namespace {

// Far above what an entry holds; a mark past it is none of ours.
constexpr std::uint64_t mark_limit = 16u << 20;

// Field words are matched exactly: the product follows "product " on the same line, and each value
// line starts with "value ".
constexpr std::string_view product_field = "product ";
constexpr std::string_view no_entry = "entry none";
constexpr std::string_view an_entry = "entry";
constexpr std::string_view value_field = "value ";

// Each byte becomes two digits, high half first: the byte 0x3a gives "3a".
void append_hex(std::string& out, std::string_view bytes) {
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += "0123456789abcdef"[b >> 4];
        out += "0123456789abcdef"[b & 15];
    }
}

// An odd length, or any character outside 0-9 and lowercase a-f (uppercase included), gives none,
// so only text written by append_hex reads back.
std::optional<std::string> from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    // The length is even here, so i + 1 stays in range.
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit(hex[i]);
        const int low = digit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

// The name's code units as raw bytes in memory order, sizeof(wchar_t) bytes per unit.
std::string_view wide_bytes(const std::wstring& text) {
    return {reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t)};
}

// The whole lines of the text; none when its last line is cut off.
std::optional<std::vector<std::string_view>> lines_of(std::string_view text) {
    if (text.empty() || text.back() != '\n') return std::nullopt;
    std::vector<std::string_view> lines;
    // The text ends in '\n', so find never returns npos here; "a\n\nb\n" gives "a", "" and "b".
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool names_product(std::string_view line, std::string_view product) {
    return line.starts_with(product_field) &&
           windows_name_key(line.substr(product_field.size())) == windows_name_key(product);
}

// After "value ", the type must be 1 to 10 digits, followed by one space, the name's hex, one more
// space and the data's hex; "4 6100 " gives type 4, a two-byte name and empty data, while "4 61
// 00" fails because a one-byte name is no whole wchar_t.
std::optional<KeyValues::Value> parse_value(std::string_view line) {
    if (!line.starts_with(value_field)) return std::nullopt;
    line.remove_prefix(value_field.size());
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    // Ten digits at most stay below 2^64, so the sum below cannot wrap before the 32-bit check.
    if (second == std::string_view::npos || first == 0 || first > 10) return std::nullopt;
    std::uint64_t type = 0;
    for (const char c : line.substr(0, first)) {
        if (c < '0' || c > '9') return std::nullopt;
        type = type * 10 + static_cast<std::uint64_t>(c - '0');
    }
    const auto name = from_hex(line.substr(first + 1, second - first - 1));
    const auto data = from_hex(line.substr(second + 1));
    if (type > 0xFFFFFFFFu || !name || !data || name->size() % sizeof(wchar_t) != 0) return std::nullopt;
    // The decoded name bytes are copied straight into the wide string's buffer.
    std::wstring wide(name->size() / sizeof(wchar_t), L'\0');
    name->copy(reinterpret_cast<char*>(wide.data()), name->size());
    return KeyValues::Value{std::move(wide), static_cast<std::uint32_t>(type), std::move(*data)};
}

// The close's own result is returned, so an error on closing still fails the write.
IoResult<void> write_text(const Path& path, std::string_view text) {
    auto file = File::create(path);
    if (!file) return std::unexpected(file.error());
    if (auto wrote = file->write_all({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}); !wrote)
        return wrote;
    return file->close();
}

// The mark's text; none when it is missing or too large to be one of ours.
IoResult<std::optional<std::string>> read_mark(const Path& path) {
    auto file = File::open_read(path);
    if (!file) {
        // A missing mark is none; any other failure to open is an error.
        if (file.error().kind == ErrorKind::not_found) return std::nullopt;
        return std::unexpected(file.error());
    }
    const auto size = file->size();
    if (!size) return std::unexpected(size.error());
    // Too large to be a mark, so it counts as none rather than as an error.
    if (*size > mark_limit) return std::nullopt;
    std::string text(static_cast<std::size_t>(*size), '\0');
    const auto got = file->read_full({reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
    if (!got) return std::unexpected(got.error());
    // Keeps only the bytes read_full reports as read.
    text.resize(*got);
    return text;
}

}  // namespace

std::string uninstall_mark_text(std::string_view product) {
    return std::string(product_field) + std::string(product) + "\n";
}

IoResult<std::string> install_mark_text(std::string_view product, const KeyValues& entry) {
    std::string text = uninstall_mark_text(product);
    // Only entry.exists decides between the two forms; an entry that exists with no values writes
    // "entry" and no value lines.
    if (!entry.exists) return text + std::string(no_entry) + "\n";
    text += an_entry;
    text += '\n';
    for (const auto& value : entry.values) {
        text += value_field;
        text += std::to_string(value.type);
        text += ' ';
        append_hex(text, wide_bytes(value.name));
        text += ' ';
        append_hex(text, value.bytes);
        text += '\n';
        // Checked after each value, so an entry too large to read back fails here as invalid
        // input, instead of leaving a mark that read_mark would ignore.
        if (text.size() > mark_limit)
            return io_fail(ErrorKind::invalid_input, "the uninstall entry is too large to keep");
    }
    return text;
}

IoResult<void> write_install_mark(const Path& folder, std::string_view product, const KeyValues& entry) {
    const auto text = install_mark_text(product, entry);
    if (!text) return std::unexpected(text.error());
    return write_text(folder / install_unfinished_mark, *text);
}

IoResult<void> write_uninstall_mark(const Path& folder, std::string_view product) {
    return write_text(folder / uninstall_unfinished_mark, uninstall_mark_text(product));
}

bool holds_own_mark(const Path& folder, std::wstring_view mark, std::string_view product) {
    const auto text = read_mark(folder / mark);
    // A read error, a missing or oversized mark, and cut-off text all count as not holding it;
    // lines_of never returns an empty list, so front() is safe.
    if (!text || !*text) return false;
    const auto lines = lines_of(**text);
    return lines && names_product(lines->front(), product);
}

bool holds_own_run_mark(const Path& folder, std::string_view product) {
    return holds_own_mark(folder, install_unfinished_mark, product) ||
           holds_own_mark(folder, uninstall_unfinished_mark, product);
}

IoResult<std::optional<KeyValues>> kept_entry(const Path& folder, std::string_view product) {
    const auto text = read_mark(folder / install_unfinished_mark);
    if (!text) return std::unexpected(text.error());
    // No mark at all is none, as is a mark that does not parse.
    if (!*text) return std::nullopt;
    return parse_kept_entry(**text, product);
}

std::optional<KeyValues> parse_kept_entry(std::string_view text, std::string_view product) {
    const auto lines = lines_of(text);
    if (!lines || lines->size() < 2 || !names_product((*lines)[0], product)) return std::nullopt;
    // "entry none" must be the last line; it yields a default KeyValues, which is a separate
    // result from none, the answer for an unreadable mark.
    if ((*lines)[1] == no_entry) return lines->size() == 2 ? std::optional(KeyValues{}) : std::nullopt;
    if ((*lines)[1] != an_entry) return std::nullopt;
    // A single malformed value line voids the whole entry rather than returning part of it.
    KeyValues entry{true, {}};
    for (std::size_t i = 2; i < lines->size(); ++i) {
        auto value = parse_value((*lines)[i]);
        if (!value) return std::nullopt;
        entry.values.push_back(std::move(*value));
    }
    return entry;
}

}  // namespace veln
