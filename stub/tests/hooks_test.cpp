/*
 * Checks how configured hooks run: run_hook fills in the placeholders in the program and in each
 * argument, starts the program in a given folder and judges its exit code, and for a talking hook
 * with a reporter it sends each output line and then the exit code to the page while holding the
 * hook's input handle in the TalkSlot, where write_to_hook can send lines to it. hook_child.exe
 * follows the steps given as its arguments, with hex keeping arbitrary bytes intact inside one
 * argument. Page records the events under a mutex because a hook may run on another thread while
 * the test reads them. The later tests cover choosing the before-install hooks and
 * run_before_install_hooks, which extracts the payload files the hooks name into a temporary
 * folder beside the target, may close the running product first, and removes that folder
 * afterwards.
 */
#include "install/hooks.hpp"

#include <windows.h>
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/file.hpp"
#include "base/utf.hpp"
#include "install/processes.hpp"
#include "testing/archives.hpp"
#include "testing/files.hpp"
#include "testing/processes.hpp"

namespace veln {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

fs::path hook_child() { return test::bin_folder() / "hook_child.exe"; }
std::string child_text() { return path_text(hook_child()); }

// Each byte becomes two lower-case digits, high half first, so "\n" gives "0a"; the cast to
// unsigned char keeps bytes from 0x80 up from going negative.
std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

// An after-install hook of the helper program, talking and failing on a nonzero code unless told
// otherwise.
veln::Run hook(std::vector<std::string> args, bool talk = true, bool fail_on_nonzero = true) {
    return veln::Run{child_text(), std::move(args), RunAt::AfterInstall, fail_on_nonzero, talk};
}

std::string missing_text() { return IoError::os(ERROR_FILE_NOT_FOUND).display(); }

// A result as text, so that a failing comparison shows it.
template <class T>
std::string outcome(const std::expected<T, std::string>& result) {
    if (!result) return result.error();
    if constexpr (std::is_same_v<T, bool>) {
        return *result ? "true" : "false";
    } else {
        return "ok";
    }
}

// A reporter that records what reaches the page, in order.
class Page {
public:
    // A copy is returned under the lock, so callers never read the list while the hook's thread
    // appends to it.
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool saw(const std::string& event) const {
        const auto seen = events();
        return std::find(seen.begin(), seen.end(), event) != seen.end();
    }

private:
    void add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    // The callbacks are declared before reporter, which refers to them, so they are built first.
    const std::function<void(std::string_view)> on_output_ = [this](std::string_view line) {
        add("out:" + std::string(line));
    };
    const std::function<void(std::int32_t)> on_exit_ = [this](std::int32_t code) {
        add("exit:" + std::to_string(code));
    };

public:
    TalkSlot slot;
    Reporter reporter{slot, on_output_, on_exit_};
};

// A holder that fails abnormally while it has the slot.
void poison(TalkSlot& slot) {
    // The exception is thrown while the slot is still locked, which leaves the slot marked for
    // every later taker; the catch keeps the test running.
    try {
        auto held = slot.lock();
        ASSERT_TRUE(held);
        throw std::runtime_error("failed inside");
    } catch (const std::runtime_error&) {
    }
}

// "\r\n" and "\n" both end a line, a single "\r" just before "\n" is dropped, and other carriage
// returns stay; for example "x\r\r\n" gives the line "x\r".
TEST(TalkingHook, SplitsTheOutputIntoLines) {
    struct Case {
        std::string name;
        std::vector<std::string> steps;
        std::vector<std::string> events;
    };
    const std::string long_line(20000, 'x');
    const Case cases[] = {
        {"mixed line ends", {"out", hex("a\r\nb\n\nc")}, {"out:a", "out:b", "out:", "out:c", "exit:0"}},
        {"one empty line", {"out", hex("\n")}, {"out:", "exit:0"}},
        {"final line feed adds no line", {"out", hex("one\ntwo\n")}, {"out:one", "out:two", "exit:0"}},
        {"one carriage return dropped", {"out", hex("x\r\r\n")}, {"out:x\r", "exit:0"}},
        {"a bare carriage return at the end", {"out", hex("x\n\r")}, {"out:x", "out:", "exit:0"}},
        {"bare carriage returns inside", {"out", hex("a\rb\n")}, {"out:a\rb", "exit:0"}},
        {"invalid UTF-8",
         {"out", hex("ok\xFF!\xC3\n\xE2\x82")},
         {"out:ok\xEF\xBF\xBD!\xEF\xBF\xBD", "out:\xEF\xBF\xBD", "exit:0"}},
        {"valid UTF-8 kept", {"out", hex("gr\xC3\xBC\xC3\x9F\n")}, {"out:gr\xC3\xBC\xC3\x9F", "exit:0"}},
        {"20,000 bytes in one line", {"fill", "20000", "out", hex("\n")}, {"out:" + long_line, "exit:0"}},
        {"20,000 bytes without a line feed", {"fill", "20000"}, {"out:" + long_line, "exit:0"}},
        {"no output", {"exit", "0"}, {"exit:0"}},
    };
    for (const Case& c : cases) {
        Page page;
        // A fresh page per case keeps the events of one case out of the next.
        EXPECT_EQ(outcome(run_hook(hook(c.steps), {}, test::bin_folder(), &page.reporter)), "ok") << c.name;
        EXPECT_EQ(page.events(), c.events) << c.name;
    }
}

// The exit event reaches the page even when the code then makes run_hook fail; 4294967295 appears
// as -1.
TEST(TalkingHook, ExitEventComesBeforeTheFailure) {
    struct Case {
        std::string code;
        bool fail_on_nonzero;
        std::string event;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {"2", true, "exit:2", child_text() + " failed (exit code 2)."},
        {"4294967295", true, "exit:-1", child_text() + " failed (exit code -1)."},
        {"2", false, "exit:2", std::nullopt},
        {"0", true, "exit:0", std::nullopt},
    };
    for (const Case& c : cases) {
        Page page;
        const auto result = run_hook(hook({"out", hex("last words\n"), "exit", c.code}, true, c.fail_on_nonzero), {},
                                     test::bin_folder(), &page.reporter);
        EXPECT_EQ(page.events(), (std::vector<std::string>{"out:last words", c.event})) << c.code;
        if (c.message) {
            EXPECT_EQ(outcome(result), *c.message) << c.code;
        } else {
            EXPECT_EQ(outcome(result), "ok") << c.code;
        }
    }
}

// The hook closes its output before waiting on its input; run_hook must still close that input and
// wait, so the page gets exit 5, and fail_on_nonzero off turns 5 into "ok".
TEST(TalkingHook, ClosedOutputEndsItsInputAndIsWaitedFor) {
    Page page;
    // The hook ends with 9 when its input stays open.
    EXPECT_EQ(outcome(run_hook(hook({"close", "await-eof", "20000", "exit", "5"}, true, false), {}, test::bin_folder(),
                               &page.reporter)),
              "ok");
    EXPECT_EQ(page.events(), std::vector<std::string>{"exit:5"});
}

// A write handle left in the slot is replaced by the new hook's input and closed; once all writers
// are closed, PeekNamedPipe on the reader fails with ERROR_BROKEN_PIPE.
TEST(TalkingHook, ReplacesAndClosesAStaleInputHandle) {
    Page page;
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 0));
    const UniqueHandle reader(read);
    **page.slot.lock() = UniqueHandle(write);
    ASSERT_TRUE(run_hook(hook({"exit", "0"}), {}, test::bin_folder(), &page.reporter));
    // The stale writer is closed, and the slot is empty again.
    DWORD available = 0;
    EXPECT_FALSE(PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    // After the hook ends the slot holds no handle again.
    EXPECT_FALSE(**page.slot.lock());
}

// A program that cannot start gives the "could not run" text and no events, talking or not.
TEST(Hook, MissingProgramCannotRun) {
    for (const bool talk : {true, false}) {
        Page page;
        const fs::path missing = test::bin_folder() / "no such hook.exe";
        const auto result = run_hook(veln::Run{path_text(missing), {}, RunAt::AfterInstall, true, talk}, {},
                                     test::bin_folder(), &page.reporter);
        EXPECT_EQ(outcome(result), "could not run " + path_text(missing) + ": " + missing_text()) << talk;
        EXPECT_TRUE(page.events().empty()) << talk;
    }
}

// A bare name such as "cmd" is found among the system's programs, and the talking hook's output
// and code reach the page.
TEST(Hook, BareProgramNamesComeFromTheSystemNotFromHere) {
    Page page;
    const veln::Run system{"cmd", {"/c", "echo from the system& exit 4"}, RunAt::AfterInstall, true, true};
    EXPECT_EQ(outcome(run_hook(system, {}, test::bin_folder(), &page.reporter)), "cmd failed (exit code 4).");
    EXPECT_EQ(page.events(), (std::vector<std::string>{"out:from the system", "exit:4"}));

    // The hook program lies beside this program and in the current folder,
    // where a planted copy could lie beside an installer.
    const fs::path current = fs::current_path();
    fs::current_path(test::bin_folder());
    const veln::Run beside{"hook_child.exe", {"exit", "0"}, RunAt::AfterInstall, true, false};
    EXPECT_EQ(outcome(run_hook(beside, {}, test::bin_folder(), nullptr)),
              "could not run hook_child.exe: " + missing_text());
    // The current folder is restored so later tests do not run in the bin folder.
    fs::current_path(current);
}

// A hook that does not talk, or a talking hook without a reporter, sends no events, yet its exit
// code is still judged; "cwd" shows that it runs in the folder passed to run_hook.
TEST(Hook, SilentHooksReportNothingAndJudgeTheExitCode) {
    struct Case {
        bool talk;
        bool with_reporter;
        std::string code;
        bool fail_on_nonzero;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {false, true, "0", true, std::nullopt},
        {false, true, "3", true, child_text() + " failed (exit code 3)."},
        {false, true, "3", false, std::nullopt},
        // A talking hook without a reporter, as in a silent run.
        {true, false, "3", true, child_text() + " failed (exit code 3)."},
        {true, false, "0", true, std::nullopt},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        Page page;
        const auto result =
            run_hook(hook({"cwd", path_text(folder / "cwd.txt"), "exit", c.code}, c.talk, c.fail_on_nonzero), {},
                     folder.path(), c.with_reporter ? &page.reporter : nullptr);
        if (c.message) {
            EXPECT_EQ(outcome(result), *c.message) << c.talk << c.code;
        } else {
            EXPECT_EQ(outcome(result), "ok") << c.talk << c.code;
        }
        EXPECT_TRUE(page.events().empty());
        EXPECT_EQ(test::read_file(folder / "cwd.txt"), path_text(folder.path()));
    }
}

// The first "target" variable wins over the later one; each word, including an empty one, one with
// quotes and one ending in a backslash, reaches the program as exactly one argument.
TEST(Hook, ExpandsEachWordAsOneArgument) {
    Page page;
    const std::string bin = path_text(test::bin_folder());
    const Variable variables[] = {{"target", bin}, {"payload", "C:\\with blank"}, {"target", "shadowed"}};
    const veln::Run run{"{target}\\hook_child.exe",
                        {"print-args", "{target}", "{payload}\\a b", "", "say \"hi\"\\", "{payload}{target}"},
                        RunAt::AfterInstall,
                        true,
                        true};
    ASSERT_TRUE(run_hook(run, variables, test::bin_folder(), &page.reporter));
    EXPECT_EQ(page.events(), (std::vector<std::string>{"out:" + bin, "out:C:\\with blank\\a b", "out:",
                                                       "out:say \"hi\"\\", "out:C:\\with blank" + bin, "exit:0"}));
}

// Expansion stops at the first error, so "{also" is never reached; the quoted word in the message
// has its backslashes doubled.
TEST(Hook, ExpansionFailureStartsNothing) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string message;
    };
    const Variable variables[] = {{"target", "C:\\T"}};
    TempFolder folder;
    const std::string marker = path_text(folder / "ran.txt");
    const Case cases[] = {
        {child_text(), {"cwd", marker, "{nope}", "{also"}, "unknown placeholder {nope} in \"{nope}\""},
        {child_text(), {"cwd", marker, "{target}\\{"}, "unclosed { in \"{target}\\\\{\""},
        // The arguments come first.
        {"{bad}", {"cwd", marker, "{worse}"}, "unknown placeholder {worse} in \"{worse}\""},
        {"{bad}\\x.exe", {"cwd", marker}, "unknown placeholder {bad} in \"{bad}\\\\x.exe\""},
    };
    for (const Case& c : cases) {
        Page page;
        const auto result = run_hook(veln::Run{c.program, c.args, RunAt::AfterInstall, true, true}, variables,
                                     folder.path(), &page.reporter);
        EXPECT_EQ(outcome(result), c.message);
        EXPECT_TRUE(page.events().empty());
    }
    // No case started the helper, since its "cwd" step would have written the marker.
    EXPECT_FALSE(fs::exists(marker));
}

TEST(WriteToHook, ReachesTheRunningHookLineByLine) {
    Page page;
    // Before any hook runs the slot is empty, so write_to_hook refuses.
    EXPECT_EQ(outcome(write_to_hook(page.slot, "early")), "No program is running that reads from Setup.");

    RunResult result;
    // The hook runs on its own thread because "echo 2" waits for two lines that this thread sends.
    std::thread run([&] {
        result = run_hook(hook({"out", hex("ready\n"), "echo", "2"}), {}, test::bin_folder(), &page.reporter);
    });
    // Waiting for "ready" ensures that the hook holds the slot before the writes.
    ASSERT_TRUE(test::wait_until([&] { return page.saw("out:ready"); }));
    // Refused lines leave no trace in the hook's input.
    EXPECT_EQ(outcome(write_to_hook(page.slot, "a\nb")), "veln.write takes one line, without line breaks.");
    EXPECT_EQ(outcome(write_to_hook(page.slot, "a\r")), "veln.write takes one line, without line breaks.");
    // Each accepted line is sent with "\r\n" appended, and an empty line sends only "\r\n", as the
    // hook's hex echoes show.
    EXPECT_TRUE(write_to_hook(page.slot, "yes"));
    EXPECT_TRUE(write_to_hook(page.slot, ""));
    run.join();

    EXPECT_EQ(outcome(result), "ok");
    EXPECT_EQ(page.events(),
              (std::vector<std::string>{"out:ready", "out:got:" + hex("yes\r\n"), "out:got:" + hex("\r\n"), "exit:0"}));
    // Once the hook has ended the slot is empty again and writes are refused.
    EXPECT_EQ(outcome(write_to_hook(page.slot, "late")), "No program is running that reads from Setup.");
}

// With the reading end closed, the write fails with the system's text and its "(os error" number
// in parentheses.
TEST(WriteToHook, ReportsAHookThatStoppedReading) {
    TalkSlot slot;
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 0));
    CloseHandle(read);
    **slot.lock() = UniqueHandle(write);
    const auto result = write_to_hook(slot, "yes");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("The program stopped reading: ")) << result.error();
    EXPECT_TRUE(result.error().ends_with(")")) << result.error();
    EXPECT_NE(result.error().find("(os error "), std::string::npos) << result.error();
}

// After poison, each later write gets poisoned_lock_message, yet a line with a break is still
// refused for its text first.
TEST(PoisonedTalkSlot, EveryLaterTakerLearnsIt) {
    Page page;
    poison(page.slot);
    EXPECT_EQ(outcome(write_to_hook(page.slot, "yes")), poisoned_lock_message);
    // The line check comes first.
    EXPECT_EQ(outcome(write_to_hook(page.slot, "a\nb")), "veln.write takes one line, without line breaks.");

    // A talking hook starts but is neither waited for nor reported; its input
    // closes with our handles, so it ends by itself.
    EXPECT_EQ(outcome(run_hook(hook({"await-eof", "20000"}), {}, test::bin_folder(), &page.reporter)),
              "could not run " + child_text() + ": " + poisoned_lock_message);
    EXPECT_TRUE(page.events().empty());
    EXPECT_EQ(outcome(write_to_hook(page.slot, "yes")), poisoned_lock_message);

    // A hook that does not talk never takes the slot.
    EXPECT_EQ(outcome(run_hook(hook({"exit", "0"}, false), {}, test::bin_folder(), &page.reporter)), "ok");
}

// Only before-install hooks are chosen, as pointers in configuration order; an empty list gives
// none.
TEST(BeforeInstallHooks, SelectsInConfigurationOrder) {
    std::vector<veln::Run> runs(5);
    runs[0].at = RunAt::AfterInstall;
    runs[1].at = RunAt::BeforeInstall;
    runs[2].at = RunAt::BeforeUninstall;
    runs[3].at = RunAt::BeforeInstall;
    runs[4].at = RunAt::BeforeInstall;
    EXPECT_EQ(before_install_hooks(runs), (std::vector<const veln::Run*>{&runs[1], &runs[3], &runs[4]}));
    EXPECT_TRUE(before_install_hooks({}).empty());
}

// A copy of the hook program as the product tool.exe, started in the
// install folder; its process handle.
UniqueHandle start_product(const fs::path& target) {
    fs::create_directories(target);
    fs::copy_file(hook_child(), target / "tool.exe");
    PROCESS_INFORMATION info{};
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring line = L"\"" + (target / "tool.exe").native() + L"\"";
    // A failed start returns an empty handle; the thread handle is closed at once because only the
    // process handle is needed.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return {};
    CloseHandle(info.hThread);
    return UniqueHandle(info.hProcess);
}

// An install next to a payload with a setup script and a copy of the hook
// program.
class BeforeInstall : public ::testing::Test {
protected:
    // The payload names SETUP.cmd in upper case under Tools, while the hooks later name it in
    // lower case.
    void SetUp() override {
        test::write_installer(folder / "setup.exe", {{"payload/Tools/SETUP.cmd", "setup script\r\n", {}},
                                                     {"payload/bin/hook_child.exe", {}, hook_child()}});
        auto opened = Archive::open(folder / "setup.exe");
        // Opening must succeed and find an archive; only then is it moved into archive.
        ASSERT_TRUE(opened && *opened);
        archive.emplace(std::move(**opened));
        config.product = "Tool";
        config.main_exe = L"tool.exe";
        // close_running starts off so that only the closing tests stop the product.
        config.close_running = false;
    }

    void add_hook(std::string program, std::vector<std::string> args, bool fail_on_nonzero = true) {
        config.run.push_back(
            veln::Run{std::move(program), std::move(args), RunAt::BeforeInstall, fail_on_nonzero, true});
    }

    std::expected<bool, std::string> run(const Reporter* reporter) {
        return run_before_install_hooks(*archive, config, target, parent, reporter);
    }

    TempFolder folder;
    const fs::path parent = folder / "Programs";
    const fs::path target = parent / "Tool";
    // The temporary folder for payload files lies inside the parent folder.
    const fs::path temporary = before_install_folder(parent).native();
    std::optional<Archive> archive;
    Config config;
    Page page;
};

TEST_F(BeforeInstall, TemporaryFolderIsNamedForThisProcess) {
    EXPECT_EQ(temporary, parent / (".veln-before-install-" + std::to_string(GetCurrentProcessId())));
}

// The result is false because nothing was closed.
TEST_F(BeforeInstall, ExtractsNamedPayloadFilesAndRunsInTheParent) {
    fs::create_directories(parent);
    // Left over from an earlier run with this process id.
    test::write_file(temporary / "stale.txt", "stale");
    config.run.push_back(veln::Run{"", {}, RunAt::AfterInstall, true, false});
    const std::string payload = path_text(temporary);
    // Payload paths match case-insensitively; {payload} is the temporary folder and {target} the
    // install folder, and "pwd" shows that the hooks run in the parent.
    add_hook(child_text(), {"pwd", "cat", "{payload}\\tools\\setup.cmd", "print-args", "{payload}\\tools\\setup.cmd",
                            "--data={payload}\\bin\\hook_child.exe", "{target}"});
    // The program itself may come from the payload; the stale file is gone.
    add_hook("{payload}\\bin\\hook_child.exe", {"cat", "{payload}\\Tools\\Setup.cmd", "cat", payload + "\\stale.txt"},
             false);

    EXPECT_EQ(outcome(run(&page.reporter)), "false");
    EXPECT_EQ(page.events(),
              (std::vector<std::string>{"out:" + path_text(parent), "out:setup script",
                                        "out:" + payload + "\\tools\\setup.cmd",
                                        "out:--data=" + payload + "\\bin\\hook_child.exe", "out:" + path_text(target),
                                        "exit:0", "out:setup script", "exit:103"}));
    // The temporary folder is gone after the run.
    EXPECT_FALSE(fs::exists(temporary));
}

// A named file missing from the payload stops the list before that hook starts, so the third hook
// never runs, and the temporary folder is still removed.
TEST_F(BeforeInstall, MissingPayloadFileStopsTheListAndCleansUp) {
    fs::create_directories(parent);
    add_hook(child_text(), {"cat", "{payload}\\tools\\setup.cmd"});
    add_hook(child_text(), {"{payload}/tools/missing.cmd"});
    add_hook(child_text(), {"out", hex("never\n")});
    EXPECT_EQ(outcome(run(&page.reporter)),
              "could not extract tools/missing.cmd: payload/tools/missing.cmd is not in this archive");
    EXPECT_EQ(page.events(), (std::vector<std::string>{"out:setup script", "exit:0"}));
    EXPECT_FALSE(fs::exists(temporary));
}

// A failing hook stops the list and the temporary folder is still removed.
TEST_F(BeforeInstall, FailingHookCleansUp) {
    fs::create_directories(parent);
    add_hook(child_text(), {"cat", "{payload}\\tools\\setup.cmd", "exit", "3"});
    add_hook(child_text(), {"out", hex("never\n")});
    EXPECT_EQ(outcome(run(&page.reporter)), child_text() + " failed (exit code 3).");
    EXPECT_EQ(page.events(), (std::vector<std::string>{"out:setup script", "exit:3"}));
    EXPECT_FALSE(fs::exists(temporary));
}

// Without before-install hooks, the temporary folder is not touched and the running product is not
// closed even with close_running on; WAIT_TIMEOUT shows that it still runs.
TEST_F(BeforeInstall, WithoutHooksNothingIsClosedOrTouched) {
    config.close_running = true;
    config.run.push_back(veln::Run{child_text(), {}, RunAt::AfterInstall, true, false});
    test::write_file(temporary / "kept.txt", "kept");
    const UniqueHandle process = start_product(target);
    ASSERT_TRUE(process);

    EXPECT_EQ(outcome(run(&page.reporter)), "false");
    EXPECT_EQ(test::read_file(temporary / "kept.txt"), "kept");
    EXPECT_EQ(WaitForSingleObject(process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

// The product runs from the install folder when the install starts.
class ClosingBeforeInstall : public BeforeInstall {
protected:
    // Each start of the product appends "started\n" to tool.exe.started, so the wait ensures that
    // it runs before the test begins.
    void SetUp() override {
        BeforeInstall::SetUp();
        config.close_running = true;
        ASSERT_TRUE(start_product(target));
        ASSERT_TRUE(test::wait_until([&] { return test::read_file(started) == "started\n"; }));
    }
    // Whether a copy of the product runs now; it is ended.
    bool product_runs() {
        const auto ended = close_programs(target, "", std::chrono::seconds(10));
        return ended && *ended;
    }
    const fs::path started = target / "tool.exe.started";
};

// After a failure with per-user scope the closed product is started again, and a second "started"
// line appears.
TEST_F(ClosingBeforeInstall, ClosedProductComesBackAfterAFailureForTheUser) {
    add_hook(child_text(), {"exit", "3"});
    EXPECT_EQ(outcome(run(nullptr)), child_text() + " failed (exit code 3).");
    EXPECT_TRUE(test::wait_until([&] { return test::read_file(started) == "started\nstarted\n"; }));
    EXPECT_TRUE(product_runs());
}

// For machine scope the product closed before a failing hook is not started again.
TEST_F(ClosingBeforeInstall, ClosedProductStaysClosedForTheMachine) {
    config.scope = Scope::Machine;
    add_hook(child_text(), {"exit", "3"});
    EXPECT_EQ(outcome(run(nullptr)), child_text() + " failed (exit code 3).");
    EXPECT_FALSE(product_runs());
}

// Success returns true because the product was closed.
TEST_F(ClosingBeforeInstall, SuccessTellsThatProgramsWereClosed) {
    add_hook(child_text(), {"exit", "0"});
    EXPECT_EQ(outcome(run(nullptr)), "true");
    EXPECT_FALSE(product_runs());
}

}  // namespace
}  // namespace veln
