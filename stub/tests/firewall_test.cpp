#include "registration/firewall.hpp"

#include <gtest/gtest.h>

#include "base/utf.hpp"
#include "testing/stand_in.hpp"

namespace veln {
namespace {

namespace fs = std::filesystem;

// Each profile maps to its lower-case name, in the given order, with repeats kept.
TEST(ProfileNames, KeepOrderAndRepeats) {
    const Profile profiles[] = {Profile::Public, Profile::Domain, Profile::Private, Profile::Public};
    EXPECT_EQ(profile_names(profiles), (std::vector<std::string>{"public", "domain", "private", "public"}));
}

// The rule has two ports, two profiles in a non-sorted order, and a program path built from
// {target}.
FirewallRule tool_server() {
    return FirewallRule{
        "Tool Server", {8080, 8443}, Protocol::Tcp, {Profile::Private, Profile::Domain}, "{target}\\server.exe"};
}

// netsh replaced by the recording stand-in.
class Firewall : public ::testing::Test {
protected:
    test::StandIn netsh{L"netsh.exe"};
    const fs::path target = L"C:\\Program Files\\Tool";

    std::string program() const { return "\"" + path_text(netsh.path()) + "\""; }
    // The name argument is passed as it appears on the line, quoted when it holds a space
    // ("\"name=Tool Server\"") and bare otherwise ("name=Tool").
    std::string delete_line(std::string_view quoted_name) const {
        return program() + " advfirewall firewall delete rule " + std::string(quoted_name) + " dir=in";
    }
    // arguments() gives the arguments after the program, with quotes removed, so the lists can be
    // compared word by word.
    std::vector<std::vector<std::string>> argument_lists() const {
        std::vector<std::vector<std::string>> lists;
        for (const std::string& call : netsh.calls()) lists.push_back(test::StandIn::arguments(call));
        return lists;
    }
};

// Arguments holding spaces, the name and the program, are each quoted as one argument.
TEST_F(Firewall, AddDeletesTheOldRuleThenAddsTwelveArguments) {
    ASSERT_TRUE(add_firewall_rule(tool_server(), target));
    const auto calls = netsh.calls();
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0], delete_line("\"name=Tool Server\""));
    EXPECT_EQ(calls[1], program() +
                            " advfirewall firewall add rule \"name=Tool Server\" dir=in action=allow enable=yes "
                            "protocol=tcp profile=private,domain localport=8080,8443 "
                            "\"program=C:\\Program Files\\Tool\\server.exe\"");
    EXPECT_EQ(argument_lists(), (std::vector<std::vector<std::string>>{
                                    {"advfirewall", "firewall", "delete", "rule", "name=Tool Server", "dir=in"},
                                    {"advfirewall", "firewall", "add", "rule", "name=Tool Server", "dir=in",
                                     "action=allow", "enable=yes", "protocol=tcp", "profile=private,domain",
                                     "localport=8080,8443", "program=C:\\Program Files\\Tool\\server.exe"}}));
}

// Without ports there is no localport argument, and without a program there is no program
// argument; {target} is replaced at every occurrence.
TEST_F(Firewall, OptionalArgumentsFollowTheRule) {
    struct Case {
        FirewallRule rule;
        std::vector<std::string> tail;
    };
    const Case cases[] = {
        {{"Ports only", {53}, Protocol::Udp, {Profile::Public, Profile::Public}, std::nullopt},
         {"protocol=udp", "profile=public,public", "localport=53"}},
        {{"Program only", {}, Protocol::Tcp, {Profile::Domain}, "{target}\\bin\\{target}.exe"},
         {"protocol=tcp", "profile=domain", "program=C:\\Program Files\\Tool\\bin\\C:\\Program Files\\Tool.exe"}},
        // The name travels exactly as configured.
        {{" spaced ", {1, 65535}, Protocol::Tcp, {Profile::Private}, "D:\\fixed.exe"},
         {"protocol=tcp", "profile=private", "localport=1,65535", "program=D:\\fixed.exe"}},
    };
    for (const Case& c : cases) {
        netsh.clear_calls();
        ASSERT_TRUE(add_firewall_rule(c.rule, target)) << c.rule.name;
        const auto lists = argument_lists();
        ASSERT_EQ(lists.size(), 2U);
        std::vector<std::string> expected{"advfirewall",         "firewall", "add",          "rule",
                                          "name=" + c.rule.name, "dir=in",   "action=allow", "enable=yes"};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(lists[1], expected) << c.rule.name;
        // The delete before each add uses the same name.
        EXPECT_EQ(lists[0][4], "name=" + c.rule.name);
    }
}

// Each codes string scripts the delete's exit code and then the add's; 4294967295 is shown as -1,
// as a signed 32-bit code.
TEST_F(Firewall, NetshExitCodesOfTheAdd) {
    struct Case {
        std::string codes;
        std::string message;
    };
    FirewallRule back = tool_server();
    back.name = "Tool\\Server";
    const Case cases[] = {
        {"0 1", "could not add the firewall rule \"Tool Server\" (netsh exit code 1)."},
        {"0 4294967295", "could not add the firewall rule \"Tool Server\" (netsh exit code -1)."},
        // A failed delete (no such rule) is ignored.
        {"1 0", ""},
    };
    for (const Case& c : cases) {
        netsh.clear_calls();
        netsh.exit_codes(c.codes);
        const auto added = add_firewall_rule(tool_server(), target);
        EXPECT_EQ(added ? "" : added.error(), c.message) << c.codes;
        // Both calls happen in every case, even when the delete fails.
        EXPECT_EQ(netsh.calls().size(), 2U);
    }
    netsh.clear_calls();
    netsh.exit_codes("0 2");
    // A backslash in the rule's name is doubled in the quoted name of the message.
    EXPECT_EQ(add_firewall_rule(back, target),
              std::unexpected(std::string("could not add the firewall rule \"Tool\\\\Server\" (netsh exit code 2).")));
}

// The program is expanded only after the delete, so an unknown placeholder leaves the delete as
// the one call.
TEST_F(Firewall, ExpansionFailureAddsNothingAfterTheDelete) {
    FirewallRule rule = tool_server();
    rule.program = "{install}\\server.exe";
    EXPECT_EQ(add_firewall_rule(rule, target),
              std::unexpected(std::string("unknown placeholder {install} in \"{install}\\\\server.exe\"")));
    const auto calls = netsh.calls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0], delete_line("\"name=Tool Server\""));
}

// A failing delete and a missing netsh both pass without a result to check.
TEST_F(Firewall, DeleteIgnoresEveryOutcome) {
    netsh.exit_codes("1");
    delete_firewall_rule("Tool");
    EXPECT_EQ(netsh.calls(), std::vector<std::string>{delete_line("name=Tool")});
    netsh.remove_program();
    delete_firewall_rule("Tool");
}

// A netsh that cannot start gives "could not run netsh:" followed by the system's text.
TEST_F(Firewall, NetshThatCannotStart) {
    netsh.remove_program();
    EXPECT_EQ(add_firewall_rule(tool_server(), target),
              std::unexpected("could not run netsh: " + IoError::os(ERROR_FILE_NOT_FOUND).display()));
}

}  // namespace
}  // namespace veln
