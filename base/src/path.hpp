// A path in the native text of the system, with the few operations the
// program uses, named and behaving as std::filesystem::path's, but for one
// point: on Windows a share ("\\server\share") is a root name, as a drive
// is, where libstdc++ reads a root directory and two names. The project
// keeps its own because std::filesystem::path drags the C++ locale machinery
// (about half a megabyte) into the stub.
#pragma once

#include <concepts>
#include <filesystem>
#include <string>
#include <string_view>

namespace veln {

class Path {
public:
#ifdef _WIN32
    using value_type = wchar_t;
    static constexpr value_type preferred_separator = L'\\';
#else
    using value_type = char;
    static constexpr value_type preferred_separator = '/';
#endif
    using string_type = std::basic_string<value_type>;
    using view_type = std::basic_string_view<value_type>;

    Path() = default;
    Path(string_type text) : text_(std::move(text)) {}
    Path(view_type text) : text_(text) {}
    Path(const value_type* text) : text_(text) {}
    // Hands over a std::filesystem::path's text as it is; a template so that
    // nothing else converts through it.
    template <std::same_as<std::filesystem::path> P>
    Path(const P& path) : text_(path.native()) {}

    const string_type& native() const noexcept { return text_; }
    const value_type* c_str() const noexcept { return text_.c_str(); }
    bool empty() const noexcept { return text_.empty(); }
    void clear() noexcept { text_.clear(); }

    bool has_root_name() const { return root().name > 0; }
    bool has_root_directory() const { return root().directory; }
    bool has_relative_path() const { return root().relative < text_.size(); }
    bool has_parent_path() const { return !parent_path().empty(); }
    bool has_extension() const;
    bool is_absolute() const;

    Path filename() const;
    Path parent_path() const;

    Path& operator/=(const Path& right);
    friend Path operator/(Path left, const Path& right) { return left /= right; }
    friend bool operator==(const Path& a, const Path& b);

private:
    // Where the root name ends, whether a root directory follows it, and where
    // the first name after them starts.
    struct Root {
        std::size_t name = 0;
        bool directory = false;
        std::size_t relative = 0;
    };
    Root root() const;

    string_type text_;
};

}  // namespace veln
