/*
 * Starts child processes on Windows. start_process finds the program through a restricted folder
 * search, builds a quoted command line, prepares the child's three standard handles as inherited
 * copies, NUL or pipes, and limits inheritance to exactly those handles before calling
 * CreateProcessW. The returned ChildProcess owns the process and thread handles and this side's
 * pipe ends; wait_for_exit blocks on the process and reads its exit code. run_system_program
 * chains these steps for a program in the system folder, and executable_path reports this
 * program's own file.
 */
#include "base/process.hpp"

#include <array>
#include <memory>
#include <span>

#include "base/system_folders.hpp"
#include "base/utf.hpp"

namespace veln {

void append_argument(std::wstring& line, std::wstring_view arg) {
    // An empty argument would vanish without quotes, and an unquoted space or tab would split it.
    const bool enclose = arg.empty() || arg.find_first_of(L" \t") != std::wstring_view::npos;
    if (enclose) line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as escapes only right before a double quote.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    // Trailing backslashes are doubled only when the closing quote follows them; otherwise they
    // stay literal.
    line.append(enclose ? backslashes * 2 : backslashes, L'\\');
    if (enclose) line += L'"';
}

std::wstring command_line(const Path& program, const std::vector<std::string>& args, std::string_view raw_tail) {
    // The program name is read up to the next double quote, without escapes.
    std::wstring line = L"\"" + program.native() + L"\"";
    for (const std::string& arg : args) {
        line += L' ';
        append_argument(line, widen(arg));
    }
    // raw_tail is appended unescaped, for text already in command-line form.
    if (!raw_tail.empty()) {
        line += L' ';
        line += widen(raw_tail);
    }
    return line;
}

namespace {

// An inheritable duplicate of one of this process's standard handles; empty
// when there is none.
UniqueHandle inheritable_copy(HANDLE handle) {
    // A null handle and INVALID_HANDLE_VALUE both mean there is no standard handle. A failed
    // duplication also leaves that slot empty, so the child gets nothing there.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return {};
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return {};
    return UniqueHandle(copy);
}

IoResult<UniqueHandle> open_null(DWORD access) {
    // bInheritHandle is TRUE, so the NUL handle is inheritable from the start.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE handle =
        CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(IoError::last_os());
    return UniqueHandle(handle);
}

// A pipe whose one end the child inherits; the other stays here.
struct Pipe {
    UniqueHandle read;
    UniqueHandle write;
};

IoResult<Pipe> make_pipe(bool child_reads) {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    // Null attributes create both ends non-inheritable; only the child's end is switched on below,
    // so this side's end never reaches the child.
    if (!CreatePipe(&read, &write, nullptr, 0)) return std::unexpected(IoError::last_os());
    // Both ends are wrapped before SetHandleInformation, so both close if it fails.
    Pipe pipe{UniqueHandle(read), UniqueHandle(write)};
    HANDLE child_end = child_reads ? read : write;
    if (!SetHandleInformation(child_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        return std::unexpected(IoError::last_os());
    return pipe;
}

// Limits inheritance to the listed handles, so that a child never holds the
// other end of a pipe or a handle meant for another child.
class HandleList {
public:
    // The first call only reports the size needed for one attribute; the second builds the list in
    // storage of that size.
    IoResult<void> init(std::span<HANDLE> handles) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_ = std::make_unique<unsigned char[]>(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            storage_.reset();
            return std::unexpected(IoError::last_os());
        }
        // list_ is set only after a successful initialisation, so the destructor deletes only an
        // initialised list.
        list_ = list;
        // The attribute refers to the caller's array rather than copying it, so that array must
        // stay alive until CreateProcessW has run; start_process's local array does.
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                       handles.size() * sizeof(HANDLE), nullptr, nullptr))
            return std::unexpected(IoError::last_os());
        return {};
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }
    HandleList() = default;
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;
    ~HandleList() {
        if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
    }

private:
    std::unique_ptr<unsigned char[]> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// The folders a program named without any folder is looked for in: the
// system folders, then the absolute entries of PATH. CreateProcessW would
// try this program's own folder and the current folder first, where a
// downloaded installer may find a planted program of the same name.
std::vector<Path> search_folders() {
    std::vector<Path> folders;
    for (const auto lookup : {system_folder, windows_folder}) {
        if (auto folder = lookup()) folders.push_back(std::move(*folder));
    }
    std::wstring path(GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
    // The first call returns the size including the terminator, and the second returns the length
    // without it, which shrinks the string. An unset PATH gives an empty string.
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size())));
    // The <= reads the entry after the last semicolon. Empty and relative entries are dropped:
    // "C:\Tools;bin;" keeps only C:\Tools.
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t end = path.find(L';', at);
        if (end == std::wstring::npos) end = path.size();
        std::wstring entry = path.substr(at, end - at);
        // An entry written in quotes is used without them.
        if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"')
            entry = entry.substr(1, entry.size() - 2);
        if (Path(entry).is_absolute()) folders.emplace_back(entry);
        at = end + 1;
    }
    return folders;
}

// A program named without a folder, found in the search folders, with
// ".exe" added when it has no extension; a path with a folder as written.
IoResult<Path> program_file(const Path& program) {
    // A name with any root or folder part is used as written, without searching: "tools\x.exe" has
    // a parent path.
    if (program.has_root_name() || program.has_root_directory() || program.has_parent_path()) return program;
    std::vector<Path> names{program};
    // Without an extension, each folder is tried with the bare name first and then with .exe
    // added: "cmd" tries folder\cmd, then folder\cmd.exe.
    if (!program.has_extension()) names.emplace_back(program.native() + L".exe");
    for (const Path& folder : search_folders()) {
        for (const Path& name : names) {
            const Path candidate = folder / name;
            // A folder bearing the program's name is skipped; the first matching file in folder
            // order wins.
            const DWORD attributes = GetFileAttributesW(candidate.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return candidate;
        }
    }
    // Reporting the system's file-not-found code makes the error kind not_found.
    return std::unexpected(IoError::os(ERROR_FILE_NOT_FOUND));
}

}  // namespace

IoResult<ChildProcess> start_process(const ProcessSpec& spec) {
    const auto program = program_file(spec.program);
    if (!program) return std::unexpected(program.error());
    std::wstring line = command_line(*program, spec.args, spec.raw_tail);
    ChildProcess child;

    // The child's ends; ours to close once the child has its copies.
    std::array<UniqueHandle, 3> child_std;
    switch (spec.std_handles) {
        case StdHandles::inherit:
            // A copy comes back empty when this process lacks that handle; empty slots are left
            // out of the inheritance list below.
            child_std[0] = inheritable_copy(GetStdHandle(STD_INPUT_HANDLE));
            child_std[1] = inheritable_copy(GetStdHandle(STD_OUTPUT_HANDLE));
            child_std[2] = inheritable_copy(GetStdHandle(STD_ERROR_HANDLE));
            break;
        case StdHandles::null:
            for (std::size_t i = 0; i < 3; ++i) {
                // Slot 0 is the child's input, so NUL is opened for reading there and for writing
                // in the two output slots.
                auto nul = open_null(i == 0 ? GENERIC_READ : GENERIC_WRITE);
                if (!nul) return std::unexpected(nul.error());
                child_std[i] = std::move(*nul);
            }
            break;
        case StdHandles::pipes: {
            auto input = make_pipe(true);
            if (!input) return std::unexpected(input.error());
            auto output = make_pipe(false);
            if (!output) return std::unexpected(output.error());
            // The child's ends go to child_std and this side's ends to the ChildProcess. The child
            // reads from input's read end and writes to output's write end; its standard error is
            // a copy of this process's.
            child_std[0] = std::move(input->read);
            child.input = std::move(input->write);
            child_std[1] = std::move(output->write);
            child.output = std::move(output->read);
            child_std[2] = inheritable_copy(GetStdHandle(STD_ERROR_HANDLE));
            break;
        }
    }

    // Only the handles present are listed, packed at the front, so count ranges from 0 to 3.
    std::array<HANDLE, 3> inherited{};
    std::size_t count = 0;
    for (const UniqueHandle& handle : child_std)
        if (handle) inherited[count++] = handle.get();

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    DWORD flags = spec.creation_flags;
    HandleList list;
    if (count > 0) {
        // Without any standard handle (a GUI parent), a console child makes
        // its own, as if nothing were passed.
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = child_std[0].get();
        startup.StartupInfo.hStdOutput = child_std[1].get();
        startup.StartupInfo.hStdError = child_std[2].get();
        // Inheritance limited to the listed handles takes effect only with the extended startup
        // info, which the flag below announces.
        if (auto made = list.init(std::span(inherited.data(), count)); !made) return std::unexpected(made.error());
        startup.lpAttributeList = list.get();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }

    PROCESS_INFORMATION info{};
    // A null folder leaves the child in this process's current folder.
    const wchar_t* folder = spec.working_folder ? spec.working_folder->c_str() : nullptr;
    // With no application name, Windows takes the program from the quoted first token of line,
    // which is the resolved path. The buffer is passed writable because CreateProcessW may modify
    // it. Inheritance is switched on only when handles are listed.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, count > 0 ? TRUE : FALSE, flags, nullptr, folder,
                        &startup.StartupInfo, &info))
        return std::unexpected(IoError::last_os());
    // child_std closes this side's copies of the child's ends when the function returns. Only the
    // child then holds them, so reading the output pipe reaches end-of-file once the child exits.
    child.pid = info.dwProcessId;
    child.process.reset(info.hProcess);
    child.thread.reset(info.hThread);
    return child;
}

IoResult<std::uint32_t> wait_for_exit(HANDLE process) {
    // Waits with no time limit, then reads the exit code as an unsigned value.
    if (WaitForSingleObject(process, INFINITE) == WAIT_FAILED) return std::unexpected(IoError::last_os());
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code)) return std::unexpected(IoError::last_os());
    return static_cast<std::uint32_t>(code);
}

IoResult<Path> system_program(std::wstring_view file_name) {
    // The program is taken only from the system folder; no search takes place.
    auto folder = system_folder();
    if (!folder) return std::unexpected(folder.error());
    return *folder / file_name;
}

IoResult<std::uint32_t> run_system_program(std::wstring_view file_name, std::vector<std::string> args) {
    auto program = system_program(file_name);
    if (!program) return std::unexpected(program.error());
    ProcessSpec spec;
    spec.program = std::move(*program);
    spec.args = std::move(args);
    // CREATE_NO_WINDOW keeps a console program from opening a window of its own.
    spec.creation_flags = CREATE_NO_WINDOW;
    auto child = start_process(spec);
    if (!child) return std::unexpected(child.error());
    // The child's handles close when this function returns, after the wait.
    return wait_for_exit(child->process.get());
}

IoResult<Path> executable_path() {
    std::wstring buffer(512, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::unexpected(IoError::last_os());
        // When the path does not fit, GetModuleFileNameW truncates it and returns the buffer size.
        // A length equal to the size therefore means doubling and retrying: a 600-character path
        // fails at 512 and fits at 1024.
        if (length < buffer.size()) {
            buffer.resize(length);
            return Path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace veln
