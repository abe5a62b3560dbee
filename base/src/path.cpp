#include "base/path.hpp"

#include <vector>

#include "base/winpath.hpp"

namespace veln {

namespace {

using view_type = Path::view_type;

#ifdef _WIN32
bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }
#else
bool is_separator(char c) { return c == '/'; }
#endif

std::size_t skip_separators(view_type text, std::size_t at) {
    while (at < text.size() && is_separator(text[at])) ++at;
    return at;
}

}  // namespace

Path::Root Path::root() const {
    const view_type text = text_;
    Root r;
#ifdef _WIN32
    // Unlike libstdc++'s, which reads "\\server\share" as a root directory
    // and two names, a share is a root name, as a drive is: it has no parent.
    const std::size_t share = share_prefix_length(text);
    if (share > 0 || (text.size() >= 2 && text[1] == L':')) {
        r.name = share > 0 ? share : 2;
        r.directory = text.size() > r.name && is_separator(text[r.name]);
        r.relative = skip_separators(text, r.name);
        return r;
    }
#endif
    if (!text.empty() && is_separator(text[0])) {
        r.directory = true;
        r.relative = skip_separators(text, 1);
    }
    return r;
}

bool Path::is_absolute() const {
#ifdef _WIN32
    // A drive needs its root directory; a share is absolute by itself.
    const Root r = root();
    return r.name > 0 && (r.directory || is_separator(text_[0]));
#else
    return root().directory;
#endif
}

Path Path::filename() const {
    const Root r = root();
    if (r.relative == text_.size() || is_separator(text_.back())) return {};
    std::size_t start = text_.size();
    while (start > r.relative && !is_separator(text_[start - 1])) --start;
    return Path(text_.substr(start));
}

bool Path::has_extension() const {
    const string_type name = filename().native();
    // "." and ".." have none, nor has a name whose only dot leads it.
    if (name.empty() || (name.size() <= 2 && name[0] == '.')) return false;
    const std::size_t dot = name.rfind('.');
    return dot != string_type::npos && dot != 0;
}

Path Path::parent_path() const {
    const Root r = root();
    if (r.relative == text_.size()) return *this;
    // Drop the last name (none after a trailing separator), then the
    // separators before it.
    std::size_t end = text_.size();
    while (end > r.relative && !is_separator(text_[end - 1])) --end;
    while (end > r.relative && is_separator(text_[end - 1])) --end;
    if (end > r.relative) return Path(text_.substr(0, end));
    return Path(text_.substr(0, r.name + (r.directory ? 1 : 0)));
}

Path& Path::operator/=(const Path& right) {
    if (&right == this) return *this /= Path(right);
    const Root r = root();
    const Root rr = right.root();
    const view_type name = view_type(text_).substr(0, r.name);
    const view_type right_name = view_type(right.text_).substr(0, rr.name);
    if (right.is_absolute() || empty() || (rr.name > 0 && right_name != name)) return *this = right;
    if (rr.directory)
        text_.resize(r.name);
    else if (!filename().empty() || (!r.directory && is_absolute()))
        text_ += preferred_separator;
    text_ += view_type(right.text_).substr(rr.name);
    return *this;
}

namespace {

// The names after the root, and an empty last one after a trailing separator.
std::vector<view_type> names(view_type text, std::size_t at) {
    std::vector<view_type> out;
    for (at = skip_separators(text, at); at < text.size(); at = skip_separators(text, at)) {
        std::size_t end = at;
        while (end < text.size() && !is_separator(text[end])) ++end;
        out.push_back(text.substr(at, end - at));
        at = end;
    }
    if (!out.empty() && is_separator(text.back())) out.emplace_back();
    return out;
}

}  // namespace

bool operator==(const Path& a, const Path& b) {
    const Path::Root ra = a.root();
    const Path::Root rb = b.root();
    return view_type(a.text_).substr(0, ra.name) == view_type(b.text_).substr(0, rb.name) &&
           ra.directory == rb.directory && names(a.text_, ra.relative) == names(b.text_, rb.relative);
}

}  // namespace veln
