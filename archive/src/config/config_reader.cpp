// config.toml to the Config records: keys, types, defaults and the reader's
// messages with their line numbers.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <toml++/toml.h>

#include "base/utf.hpp"
#include "config/config.hpp"
#include "config/expand.hpp"
#include "config/toml_guard.hpp"

namespace veln {

namespace {

// Each name's index is its enum value: read_enum casts the matching index to the enum and to_text
// indexes back, so these arrays must keep the enums' declaration order.
constexpr std::array<std::string_view, 2> scope_names = {"user", "machine"};
constexpr std::array<std::string_view, 3> run_at_names = {"before-install", "after-install", "before-uninstall"};
constexpr std::array<std::string_view, 2> protocol_names = {"tcp", "udp"};
constexpr std::array<std::string_view, 3> profile_names = {"domain", "private", "public"};

// The key under which a date or time shows up where a record is wanted.
constexpr std::string_view datetime_key = "$__toml_datetime";

// A reader fault and the line it points at; with_line prefixes the line only when it is not 0.
struct Failure {
    std::string message;
    std::uint32_t line = 0;  // 0: no position
};

template <class T>
using Read = std::expected<T, Failure>;

// Points the failure at the line where the offending node begins in config.toml.
std::unexpected<Failure> fail_at(const toml::node& node, std::string message) {
    return std::unexpected(Failure{std::move(message), node.source().begin.line});
}

bool is_datetime(const toml::node& node) { return node.is_date() || node.is_time() || node.is_date_time(); }

// The shortest significant digits that read back as v (finite, not
// negative), and the power of ten of the first. "%.*e" gives the nearest
// digits of each length; where those miss, the digits one unit of the last
// place towards v may still read back.
std::pair<std::string, int> shortest_digits(double v) {
    // Rebuilds d.ddde±x from a digit string and parses it back; with a single digit the text is
    // like 1.e-1, which from_chars accepts.
    const auto value = [](const std::string& digits, int exponent) {
        const std::string text = digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(exponent);
        double back = 0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        return back;
    };
    // Seventeen digits always read back, so this ends by precision 16.
    for (int precision = 0;; ++precision) {
        char buf[40];
        // %.*e at precision p gives p+1 digits rounded to nearest; e.g. 0.1 at precision 0 gives
        // 1e-01, digits 1 and exponent -1, which reads back as 0.1 and returns at once.
        std::snprintf(buf, sizeof buf, "%.*e", precision, v);
        const char* e = std::strchr(buf, 'e');
        std::string digits;
        for (const char* c = buf; c != e; ++c) {
            if (*c != '.') digits += *c;
        }
        int exponent = std::atoi(e + 1);
        const double nearest = value(digits, exponent);
        if (nearest == v) return {digits, exponent};

        // When the rounded digits miss, step one unit in the last place towards v, carrying
        // through trailing 9s going up or borrowing through trailing 0s going down: 129 up becomes
        // 130, 100 down becomes 099.
        const bool up = nearest < v;
        std::size_t i = digits.size();
        while (i > 0 && digits[i - 1] == (up ? '9' : '0')) digits[--i] = up ? '0' : '9';
        if (i == 0) {  // 9.99 up: 10.00
            digits.insert(0, 1, '1');
            ++exponent;
        } else {
            digits[i - 1] = static_cast<char>(digits[i - 1] + (up ? 1 : -1));
        }
        if (digits[0] == '0') {  // 1.00 down: 0.999
            digits.erase(0, 1);
            --exponent;
            // A lone digit 1 stepped down leaves no digits, so the next precision is tried.
            if (digits.empty()) continue;
        }
        while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
        // After trailing zeros are dropped (130 becomes 13), the stepped digits are kept only if
        // they read back exactly; otherwise the loop adds a digit.
        if (value(digits, exponent) == v) return {digits, exponent};
    }
}

// Plain decimal notation without exponent, with ".0" when there is no point.
std::string float_text(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // The digits of |v| are placed around the point and the sign is added from signbit, so
    // negative zero prints as -0.0.
    const auto [digits, exponent] = shortest_digits(std::fabs(v));
    std::string out = std::signbit(v) ? "-" : "";
    if (exponent >= 0) {
        // whole counts the digits before the point: digits 15 with exponent 0 give 1.5; digits 2
        // with exponent 2 are padded to 200.0.
        const auto whole = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= whole) {
            out += digits + std::string(whole - digits.size(), '0') + ".0";
        } else {
            out += digits.substr(0, whole) + "." + digits.substr(whole);
        }
    } else {
        // A negative exponent puts -exponent-1 zeros after 0.; digits 5 with exponent -3 give
        // 0.005.
        out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    return out;
}

// The value met, as "invalid type" and "invalid value" describe it.
std::string describe(const toml::node& node) {
    // Each scalar kind is named with its value; arrays are called a sequence and every other node,
    // tables included, a map.
    if (const auto* b = node.as_boolean()) return std::string("boolean `") + (b->get() ? "true" : "false") + "`";
    if (const auto* i = node.as_integer()) return "integer `" + std::to_string(i->get()) + "`";
    if (const auto* f = node.as_floating_point()) return "floating point `" + float_text(f->get()) + "`";
    if (const auto* s = node.as_string()) return "string " + quoted(std::string_view(s->get()));
    if (node.is_array()) return "sequence";
    return "map";
}

std::unexpected<Failure> invalid_type(const toml::node& node, std::string_view expected) {
    return fail_at(node, "invalid type: " + describe(node) + ", expected " + std::string(expected));
}

// `a`; `a` or `b`; one of `a`, `b`, `c`.
std::string list_display(std::span<const std::string_view> names) {
    const auto tick = [](std::string_view n) { return "`" + std::string(n) + "`"; };
    // One name stands alone, two are joined by or, and three or more follow one of, e.g. one of
    // `domain`, `private`, `public`.
    if (names.size() == 1) return tick(names[0]);
    if (names.size() == 2) return tick(names[0]) + " or " + tick(names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + tick(names[i]);
    return out;
}

// expected names the wanted type in the message; read_path passes path string for its own wording.
Read<std::string> read_string(const toml::node& node, std::string_view expected = "a string") {
    if (const auto* s = node.as_string()) return s->get();
    return invalid_type(node, expected);
}

Read<Path> read_path(const toml::node& node) {
    auto text = read_string(node, "path string");
    if (!text) return std::unexpected(std::move(text.error()));
    return path_from_utf8(*text);
}

Read<bool> read_bool(const toml::node& node) {
    if (const auto* b = node.as_boolean()) return b->get();
    return invalid_type(node, "a boolean");
}

Read<std::uint32_t> read_u32(const toml::node& node) {
    const auto* i = node.as_integer();
    if (!i) return invalid_type(node, "u32");
    // A non-integer is an invalid type; an integer outside 0 to 4294967295 is an invalid value,
    // e.g. -1 gives invalid value: integer `-1`, expected u32.
    if (i->get() < 0 || i->get() > 0xFFFFFFFFLL)
        return fail_at(node, "invalid value: " + describe(node) + ", expected u32");
    return static_cast<std::uint32_t>(i->get());
}

template <class Element>
Read<std::vector<Element>> read_list(const toml::node& node, Read<Element> (*read_element)(const toml::node&)) {
    const auto* array = node.as_array();
    if (!array) return invalid_type(node, "a sequence");
    std::vector<Element> out;
    out.reserve(array->size());
    // Elements are read in order and the first failure is returned as it is, carrying that
    // element's own line.
    for (const toml::node& element : *array) {
        auto read = read_element(element);
        if (!read) return std::unexpected(std::move(read.error()));
        out.push_back(std::move(*read));
    }
    return out;
}

Read<std::vector<std::string>> read_strings(const toml::node& node) {
    // The lambda fixes the default expected text so read_string fits the one-argument function
    // pointer.
    return read_list<std::string>(node, [](const toml::node& n) { return read_string(n); });
}

// An enumeration: a string naming a value, or a table of one key naming it
// whose value is an empty table or array.
template <class E, std::size_t N>
Read<E> read_enum(const toml::node& node, const std::array<std::string_view, N>& names) {
    // Matching is exact and case-sensitive; the index found becomes the enum value.
    const auto match = [&](std::string_view text) -> Read<E> {
        for (std::size_t i = 0; i < N; ++i)
            if (names[i] == text) return static_cast<E>(i);
        return fail_at(node, "unknown variant `" + std::string(text) + "`, expected " + list_display(names));
    };
    if (const auto* s = node.as_string()) return match(s->get());
    // Besides a plain string, a one-key table such as { after-install = {} } names the variant by
    // its key.
    const auto* table = node.as_table();
    if (!table) return fail_at(node, "wanted string or table");
    if (table->empty()) return fail_at(node, "wanted exactly 1 element, found 0 elements");
    if (table->size() > 1) return fail_at(node, "wanted exactly 1 element, more than 1 element");
    // toml++'s iterator owns the pair it hands out, so it must outlive them.
    const auto first = table->begin();
    const auto& [key, value] = *first;
    // The key is matched before its value is inspected, so an unknown variant is reported even
    // when the value is also wrong.
    auto result = match(key.str());
    if (!result) return result;
    if (const auto* t = value.as_table()) {
        if (!t->empty()) return fail_at(node, "expected empty table");
    } else if (const auto* a = value.as_array()) {
        if (!a->empty()) return fail_at(node, "expected empty array");
    } else {
        // A node that is none of string, integer, float or boolean is named datetime.
        const char* kind = value.is_string()           ? "string"
                           : value.is_integer()        ? "integer"
                           : value.is_floating_point() ? "float"
                           : value.is_boolean()        ? "boolean"
                                                       : "datetime";
        return fail_at(node, std::string("expected table, found ") + kind);
    }
    return result;
}

// Moves a read value into its field.
template <class T>
Read<void> store(T& field, Read<T> read) {
    if (!read) return std::unexpected(std::move(read.error()));
    field = std::move(*read);
    return {};
}

template <class T>
Read<void> store(std::optional<T>& field, Read<T> read) {
    // Emplacing makes an optional field such as icon or sign present once its key has been read.
    if (!read) return std::unexpected(std::move(read.error()));
    field.emplace(std::move(*read));
    return {};
}

template <class R>
struct Field {
    std::string_view name;
    bool required;
    Read<void> (*read)(const toml::node&, R&);
};

template <class R, std::size_t N>
struct RecordSpec {
    std::string_view name;  // as in "struct Window"
    std::array<Field<R>, N> fields;

    // Lists every key in spec order for the unknown-field message.
    std::string key_list() const {
        std::array<std::string_view, N> names;
        for (std::size_t i = 0; i < N; ++i) names[i] = fields[i].name;
        return list_display(names);
    }
};

template <class R, std::size_t N>
Read<R> read_table(const toml::table& table, const RecordSpec<R, N>& spec, std::uint32_t line) {
    // The record starts from the struct's own member defaults, so keys left out keep them.
    R record{};
    std::array<bool, N> seen{};
    // toml++ keeps a table's keys in the byte order of their names.
    for (const auto& [key, value] : table) {
        std::size_t i = 0;
        while (i < N && spec.fields[i].name != key.str()) ++i;
        // An unknown key fails at the key's own line before any later key is read, so with several
        // faults the first in iteration order wins.
        if (i == N)
            return std::unexpected(
                Failure{"unknown field `" + std::string(key.str()) + "`, expected " + spec.key_list(),
                        key.source().begin.line});
        if (auto read = spec.fields[i].read(value, record); !read) return std::unexpected(std::move(read.error()));
        seen[i] = true;
    }
    // Missing required keys are checked only after every present key read cleanly, in spec order,
    // and reported at the table's line.
    for (std::size_t i = 0; i < N; ++i)
        if (spec.fields[i].required && !seen[i])
            return std::unexpected(Failure{"missing field `" + std::string(spec.fields[i].name) + "`", line});
    return record;
}

template <class R, std::size_t N>
Read<R> read_record(const toml::node& node, const RecordSpec<R, N>& spec) {
    if (const auto* table = node.as_table()) return read_table(*table, spec, node.source().begin.line);
    // A date or time where a record is wanted is reported as an unknown field named by
    // datetime_key, listing the real keys.
    if (is_datetime(node))
        return fail_at(node, "unknown field `" + std::string(datetime_key) + "`, expected " + spec.key_list());
    const auto* array = node.as_array();
    // Neither table nor array: e.g. window = 5 gives invalid type: integer `5`, expected struct
    // Window.
    if (!array) return invalid_type(node, "struct " + std::string(spec.name));
    // Positional form: element i is the i-th key; extra elements are ignored.
    R record{};
    // Elements fill fields by position: window = [800, 600] sets width and height and keeps the
    // other defaults; run = ["x"] fails at its first missing required field with invalid length 2,
    // expected struct Run with 5 elements.
    for (std::size_t i = 0; i < N; ++i) {
        if (i < array->size()) {
            if (auto read = spec.fields[i].read(*array->get(i), record); !read)
                return std::unexpected(std::move(read.error()));
        } else if (spec.fields[i].required) {
            return fail_at(node, "invalid length " + std::to_string(i) + ", expected struct " + std::string(spec.name) +
                                     " with " + std::to_string(N) + " elements");
        }
    }
    return record;
}

// Every Window key is optional, so an empty table yields the defaults declared in Window.
const RecordSpec<Window, 5> window_spec{
    "Window",
    {{
        {"width", false, [](const toml::node& n, Window& r) { return store(r.width, read_u32(n)); }},
        {"height", false, [](const toml::node& n, Window& r) { return store(r.height, read_u32(n)); }},
        {"frame", false, [](const toml::node& n, Window& r) { return store(r.frame, read_bool(n)); }},
        {"minimize", false, [](const toml::node& n, Window& r) { return store(r.minimize, read_bool(n)); }},
        {"close", false, [](const toml::node& n, Window& r) { return store(r.close, read_bool(n)); }},
    }},
};

const RecordSpec<Shortcuts, 2> shortcuts_spec{
    "Shortcuts",
    {{
        {"start_menu", false, [](const toml::node& n, Shortcuts& r) { return store(r.start_menu, read_bool(n)); }},
        {"desktop", false, [](const toml::node& n, Shortcuts& r) { return store(r.desktop, read_bool(n)); }},
    }},
};

// program and at are required; args, fail_on_nonzero and talk keep their declared defaults.
const RecordSpec<Run, 5> run_spec{
    "Run",
    {{
        {"program", true, [](const toml::node& n, Run& r) { return store(r.program, read_string(n)); }},
        {"args", false, [](const toml::node& n, Run& r) { return store(r.args, read_strings(n)); }},
        {"at", true, [](const toml::node& n, Run& r) { return store(r.at, read_enum<RunAt>(n, run_at_names)); }},
        {"fail_on_nonzero", false, [](const toml::node& n, Run& r) { return store(r.fail_on_nonzero, read_bool(n)); }},
        {"talk", false, [](const toml::node& n, Run& r) { return store(r.talk, read_bool(n)); }},
    }},
};

const RecordSpec<RegistryValue, 2> registry_value_spec{
    "RegistryValue",
    {{
        {"key", true, [](const toml::node& n, RegistryValue& r) { return store(r.key, read_string(n)); }},
        {"name", true, [](const toml::node& n, RegistryValue& r) { return store(r.name, read_string(n)); }},
    }},
};

// Each port is read as u32; the 1 to 65535 range is left to check_rule.
Read<std::vector<std::uint32_t>> read_ports(const toml::node& node) { return read_list<std::uint32_t>(node, read_u32); }

Read<std::vector<Profile>> read_profiles(const toml::node& node) {
    return read_list<Profile>(node, [](const toml::node& n) { return read_enum<Profile>(n, profile_names); });
}

// name, protocol and profiles are required; ports and program may be absent, though check_rule
// refuses a rule with neither.
const RecordSpec<FirewallRule, 5> firewall_rule_spec{
    "FirewallRule",
    {{
        {"name", true, [](const toml::node& n, FirewallRule& r) { return store(r.name, read_string(n)); }},
        {"ports", false, [](const toml::node& n, FirewallRule& r) { return store(r.ports, read_ports(n)); }},
        {"protocol", true,
         [](const toml::node& n, FirewallRule& r) {
             return store(r.protocol, read_enum<Protocol>(n, protocol_names));
         }},
        {"profiles", true, [](const toml::node& n, FirewallRule& r) { return store(r.profiles, read_profiles(n)); }},
        {"program", false, [](const toml::node& n, FirewallRule& r) { return store(r.program, read_string(n)); }},
    }},
};

const RecordSpec<Sign, 2> sign_spec{
    "Sign",
    {{
        {"command", true, [](const toml::node& n, Sign& r) { return store(r.command, read_string(n)); }},
        {"args", false, [](const toml::node& n, Sign& r) { return store(r.args, read_strings(n)); }},
    }},
};

template <class R, std::size_t N>
Read<std::vector<R>> read_records(const toml::node& node, const RecordSpec<R, N>& spec) {
    const auto* array = node.as_array();
    if (!array) return invalid_type(node, "a sequence");
    std::vector<R> out;
    out.reserve(array->size());
    // Each element goes through read_record, so tables and positional arrays are both accepted in
    // one list.
    for (const toml::node& element : *array) {
        auto read = read_record(element, spec);
        if (!read) return std::unexpected(std::move(read.error()));
        out.push_back(std::move(*read));
    }
    return out;
}

using C = Config;
// This order sets the order of keys in unknown-field messages and of missing-field checks;
// product, version, publisher, main_exe and payload are the required keys.
const RecordSpec<Config, 18> config_spec{
    "Config",
    {{
        {"product", true, [](const toml::node& n, C& c) { return store(c.product, read_string(n)); }},
        {"version", true, [](const toml::node& n, C& c) { return store(c.version, read_string(n)); }},
        {"publisher", true, [](const toml::node& n, C& c) { return store(c.publisher, read_string(n)); }},
        {"icon", false, [](const toml::node& n, C& c) { return store(c.icon, read_path(n)); }},
        {"scope", false, [](const toml::node& n, C& c) { return store(c.scope, read_enum<Scope>(n, scope_names)); }},
        {"target", false, [](const toml::node& n, C& c) { return store(c.target, read_string(n)); }},
        {"main_exe", true, [](const toml::node& n, C& c) { return store(c.main_exe, read_path(n)); }},
        {"payload", true, [](const toml::node& n, C& c) { return store(c.payload, read_path(n)); }},
        {"theme", false, [](const toml::node& n, C& c) { return store(c.theme, read_path(n)); }},
        {"close_running", false, [](const toml::node& n, C& c) { return store(c.close_running, read_bool(n)); }},
        {"launch_at_finish", false, [](const toml::node& n, C& c) { return store(c.launch_at_finish, read_bool(n)); }},
        {"webview2_bootstrapper", false,
         [](const toml::node& n, C& c) { return store(c.webview2_bootstrapper, read_bool(n)); }},
        {"window", false, [](const toml::node& n, C& c) { return store(c.window, read_record(n, window_spec)); }},
        {"shortcuts", false,
         [](const toml::node& n, C& c) { return store(c.shortcuts, read_record(n, shortcuts_spec)); }},
        {"run", false, [](const toml::node& n, C& c) { return store(c.run, read_records(n, run_spec)); }},
        {"remove_registry_value", false,
         [](const toml::node& n, C& c) {
             return store(c.remove_registry_value, read_records(n, registry_value_spec));
         }},
        {"firewall", false,
         [](const toml::node& n, C& c) { return store(c.firewall, read_records(n, firewall_rule_spec)); }},
        {"sign", false, [](const toml::node& n, C& c) { return store(c.sign, read_record(n, sign_spec)); }},
    }},
};

std::string with_line(std::string message, std::uint32_t line) {
    return line == 0 ? message : "line " + std::to_string(line) + ": " + message;
}

std::uint32_t line_at(std::string_view text, std::size_t offset) {
    const auto before = text.substr(0, offset);
    return 1 + static_cast<std::uint32_t>(std::count(before.begin(), before.end(), '\n'));
}

// The reader's own message, but with fixed texts for numbers it cannot hold.
std::string syntax_message(const toml::parse_error& error) {
    const std::string_view text = error.description();
    // A number toml++ cannot hold is recognised by phrases in its description and given a fixed
    // message; any other description passes unchanged.
    const bool overflow = text.find("is not representable") != std::string_view::npos ||
                          text.find("could not be interpreted") != std::string_view::npos;
    if (overflow && text.find("floating-point") != std::string_view::npos) return "floating-point number overflowed";
    if (overflow && text.find("integer") != std::string_view::npos) return "integer number overflowed";
    return std::string(text);
}

}  // namespace

// These index the name arrays by enum value, relying on both keeping the same order.
std::string_view to_text(Scope scope) { return scope_names[static_cast<std::size_t>(scope)]; }
std::string_view to_text(RunAt at) { return run_at_names[static_cast<std::size_t>(at)]; }
std::string_view to_text(Protocol protocol) { return protocol_names[static_cast<std::size_t>(protocol)]; }
std::string_view to_text(Profile profile) { return profile_names[static_cast<std::size_t>(profile)]; }

std::expected<Config, std::string> read_config(std::string_view text) {
    // statement bounds the text parsed first, ahead of the refused construct, and offset gives the
    // position the refusal's line is taken from.
    const auto refusal = toml_refusal(text);
    // Whole statements before a refused construct may hold an earlier fault of
    // the reader's own, which comes first.
    auto document = toml::parse(refusal ? text.substr(0, refusal->statement) : text);
    // A syntax fault gets the line toml++ reports for it.
    if (!document)
        return std::unexpected(with_line(syntax_message(document.error()), document.error().source().begin.line));
    // The refusal is reported only when the text before it parsed cleanly, at the line of its
    // offset.
    if (refusal) return std::unexpected(with_line(refusal->message, line_at(text, refusal->offset)));
    // The top-level table is placed at the start of the text.
    auto config = read_table(document.table(), config_spec, 1);
    if (!config) return std::unexpected(with_line(std::move(config.error().message), config.error().line));
    return std::move(*config);
}

}  // namespace veln
