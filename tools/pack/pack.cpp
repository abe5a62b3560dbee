#include "pack.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "archive/payload.hpp"
#include "base/file.hpp"
#include "base/utf.hpp"
#include "zip_writer.hpp"

namespace veln::pack {

namespace fs = std::filesystem;

namespace {

struct Member {
    std::string name;
    fs::path source;
};

IoError fs_error(const std::error_code& ec, const fs::path& path) {
    return IoError::make(ec == std::errc::no_such_file_or_directory ? ErrorKind::not_found : ErrorKind::other,
                         path_text(path) + ": " + ec.message());
}

// Every regular file below `folder`, named `prefix` + its relative path with
// "/" separators, sorted by name so that the same folder gives the same bytes.
IoResult<std::vector<Member>> folder_members(const fs::path& folder, const std::string& prefix) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        return io_fail(ErrorKind::not_found, path_text(folder) + " is not a folder");
    }
    std::vector<Member> members;
    fs::recursive_directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::string rel = path_text(it->path().lexically_relative(folder).generic_string());
        members.push_back({prefix + rel, it->path()});
    }
    if (ec) return std::unexpected(fs_error(ec, folder));
    std::ranges::sort(members, {}, &Member::name);
    return members;
}

IoResult<void> copy_into(File& out, const fs::path& source) {
    auto in = File::open_read(source);
    if (!in) return std::unexpected(in.error());
    std::array<std::uint8_t, 1 << 16> buffer;
    for (;;) {
        const auto got = in->read(buffer);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return {};
        if (auto put = out.write_all(std::span(buffer).first(*got)); !put) return put;
    }
}

IoError with_path(IoError error, const fs::path& path) {
    error.text = path_text(path) + ": " + error.text;
    return error;
}

// The stub, an archive of `members` (files, then in-memory members last), the trailer.
IoResult<void> write_container(const fs::path& stub, const std::vector<Member>& members,
                               const std::vector<std::pair<std::string, fs::path>>& tail, const fs::path& out_path) {
    auto out = File::create(out_path);
    if (!out) return std::unexpected(with_path(out.error(), out_path));
    if (auto r = copy_into(*out, stub); !r) return std::unexpected(with_path(r.error(), stub));
    auto zip_start = out->size();
    if (!zip_start) return std::unexpected(zip_start.error());
    if (auto r = out->seek(*zip_start); !r) return r;

    ZipWriter zip(*out, *zip_start);
    for (const auto& m : members) {
        if (auto r = zip.add_file(m.name, m.source); !r) return std::unexpected(with_path(r.error(), m.source));
    }
    for (const auto& [name, source] : tail) {
        if (auto r = zip.add_file(name, source); !r) return std::unexpected(with_path(r.error(), source));
    }
    if (auto end = zip.finish(); !end) return std::unexpected(end.error());

    std::array<std::uint8_t, trailer_size> trailer{};
    for (int i = 0; i < 8; ++i) trailer[i] = static_cast<std::uint8_t>(*zip_start >> (8 * i));
    std::copy_n(payload_magic, 8, trailer.begin() + 8);
    if (auto r = out->write_all(trailer); !r) return r;
    return out->close();
}

// Removes a work file when the packing does not finish.
struct TempFile {
    fs::path path;
    bool keep = false;
    ~TempFile() {
        std::error_code ec;
        if (!keep) fs::remove(path, ec);
    }
};

}  // namespace

IoResult<void> make_installer(const Inputs& in, const fs::path& out) {
    std::vector<Member> head{{"config.toml", in.config}};
    {
        std::error_code ec;
        if (!fs::is_regular_file(in.config, ec))
            return io_fail(ErrorKind::not_found, path_text(in.config) + " is not a file");
        if (!fs::is_regular_file(in.stub, ec))
            return io_fail(ErrorKind::not_found, path_text(in.stub) + " is not a file");
    }
    if (in.theme) {
        auto theme = folder_members(*in.theme, "theme/");
        if (!theme) return std::unexpected(theme.error());
        head.insert(head.end(), theme->begin(), theme->end());
    }
    auto payload = folder_members(in.product, "payload/");
    if (!payload) return std::unexpected(payload.error());

    const std::string stem = path_text(out.filename());
    TempFile uninstaller{out.parent_path() / (stem + ".uninstaller.tmp")};
    TempFile installer{out.parent_path() / (stem + ".tmp")};

    if (auto r = write_container(in.stub, head, {}, uninstaller.path); !r) return r;

    std::vector<Member> all = head;
    all.insert(all.end(), payload->begin(), payload->end());
    std::vector<std::pair<std::string, fs::path>> tail{{"uninstaller.exe", uninstaller.path}};
    if (in.webview2_setup) tail.emplace_back("webview2-setup.exe", *in.webview2_setup);
    if (auto r = write_container(in.stub, all, tail, installer.path); !r) return r;

    std::error_code ec;
    fs::rename(installer.path, out, ec);
    if (ec) return std::unexpected(fs_error(ec, out));
    installer.keep = true;
    return {};
}

}  // namespace veln::pack
