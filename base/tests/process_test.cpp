/*
 * Tests command_line by parsing its output back with CommandLineToArgvW and by the exact text it
 * writes. It tests start_process by running a probe program with a command word (args, echo, exit,
 * handle, cwd) and checking its pipes, exit code or report file. Further tests cover the working
 * folder, the error for a missing program, the folders searched for a bare name, and
 * system_program.
 */
#include "base/process.hpp"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <filesystem>
#include <memory>

#include "base/utf.hpp"
#include "testing/files.hpp"
#include "testing/processes.hpp"

namespace veln {
namespace {

// What CommandLineToArgvW makes of a command line, as UTF-8.
std::vector<std::string> parse(const std::wstring& line) {
    int count = 0;
    // The array that CommandLineToArgvW allocates is freed with LocalFree when the unique_ptr
    // leaves scope.
    const std::unique_ptr<wchar_t*, decltype(&LocalFree)> argv(CommandLineToArgvW(line.c_str(), &count), &LocalFree);
    std::vector<std::string> words;
    for (int i = 0; i < count; ++i) words.push_back(utf8_lossy(argv.get()[i]));
    return words;
}

// These stress quoting: empty and blank arguments, quotes, runs of backslashes before a quote or
// at the end, shell characters, non-ASCII UTF-8 and a newline.
const std::vector<std::string> nasty_args = {
    "",
    " ",
    "plain",
    "two words",
    "tab\there",
    "\"",
    "\"\"",
    "say \"hi\"",
    "\\",
    "\\\\",
    "trailing\\",
    "trailing blank\\",
    "trailing blank\\\\",
    "a\\\"b",
    "a\\\\\"b c",
    "C:\\Program Files\\Tool\\",
    "\\\\server\\share\\x y",
    "\\\"",
    "end quote\"",
    "%PATH%",
    "a&b|c<d>e^f",
    "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80",
    "new\nline",
};

TEST(CommandLine, RoundTripsThroughCommandLineToArgv) {
    const std::filesystem::path program = L"C:\\Program Files\\Tool Box\\run.exe";
    for (const std::string& arg : nasty_args) {
        const auto words = parse(command_line(program, {arg}));
        // Exactly two words means the argument was neither split nor dropped; an empty argument
        // must come back as "".
        ASSERT_EQ(words.size(), 2u) << "argument [" << arg << "]";
        EXPECT_EQ(words[0], path_text(program));
        EXPECT_EQ(words[1], arg);
    }
    // All at once, so that no argument bleeds into its neighbour.
    auto words = parse(command_line(program, nasty_args));
    // The count includes one more word for the program name, which is then erased before
    // comparing.
    ASSERT_EQ(words.size(), nasty_args.size() + 1);
    words.erase(words.begin());
    EXPECT_EQ(words, nasty_args);
}

TEST(CommandLine, QuotesOnlyWhatNeedsIt) {
    struct Case {
        std::string arg;
        std::wstring written;
    };
    const Case cases[] = {
        {"/C", L"/C"},     {"", L"\"\""},   {"a b", L"\"a b\""},       {"a\"b", L"a\\\"b"},
        {"a\\b", L"a\\b"}, {"a\\", L"a\\"}, {"a b\\", L"\"a b\\\\\""}, {"a\\\"b", L"a\\\\\\\"b"},
    };
    // The program is always quoted. An argument is quoted only if it is empty or has a blank.
    // Backslashes are doubled only before a quote, the closing one included: a\"b (one backslash)
    // becomes a\\\"b, the backslash doubled plus one that escapes the quote.
    for (const Case& c : cases) EXPECT_EQ(command_line(L"p", {c.arg}), L"\"p\" " + c.written) << c.arg;
}

TEST(CommandLine, AppendsTheRawTailUnquoted) {
    // The third argument is appended verbatim after the quoted ones, so its quotes and & reach the
    // program exactly as written.
    EXPECT_EQ(command_line(L"C:\\w\\cmd.exe", {"/C"}, "echo \"x y\" & exit"),
              L"\"C:\\w\\cmd.exe\" /C echo \"x y\" & exit");
    // With no arguments, the result is the quoted program alone, with no trailing blank.
    EXPECT_EQ(command_line(L"p", {}), L"\"p\"");
}

std::string read_all(HANDLE pipe) {
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    return text;
}

ChildProcess start_probe(std::vector<std::string> args, StdHandles handles = StdHandles::pipes) {
    ProcessSpec spec;
    spec.program = test::probe_exe();
    spec.args = std::move(args);
    spec.creation_flags = CREATE_NO_WINDOW;
    spec.std_handles = handles;
    auto child = start_process(spec);
    if (!child) ADD_FAILURE() << child.error().display();
    // On failure the test is marked failed and an empty ChildProcess comes back, so the caller's
    // ASSERT_TRUE(child.process) stops the test.
    return child ? std::move(*child) : ChildProcess{};
}

TEST(StartProcess, ChildReceivesEveryArgumentUnchanged) {
    std::vector<std::string> args = {"args"};
    args.insert(args.end(), nasty_args.begin(), nasty_args.end());
    ChildProcess child = start_probe(args);
    ASSERT_TRUE(child.process);
    child.input.reset();
    const std::string output = read_all(child.output.get());
    std::string expected;
    // Each argument is expected to be followed by a NUL, so empty arguments and blanks inside an
    // argument stay distinguishable in the output.
    for (const std::string& arg : nasty_args) expected += arg + '\0';
    EXPECT_EQ(output, expected);
    // value_or(99) turns a failed wait into a value that fails the check, and no probe command
    // here exits with 99.
    EXPECT_EQ(wait_for_exit(child.process.get()).value_or(99), 0u);
}

TEST(StartProcess, PipesCarryInputAndOutput) {
    ChildProcess child = start_probe({"echo"});
    ASSERT_TRUE(child.input && child.output);
    const std::string line = "yes\r\n";
    DWORD wrote = 0;
    ASSERT_TRUE(WriteFile(child.input.get(), line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr));
    // Closing our end is what lets the child see the end of its input.
    child.input.reset();
    EXPECT_EQ(read_all(child.output.get()), line);
    EXPECT_EQ(wait_for_exit(child.process.get()).value_or(99), 0u);
}

TEST(StartProcess, ReportsTheExitCode) {
    // 4294967295 is the largest DWORD, so this shows the exit code arrives neither truncated nor
    // sign-changed. Null handles must also leave both pipe members empty.
    ChildProcess child = start_probe({"exit", "4294967295"}, StdHandles::null);
    ASSERT_TRUE(child.process);
    EXPECT_FALSE(child.input || child.output);
    EXPECT_EQ(wait_for_exit(child.process.get()).value_or(99), 4294967295u);
}

TEST(StartProcess, NullInputEndsAtOnce) {
    // With null handles, the echo probe sees end of input at once, so it must exit 0 rather than
    // wait.
    ChildProcess child = start_probe({"echo"}, StdHandles::null);
    ASSERT_TRUE(child.process);
    EXPECT_EQ(wait_for_exit(child.process.get()).value_or(99), 0u);
}

TEST(StartProcess, ChildInheritsNoOtherHandle) {
    // An inheritable handle of this process that no child should receive.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // The event is created inheritable on purpose, so only the spawn code can keep it from
    // reaching the child.
    const UniqueHandle event(CreateEventW(&inherit, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event);
    // The handle's numeric value is passed as decimal text, and the probe must still exit 0 under
    // each of the three std_handles modes.
    const auto value = std::to_string(reinterpret_cast<std::uintptr_t>(event.get()));
    for (const StdHandles handles : {StdHandles::inherit, StdHandles::null, StdHandles::pipes}) {
        ChildProcess child = start_probe({"handle", value}, handles);
        ASSERT_TRUE(child.process);
        EXPECT_EQ(wait_for_exit(child.process.get()).value_or(99), 0u) << static_cast<int>(handles);
    }
}

TEST(StartProcess, UsesTheWorkingFolder) {
    test::TempFolder folder;
    const auto report = folder / "cwd.txt";
    // Run from inside the folder, so that the fixture ends it whatever happens.
    std::filesystem::copy_file(test::probe_exe(), folder / "probe.exe");
    ProcessSpec spec;
    spec.program = folder / "probe.exe";
    spec.args = {"cwd", path_text(report)};
    spec.working_folder = folder.path();
    spec.creation_flags = CREATE_NO_WINDOW;
    spec.std_handles = StdHandles::null;
    auto child = start_process(spec);
    ASSERT_TRUE(child) << child.error().display();
    // This polls until the probe has written its report. equivalent is used instead of a text
    // comparison, so a different spelling of the same folder still passes.
    ASSERT_TRUE(test::wait_until([&] { return !test::read_file(report).empty(); }));
    EXPECT_TRUE(std::filesystem::equivalent(path_from_utf8(test::read_file(report)).native(), folder.path()))
        << test::read_file(report);
}

TEST(StartProcess, MissingProgramFailsWithTheSystemError) {
    ProcessSpec spec;
    spec.program = test::bin_folder() / "no such program.exe";
    const auto child = start_process(spec);
    ASSERT_FALSE(child);
    // ERROR_FILE_NOT_FOUND is 2, which is why the display text must end in " (os error 2)".
    EXPECT_EQ(child.error().os_code, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(child.error().display().ends_with(" (os error 2)")) << child.error().display();
}

// A bare name comes from the system folders or an absolute PATH entry, never
// from this program's folder, the current folder or a relative PATH entry.
TEST(StartProcess, FindsABareNameOnlyInTheSystemFoldersAndAbsolutePathEntries) {
    namespace fs = std::filesystem;
    test::TempFolder folder;
    for (const char* sub : {"on path", "relative"}) fs::create_directories(folder / sub);
    fs::copy_file(test::probe_exe(), folder / "on path" / "path_probe.exe");
    fs::copy_file(test::probe_exe(), folder / "relative" / "relative_probe.exe");
    fs::copy_file(test::probe_exe(), folder / "here_probe.exe");

    // Put back before the folder goes, which it could not while current.
    struct Restore {
        fs::path current = fs::current_path();
        // Called with a null buffer, the function returns the size needed including the
        // terminator. The constructor then fills the buffer and shrinks it to the returned length,
        // which leaves out the terminator.
        std::wstring path = std::wstring(GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
        Restore() { path.resize(GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size()))); }
        ~Restore() {
            // restore is declared after folder, so it is destroyed first. The current folder moves
            // out of the temporary folder before TempFolder removes it.
            fs::current_path(current);
            SetEnvironmentVariableW(L"PATH", path.c_str());
        }
    } restore;
    fs::current_path(folder.path());
    // The relative entry comes first. The absolute entry is wrapped in quotes, so a quoted PATH
    // entry must also be searched.
    const std::wstring path = L"relative;\"" + (folder / "on path").native() + L"\"";
    ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", path.c_str()));

    struct Case {
        const wchar_t* program;
        std::vector<std::string> args;
        bool found;
    };
    // cmd must come from the system folders, and path_probe from the absolute entry even without
    // ".exe". The three other names must fail with ERROR_FILE_NOT_FOUND rather than run from
    // elsewhere.
    const Case cases[] = {
        {L"cmd", {"/C", "exit 0"}, true},
        {L"path_probe", {"exit", "0"}, true},
        {L"relative_probe.exe", {"exit", "0"}, false},
        {L"here_probe.exe", {"exit", "0"}, false},
        {L"probe.exe", {"exit", "0"}, false},
    };
    for (const Case& c : cases) {
        ProcessSpec spec;
        spec.program = c.program;
        spec.args = c.args;
        spec.creation_flags = CREATE_NO_WINDOW;
        spec.std_handles = StdHandles::null;
        auto child = start_process(spec);
        ASSERT_EQ(child.has_value(), c.found) << path_text(c.program);
        if (child) {
            EXPECT_EQ(wait_for_exit(child->process.get()).value_or(99), 0u) << path_text(c.program);
        } else {
            EXPECT_EQ(child.error().os_code, ERROR_FILE_NOT_FOUND) << path_text(c.program);
        }
    }
}

TEST(SystemProgram, NamesTheSystemFoldersCmd) {
    // The result must be an existing file named cmd.exe. Running it with "exit 7" then shows the
    // code 7 reaching wait_for_exit with std_handles left at its default.
    const auto cmd = system_program(L"cmd.exe");
    ASSERT_TRUE(cmd) << cmd.error().display();
    EXPECT_TRUE(std::filesystem::is_regular_file(cmd->native())) << path_text(*cmd);
    EXPECT_EQ(cmd->filename(), L"cmd.exe");
    ProcessSpec spec;
    spec.program = *cmd;
    spec.args = {"/C", "exit 7"};
    spec.creation_flags = CREATE_NO_WINDOW;
    auto child = start_process(spec);
    ASSERT_TRUE(child) << child.error().display();
    EXPECT_EQ(wait_for_exit(child->process.get()).value_or(99), 7u);
}

}  // namespace
}  // namespace veln
