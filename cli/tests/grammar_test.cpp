/*
 * Unit tests of parse_command_line that run no process. One table lists argument lists that must
 * stop the parse with an exit status and printed text: status 0 for help and version, status 2 for
 * usage errors and for a command given without a subcommand. A second table lists argument lists
 * that must parse to a command method and a map of values keyed by argument id. The printed text
 * is compared by prefix only, so the rest of the help text can change without breaking these
 * cases.
 */
#include "cli/grammar.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

// Takes the vector by value so that the tables' braced lists convert directly.
std::expected<Cli, ParseExit> parse(std::vector<std::string> args) {
    return parse_command_line(args);
}

// One argument list that must end the parse, with the expected status and text.
struct ExitCase {
    std::vector<std::string> args;
    int status;
    std::string text_start;  // what the printed text begins with
};

// --version is accepted only at the top level. Abbreviations such as "stdi", "lis" and "--pag" are
// refused. "--page -1" counts as a missing value, whereas "--page=-1" is an invalid value. Hex, a
// leading plus and 2^64 are refused.
TEST(Grammar, HelpVersionAndUsageErrorsEndTheProcess) {
    const std::vector<ExitCase> cases = {
        {{}, 2, "Kestrune CLI \u2014 AI agent runtime\n\nUsage: kestrune <COMMAND>\n"},
        {{"config"}, 2, "Configuration management\n\nUsage: kestrune config <COMMAND>\n"},
        {{"agent"}, 2, "Agent interaction\n"},
        {{"--help"}, 0, "Kestrune CLI"},
        {{"-h"}, 0, "Kestrune CLI"},
        {{"--version"}, 0, "kestrune 0.2.1\n"},
        {{"-V"}, 0, "kestrune 0.2.1\n"},
        {{"help"}, 0, "Kestrune CLI"},
        {{"help", "session"}, 0, "Session management\n"},
        {{"help", "session", "load"},
         0,
         "Load messages from a session\n\nUsage: kestrune session load [OPTIONS] <SESSION_ID>\n"},
        {{"session", "help", "fork"}, 0, "Fork a session from a specific message\n"},
        {{"session", "load", "--help"}, 0, "Load messages from a session\n"},
        {{"help", "nope"}, 2, "error: unrecognized subcommand 'nope'"},
        {{"config", "--version"}, 2, "error: unexpected argument '--version' found"},
        {{"ping", "--version"}, 2, "error: unexpected argument '--version' found"},
        {{"stdi"}, 2, "error: unrecognized subcommand 'stdi'"},
        {{"session", "lis"}, 2, "error: unrecognized subcommand 'lis'"},
        {{"ping", "extra"}, 2, "error: unexpected argument 'extra' found"},
        {{"session", "load"},
         2,
         "error: the following required argument was not provided: <SESSION_ID>"},
        {{"session", "save-compaction", "s", "--summary", "x"},
         2,
         "error: the following required argument was not provided: --covered-message-count "
         "<COVERED_MESSAGE_COUNT>"},
        {{"agent", "compact", "abc"}, 2, "error: unexpected argument 'abc' found"},
        {{"session", "list", "--page", "-1"}, 2, "error: a value is required for '--page <PAGE>'"},
        {{"session", "list", "--page=-1"}, 2, "error: invalid value '-1' for '--page <PAGE>'"},
        {{"session", "list", "--page", "x"}, 2, "error: invalid value 'x' for '--page <PAGE>'"},
        {{"session", "list", "--page", "0x10"}, 2, "error: invalid value '0x10'"},
        {{"session", "list", "--page", "+1"}, 2, "error: invalid value '+1'"},
        {{"session", "list", "--page", "18446744073709551616"},
         2,
         "error: invalid value '18446744073709551616'"},
        {{"session", "list", "--page", "1", "--page", "2"},
         2,
         "error: the argument '--page <PAGE>' cannot be used multiple times"},
        {{"session", "list", "--pag", "1"}, 2, "error: unexpected argument '--pag' found"},
        {{"session", "list", "--page"},
         2,
         "error: a value is required for '--page <PAGE>' but none was supplied"},
        {{"session", "exists", "\xff"}, 2, "error: invalid UTF-8 was detected in '<SESSION_ID>'"},
    };
    // ASSERT_FALSE returns from the whole test, so a case that unexpectedly parses skips every
    // case after it. SCOPED_TRACE names the arguments in any failure.
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto result = parse(c.args);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().status, c.status);
        EXPECT_TRUE(result.error().text.starts_with(c.text_start)) << result.error().text;
    }
}

// Leading zeros parse ("007" becomes 7). "--" ends option parsing, so "-x" becomes the positional
// session id. 2^64-1 is accepted, one below the value refused in the previous test. Value ids use
// underscores where the options use dashes, and "stdio" yields an empty method.
TEST(Grammar, ParsesArgumentsByTheirIds) {
    using Values = std::map<std::string, ArgValue, std::less<>>;
    struct Case {
        std::vector<std::string> args;
        std::string_view method;
        Values values;
    };
    const std::vector<Case> cases = {
        {{"stdio"}, "", {}},
        {{"session", "load", "abc", "--limit", "5"},
         "session.load",
         {{"session_id", "abc"}, {"limit", 5u}}},
        {{"session", "load", "--offset=007", "--", "-x"},
         "session.load",
         {{"session_id", "-x"}, {"offset", 7u}}},
        {{"session", "list", "--page", "18446744073709551615"},
         "session.list",
         {{"page", std::uint64_t{18446744073709551615u}}}},
        {{"agent", "compact", "--session-id", "abc"}, "agent.compact", {{"session_id", "abc"}}},
        {{"agent", "chat", "--message", "hi", "--provider-type", "other"},
         "agent.chat",
         {{"message", "hi"}, {"provider_type", "other"}}},
        {{"config", "set-default"}, "config.set-default", {}},
        {{"config", "edit-provider", "p1", "--api-key", "k", "--config-path", "rel/c.toml"},
         "config.edit-provider",
         {{"id", "p1"}, {"api_key", "k"}, {"config_path", "rel/c.toml"}}},
        {{"skills", "get", "pdf", "--user-dir", "/u"},
         "skills.get",
         {{"name", "pdf"}, {"user_dir", "/u"}}},
    };
    // As in the previous test, ASSERT_TRUE ends the whole test on the first argument list that
    // fails to parse.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto result = parse(c.args);
        ASSERT_TRUE(result) << result.error().text;
        EXPECT_EQ(result->command->method, c.method);
        EXPECT_EQ(result->values, c.values);
    }
}

}  // namespace
}  // namespace cli
