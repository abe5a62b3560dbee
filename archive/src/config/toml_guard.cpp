#include "config/toml_guard.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/utf.hpp"

namespace veln {

namespace {

constexpr int end_of_text = -1;

// How deep tables and arrays may nest, each part of a dotted key (in a header
// too) a level of its own: the reader walks and frees the document
// recursively, a call per level.
constexpr std::size_t max_depth = 256;

bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_bare(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '-';
}
// What the reader takes as the start of a key: with its TOML 1.1 features it
// also takes "+" and characters beyond ASCII, which the scan then refuses.
bool starts_key(int c) { return is_ascii_bare(c) || c == '"' || c == '\'' || c == '+' || c >= 0x80; }
// The reader's end of a bare value (numbers, booleans, dates and times).
bool ends_value(int c) {
    return c == ' ' || c == '\t' || (c >= '\n' && c <= '\r') || c == ']' || c == '}' || c == ',' || c == '#';
}

// The character at `pos` as the messages show it.
std::string shown(std::string_view s, std::size_t pos) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c >= 0x80) {
        const std::string_view seq = s.substr(pos, c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2);
        if (is_utf8(seq)) return std::string(seq);
        return std::string("\\x") + hex[c >> 4] + hex[c & 0xF];
    }
    switch (c) {
        case '\n': return "\\n";
        case '\r': return "\\r";
        case '\t': return "\\t";
        default: break;
    }
    if (c < 0x20 || c == 0x7F) {
        return std::string("\\u00") + hex[c >> 4] + hex[c & 0xF];
    }
    return std::string(1, static_cast<char>(c));
}

class Scanner {
public:
    explicit Scanner(std::string_view text) : s_(text) {}

    std::optional<TomlRefusal> run() {
        if (s_.starts_with("\xEF\xBB\xBF")) i_ = 3;
        while (!stop_ && i_ < s_.size()) {
            skip_blanks();
            const int c = at();
            if (c == end_of_text) break;
            if (c == '\n' || (c == '\r' && at(1) == '\n')) {
                i_ += c == '\n' ? 1 : 2;
            } else if (c == '#') {
                comment();
            } else {
                statement_ = i_;
                if (c == '[') {
                    header();
                } else if (starts_key(c)) {
                    key_value();
                } else {
                    lost("key");
                }
                if (!stop_) end_of_line();
            }
        }
        return found_;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
    std::size_t statement_ = 0;
    std::optional<TomlRefusal> found_;
    // Set by a refusal, and where the reader refuses the text by itself.
    bool stop_ = false;
    // The depth of the table the last header opened, and of the last key.
    std::size_t table_depth_ = 0;
    std::size_t key_depth_ = 0;

    // An array or inline table being read, and its depth.
    struct Open {
        char bracket;
        std::size_t depth;
    };

    int at(std::size_t k = 0) const {
        return i_ + k < s_.size() ? static_cast<unsigned char>(s_[i_ + k]) : end_of_text;
    }

    void refuse(std::size_t pos, std::string message) {
        found_ = TomlRefusal{pos, statement_, std::move(message)};
        stop_ = true;
    }

    void refuse_too_deep(std::string_view what) {
        refuse(i_, "Error while parsing " + std::string(what) + ": more than " + std::to_string(max_depth) +
                       " levels of nesting (each part of a dotted key is a level)");
    }

    void refuse_non_ascii(std::string_view what) {
        refuse(i_, "Error while parsing " + std::string(what) + ": unexpected character '" + shown(s_, i_) +
                       "' (only strings and comments may hold characters beyond ASCII)");
    }

    // The text is not what the scan expects here; the reader refuses it at
    // this point on its own. A character beyond ASCII is refused here, in
    // words that name it: the reader takes some of them for white space.
    void lost(std::string_view what) {
        if (at() >= 0x80) {
            refuse_non_ascii(what);
        } else {
            stop_ = true;
        }
    }

    bool skip_blanks() {
        const std::size_t start = i_;
        while (at() == ' ' || at() == '\t') ++i_;
        return i_ != start;
    }

    void comment() {
        while (at() != end_of_text && at() != '\n' && at() != '\r') ++i_;
    }

    // Blanks, line ends and comments, as arrays and inline tables allow them.
    void skip_space_lines() {
        for (;;) {
            skip_blanks();
            if (at() == '\n') {
                ++i_;
            } else if (at() == '\r' && at(1) == '\n') {
                i_ += 2;
            } else if (at() == '#') {
                comment();
            } else {
                return;
            }
        }
    }

    void end_of_line() {
        skip_blanks();
        if (at() == '#') comment();
        if (at() == end_of_text || at() == '\n' || (at() == '\r' && at(1) == '\n')) return;
        lost("key-value pair");
    }

    void header() {
        ++i_;
        const bool blank = skip_blanks();
        bool array = false;
        if (at() == '[') {
            if (blank) return lost("table header");
            array = true;
            ++i_;
            skip_blanks();
        }
        if (at() == end_of_text || at() == ']') return lost("table header");
        if (!starts_key(at()))
            return refuse(i_,
                          "Error while parsing table header: expected bare key starting character or string "
                          "delimiter, saw '" +
                              shown(s_, i_) + "'");
        // The tables of an array of tables are a level below the array.
        if (!key(array ? 1 : 0)) return;
        table_depth_ = key_depth_;
        skip_blanks();
        for (int n = array ? 2 : 1; n > 0; --n) {
            if (at() != ']') return lost("table header");
            ++i_;
        }
    }

    void key_value() {
        if (!key(table_depth_)) return;
        skip_blanks();
        if (at() != '=') return lost("key-value pair");
        ++i_;
        skip_blanks();
        value(key_depth_);
    }

    // A key, dotted or not, in a table at `depth`; false when the scan stops in
    // it. Leaves the depth of its last part in key_depth_.
    bool key(std::size_t depth) {
        for (;;) {
            skip_blanks();
            if (++depth > max_depth) {
                refuse_too_deep("key");
                return false;
            }
            const int c = at();
            if (c == '"' || c == '\'') {
                if (at(1) == c && at(2) == c) {
                    // The reader refuses a multi-line key, but only once it
                    // has read the string.
                    multi_line_string(static_cast<char>(c));
                    stop_ = true;
                    return false;
                }
                if (!single_line_string(static_cast<char>(c))) return false;
            } else {
                const std::size_t start = i_;
                while (is_ascii_bare(at()) || at() == '+' || at() >= 0x80) {
                    if (!is_ascii_bare(at())) {
                        refuse(i_,
                               "Error while parsing key: bare keys may only hold A-Z, a-z, 0-9, '_' and '-', saw '" +
                                   shown(s_, i_) + "' (put the key in quotes to use other characters)");
                        return false;
                    }
                    ++i_;
                }
                if (i_ == start) {
                    lost("key");
                    return false;
                }
            }
            skip_blanks();
            if (at() != '.') {
                key_depth_ = depth;
                return true;
            }
            ++i_;
        }
    }

    // A value at `depth`, with everything inside it.
    void value(std::size_t depth) {
        enum class Next { value, array_item, table_key, after_value };
        std::vector<Open> open;
        Next next = Next::value;
        while (!stop_) {
            switch (next) {
                case Next::value: {
                    const int c = at();
                    if (c == '[' || c == '{') {
                        open.push_back({static_cast<char>(c), depth});
                        ++i_;
                        next = c == '[' ? Next::array_item : Next::table_key;
                        break;
                    }
                    if (c == '"' || c == '\'') {
                        if (at(1) == c && at(2) == c) {
                            multi_line_string(static_cast<char>(c));
                        } else {
                            single_line_string(static_cast<char>(c));
                        }
                    } else {
                        bare_value();
                    }
                    next = Next::after_value;
                    break;
                }
                case Next::array_item:
                    skip_space_lines();
                    if (closes(open)) {
                        next = Next::after_value;
                    } else if (at() == '}') {
                        refuse(i_, "Error while parsing array: expected value or closing ']', saw '}'");
                    } else if (at() == ',' || at() == end_of_text) {
                        lost("array");
                    } else if ((depth = open.back().depth + 1) > max_depth) {
                        refuse_too_deep("array");
                    } else {
                        next = Next::value;
                    }
                    break;
                case Next::table_key:
                    skip_space_lines();
                    if (closes(open)) {
                        next = Next::after_value;
                    } else if (!starts_key(at())) {
                        lost("inline table");
                    } else if (key(open.back().depth)) {
                        depth = key_depth_;
                        skip_blanks();
                        if (at() != '=') {
                            lost("key-value pair");
                        } else {
                            ++i_;
                            skip_blanks();
                            next = Next::value;
                        }
                    }
                    break;
                case Next::after_value:
                    if (open.empty()) return;
                    skip_space_lines();
                    if (at() == ',') {
                        ++i_;
                        next = open.back().bracket == '[' ? Next::array_item : Next::table_key;
                    } else if (!closes(open)) {
                        lost(open.back().bracket == '[' ? "array" : "inline table");
                    }
                    break;
            }
        }
    }

    // Steps over the closing bracket of the innermost array or inline table
    // when it comes next.
    bool closes(std::vector<Open>& open) {
        if (at() != (open.back().bracket == '[' ? ']' : '}')) return false;
        ++i_;
        open.pop_back();
        return true;
    }

    void bare_value() {
        const std::size_t start = i_;
        const auto run = [&] {
            while (at() != end_of_text && !ends_value(at())) {
                if (at() >= 0x80) return false;
                ++i_;
            }
            return true;
        };
        if (!run()) return refuse_non_ascii("value");
        if (i_ == start) return lost("value");
        std::string_view token = s_.substr(start, i_ - start);
        std::string plain;  // the token without underscores, lower-cased
        for (const char c : token)
            if (c != '_') plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The reader reads a date, a blank and a time as one value. It goes on
        // past the blank for any ten characters (underscores aside) with "-"
        // at 4 and 7 and a leading digit, and then faults when the digit after
        // the blank ends the value.
        if (plain.size() == 10 && is_digit(plain[0]) && plain[4] == '-' && plain[7] == '-' && at() == ' ' &&
            is_digit(at(1))) {
            if (at(2) != end_of_text && ends_value(at(2)))
                return refuse(i_ + 1, "Error while parsing date-time: expected a 2-digit hour after the blank");
            ++i_;
            if (!run()) return refuse_non_ascii("value");
            token = s_.substr(start, i_ - start);
        }
        const std::string_view digits = plain.starts_with('+') || plain.starts_with('-')
                                            ? std::string_view(plain).substr(1)
                                            : std::string_view(plain);
        if (digits.starts_with("0x") && digits.find('p') != std::string_view::npos)
            return refuse(start, "Error while parsing value: hexadecimal floats such as '" + std::string(token) +
                                     "' are not part of TOML");
        // The reader takes a date with "T" and a colon as a date-time and then
        // expects the hour's first digit without testing for it.
        const auto is_date = [](std::string_view t) {
            return t.size() >= 10 && std::all_of(t.begin(), t.begin() + 4, is_digit) && t[4] == '-' && is_digit(t[5]) &&
                   is_digit(t[6]) && t[7] == '-' && is_digit(t[8]) && is_digit(t[9]);
        };
        if (is_date(token) && token.size() >= 11 && (token[10] == 'T' || token[10] == 't') &&
            token.find(':') != std::string_view::npos && (token.size() == 11 || !is_digit(token[11]))) {
            const std::size_t pos = start + 11;
            return refuse(pos, "Error while parsing date-time: expected 2-digit hour, saw '" +
                                   (pos < s_.size() ? shown(s_, pos) : std::string("end of file")) + "'");
        }
    }

    bool single_line_string(char quote) {
        ++i_;
        for (;;) {
            const int c = at();
            if (c == end_of_text || c == '\n' || c == '\r') {
                lost("string");
                return false;
            }
            if (c == quote) {
                ++i_;
                return true;
            }
            i_ += quote == '"' && c == '\\' && at(1) != end_of_text ? 2u : 1u;
        }
    }

    void multi_line_string(char quote) {
        i_ += 3;
        for (;;) {
            const int c = at();
            if (c == end_of_text) return lost("string");
            if (c == quote) {
                std::size_t n = 0;
                while (n < 5 && at(n) == quote) ++n;
                i_ += n;
                if (n >= 3) return;
                continue;
            }
            if (quote == '"' && c == '\\') {
                if (at(1) == end_of_text) return lost("string");
                i_ += 2;
                continue;
            }
            ++i_;
        }
    }
};

}  // namespace

std::optional<TomlRefusal> toml_refusal(std::string_view text) { return Scanner(text).run(); }

}  // namespace veln
