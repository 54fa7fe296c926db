/*
 * Builds a static command tree of groups and leaves, each leaf naming the method it maps to, and
 * parses the arguments against it. parse_command_line walks group names down the tree to a leaf,
 * then LeafParser reads the leaf's options and positionals into Cli values keyed by argument id.
 * Help, version and every failure come back as a ParseExit holding a status and the text to print:
 * 0 for help and version, 2 for errors. Usage lines and help pages are generated from the same
 * tree the parser checks against.
 */
#include "cli/grammar.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "cli-core/version.h"
#include "platform/unicode.h"

namespace cli {
namespace {

constexpr std::string_view kProgram = "kestrune";

// A non-positional text option, optional unless `required` is set.
ArgDef text(std::string_view id, bool required = false, std::string_view help = {}) {
    return {id, false, ArgType::Text, required, help};
}
// Like text, but the value must pass parse_count and is stored as a number.
ArgDef count(std::string_view id, bool required = false, std::string_view help = {}) {
    return {id, false, ArgType::Count, required, help};
}
// Positionals are always required text; their order in the args list is the order in which tokens
// fill them.
ArgDef positional(std::string_view id, std::string_view help) {
    return {id, true, ArgType::Text, true, help};
}

// A command that maps to one method name; `file_key` is passed through unchanged.
CommandDef leaf(std::string_view name, std::string_view about, std::string_view method,
                std::vector<ArgDef> args, std::string_view file_key = {}) {
    return {name, about, std::move(args), {}, method, file_key};
}

// A group has subcommands only, so parsing must descend past it to a leaf.
CommandDef group(std::string_view name, std::string_view about,
                 std::vector<CommandDef> subcommands) {
    return {name, about, {}, std::move(subcommands), {}, {}};
}

CommandDef config_commands() {
    // Shared as an optional option without help text, so its rows in these commands' help show the
    // name alone.
    const ArgDef config_path = text("config_path");
    const ArgDef id = positional("id", "Provider ID");
    return group(
        "config", "Configuration management",
        {
            leaf("load", "Print full configuration", "config.load",
                 {text("config_path", false, "Custom config file path")}),
            leaf("save", "Import configuration from a JSON file", "config.save",
                 {text("file", true, "JSON file containing the configuration"), config_path},
                 "config"),
            leaf("path", "Print config file path", "config.path", {config_path}),
            leaf("get-default", "Print default provider and model", "config.get-default",
                 {config_path}),
            leaf("set-default", "Set default provider and/or model", "config.set-default",
                 {text("provider"), text("model"), config_path}),
            leaf("get-provider", "Show a specific provider", "config.get-provider",
                 {id, config_path}),
            leaf("add-provider", "Add a provider from a JSON file", "config.add-provider",
                 {text("file", true, "JSON file containing the provider definition"), config_path},
                 "provider"),
            leaf("edit-provider", "Edit a provider's fields", "config.edit-provider",
                 {id, text("api_key"), text("base_url"), config_path}),
            leaf("remove-provider", "Remove a provider", "config.remove-provider",
                 {id, config_path}),
        });
}

CommandDef session_commands() {
    const ArgDef dir = text("sessions_dir");
    const ArgDef session_id = positional("session_id", "Session ID");
    const ArgDef index = count("index", true, "Message index");
    return group(
        "session", "Session management",
        {
            leaf("list", "List all sessions", "session.list",
                 {count("page"), count("per_page"), dir}),
            leaf("load", "Load messages from a session", "session.load",
                 {session_id, count("offset"), count("limit"), dir}),
            leaf("exists", "Check if a session exists", "session.exists", {session_id, dir}),
            leaf("delete", "Delete a session", "session.delete", {session_id, dir}),
            leaf("load-compaction", "Load compaction summary for a session",
                 "session.load-compaction", {session_id, dir}),
            leaf("save-compaction", "Save compaction summary for a session",
                 "session.save-compaction",
                 {session_id, text("summary", true, "Summary text"),
                  count("covered_message_count", true, "Number of messages covered by the summary"),
                  dir}),
            leaf("append", "Append a single message to a session", "session.append",
                 {session_id, text("file", true, "JSON file containing the message"), dir},
                 "message"),
            leaf("append-all", "Append multiple messages to a session", "session.append-all",
                 {session_id, text("file", true, "JSON file containing an array of messages"), dir},
                 "messages"),
            leaf("edit-message", "Edit a message and truncate subsequent messages",
                 "session.edit-message",
                 {session_id, index, text("file", true, "JSON file containing the new message"),
                  dir},
                 "message"),
            leaf("delete-message", "Delete a message and all subsequent messages",
                 "session.delete-message", {session_id, index, dir}),
            leaf("fork", "Fork a session from a specific message", "session.fork",
                 {positional("session_id", "Source session ID"),
                  count("from_index", true, "Fork from this message index"), dir}),
        });
}

CommandDef skills_commands() {
    return group(
        "skills", "Skills management",
        {
            leaf("discover", "Discover all available skills", "skills.discover",
                 {text("user_dir"), text("project_dir")}),
            leaf("get", "Get a specific skill's full content", "skills.get",
                 {positional("name", "Skill name"), text("user_dir"), text("project_dir")}),
        });
}

CommandDef agent_commands() {
    return group(
        "agent", "Agent interaction",
        {
            leaf("compact", "Manually trigger compaction on a session", "agent.compact",
                 {text("session_id", true, "Session ID"),
                  text("provider_type", false, "Provider type (inline mode)"),
                  text("api_key", false, "API key (inline mode)"),
                  text("model", false, "Model name"), text("base_url", false, "API base URL"),
                  text("provider_id", false, "Provider ID from config"),
                  text("sessions_dir", false, "Custom sessions directory"),
                  text("config_path", false, "Custom config file path"),
                  count("context_window", false, "Context window size")}),
            leaf("chat", "Send a message and receive streaming response", "agent.chat",
                 {text("message", true, "The message to send"),
                  text("provider_type", false,
                       "Provider type (inline mode): anthropic, openai, google, openrouter, "
                       "openai-compatible, tamsoric"),
                  text("api_key", false, "API key (inline mode)"),
                  text("model", false, "Model name (overrides config default)"),
                  text("base_url", false, "API base URL (inline mode)"),
                  text("provider_id", false, "Provider ID from config"),
                  text("system_prompt", false, "System prompt"),
                  text("config_path", false, "Custom config file path"),
                  text("session_id", false, "Session ID (auto-generated if not provided)"),
                  text("sessions_dir", false, "Custom sessions directory")}),
        });
}

// The stdio leaf has an empty method; entry.cpp recognises it by name before any request is built.
CommandDef build_tree() {
    return group(kProgram, "Kestrune CLI \u2014 AI agent runtime",
                 {
                     leaf("stdio", "Enter stdio mode (JSON Lines over stdin/stdout)", {}, {}),
                     leaf("version", "Print version and exit", "version", {}),
                     leaf("ping", "Respond with pong (connectivity check)", "ping", {}),
                     config_commands(),
                     session_commands(),
                     skills_commands(),
                     agent_commands(),
                 });
}

// E.g. "sessions_dir" becomes "--sessions-dir"; take_option matches tokens against this form, so
// the underscore spelling is not accepted.
std::string long_name(const ArgDef& arg) {
    std::string name(arg.id);
    std::replace(name.begin(), name.end(), '_', '-');
    return "--" + name;
}

// E.g. "session_id" becomes "<SESSION_ID>".
std::string value_name(const ArgDef& arg) {
    std::string name(arg.id);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return "<" + name + ">";
}

// How an argument reads in messages: "--page <PAGE>" or "<SESSION_ID>".
std::string display(const ArgDef& arg) {
    return arg.positional ? value_name(arg) : long_name(arg) + " " + value_name(arg);
}

// The commands from the root down to the one being parsed, for usage lines.
using CommandPath = std::vector<const CommandDef*>;

// Order after the command names: required options, then [OPTIONS], then positionals, so session
// save-compaction ends "--summary <SUMMARY> --covered-message-count <COVERED_MESSAGE_COUNT>
// [OPTIONS] <SESSION_ID>".
std::string usage(const CommandPath& path) {
    std::string line = "Usage:";
    for (const CommandDef* command : path)
        fmt::format_to(std::back_inserter(line), " {}", command->name);
    const CommandDef& command = *path.back();
    // Groups stop here: their line ends in <COMMAND> and lists no arguments.
    if (!command.subcommands.empty()) return line + " <COMMAND>";
    const bool has_options =
        std::ranges::any_of(command.args, [](const ArgDef& a) { return !a.positional; });
    for (const ArgDef& arg : command.args) {
        if (!arg.positional && arg.required) line.append(" ").append(display(arg));
    }
    // [OPTIONS] appears whenever any option exists, even when every option is required and already
    // shown.
    if (has_options) line += " [OPTIONS]";
    for (const ArgDef& arg : command.args) {
        if (arg.positional) line.append(" ").append(value_name(arg));
    }
    return line;
}

struct HelpRow {
    std::string left;
    std::string_view right;
};

void append_section(std::string& out, std::string_view heading, const std::vector<HelpRow>& rows) {
    if (rows.empty()) return;
    // The width is the longest left column of this section only, so each section aligns on its
    // own.
    std::size_t width = 0;
    for (const HelpRow& row : rows) width = std::max(width, row.left.size());
    fmt::format_to(std::back_inserter(out), "\n{}:\n", heading);
    for (const HelpRow& row : rows) {
        // Rows without help text are printed bare, without trailing padding.
        if (row.right.empty()) {
            fmt::format_to(std::back_inserter(out), "  {}\n", row.left);
        } else {
            fmt::format_to(std::back_inserter(out), "  {:<{}}  {}\n", row.left, width, row.right);
        }
    }
}

std::string help_text(const CommandPath& path) {
    const CommandDef& command = *path.back();
    std::string out = fmt::format("{}\n\n{}\n", command.about, usage(path));
    std::vector<HelpRow> commands, arguments, options;
    for (const CommandDef& sub : command.subcommands)
        commands.push_back({std::string(sub.name), sub.about});
    if (!command.subcommands.empty()) {
        // Every group lists a "help" row, matching the help subcommand that parse_command_line
        // accepts.
        commands.push_back({"help", "Print this message or the help of the given subcommand(s)"});
    }
    for (const ArgDef& arg : command.args) {
        if (arg.positional) {
            arguments.push_back({value_name(arg), arg.help});
        } else {
            // The four-space indent lines long-only options up with the long name in "-h, --help".
            options.push_back({"    " + display(arg), arg.help});
        }
    }
    options.push_back({"-h, --help", "Print help"});
    // Only the root accepts -V, so only its help lists it.
    if (path.size() == 1) options.push_back({"-V, --version", "Print version"});
    append_section(out, "Commands", commands);
    append_section(out, "Arguments", arguments);
    append_section(out, "Options", options);
    return out;
}

ParseExit usage_error(const CommandPath& path, const std::string& message) {
    // Status 2 marks a usage error; the text repeats the usage line of the command being parsed.
    return {2, fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", message,
                           usage(path))};
}

// Returns the first exact match; nullptr lets the caller report an unrecognized subcommand.
const CommandDef* find_subcommand(const CommandDef& command, std::string_view name) {
    for (const CommandDef& sub : command.subcommands) {
        if (sub.name == name) return &sub;
    }
    return nullptr;
}

// Decimal digits only, over the full u64 range: no sign, no radix prefix.
std::optional<std::uint64_t> parse_count(std::string_view text) {
    // The digit check rejects signs, spaces and empty text before from_chars runs; leading zeros
    // pass, so "007" gives 7.
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports out of range for values past the u64 maximum, e.g.
    // "18446744073709551616", which then fails like any other bad text.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A lone "-" is not a flag, so it can be a positional or an option value; "-5" is one, so a
// negative number cannot follow an option as a separate token.
bool looks_like_flag(std::string_view token) { return token.size() > 1 && token.front() == '-'; }

// Parses the arguments of one leaf command.
class LeafParser {
public:
    // command_ is initialised from path_, so path_ must stay declared before it.
    LeafParser(CommandPath path, std::span<const std::string> tokens)
        : path_(std::move(path)), command_(*path_.back()), tokens_(tokens) {}

    std::expected<Cli, ParseExit> run() {
        Cli cli{&command_, {}};
        std::size_t next_positional = 0;
        bool only_positionals = false;
        // Tokens are handled in order, so an error before "-h" wins over the help request.
        for (std::size_t i = 0; i < tokens_.size(); ++i) {
            const std::string& token = tokens_[i];
            std::optional<ParseExit> failure;
            if (!only_positionals && (token == "-h" || token == "--help")) {
                return std::unexpected(ParseExit{0, help_text(path_)});
            } else if (!only_positionals && token == "--") {
                // After "--" every token, even "--help" or "-x", is taken as a positional.
                only_positionals = true;
            } else if (!only_positionals && token.starts_with("--")) {
                failure = take_option(cli, i);
            } else if (!only_positionals && looks_like_flag(token)) {
                failure = usage_error(path_, fmt::format("unexpected argument '{}' found", token));
            } else {
                failure = take_positional(cli, next_positional, token);
            }
            if (failure) return std::unexpected(std::move(*failure));
        }
        // Required arguments are checked only after all tokens, so their place on the line does
        // not matter.
        for (const ArgDef& arg : command_.args) {
            if (arg.required && !cli.values.contains(arg.id)) {
                return std::unexpected(usage_error(
                    path_, fmt::format("the following required argument was not provided: {}",
                                       display(arg))));
            }
        }
        return cli;
    }

private:
    std::optional<ParseExit> take_option(Cli& cli, std::size_t& i) {
        const std::string& token = tokens_[i];
        // "--page=3" splits at the first '='; without one the whole token is the name and the
        // value comes from the next token.
        const std::size_t equals = token.find('=');
        const std::string_view name = std::string_view(token).substr(0, equals);
        const ArgDef* spec = nullptr;
        for (const ArgDef& arg : command_.args) {
            if (!arg.positional && long_name(arg) == name) spec = &arg;
        }
        if (spec == nullptr) {
            return usage_error(path_, fmt::format("unexpected argument '{}' found", name));
        }
        std::string value;
        if (equals != std::string::npos) {
            // An empty value after '=' is accepted here; for a count it then fails in store.
            value = token.substr(equals + 1);
        } else if (i + 1 < tokens_.size() && !looks_like_flag(tokens_[i + 1])) {
            value = tokens_[++i];
        } else {
            return usage_error(
                path_,
                fmt::format("a value is required for '{}' but none was supplied", display(*spec)));
        }
        return store(cli, *spec, std::move(value));
    }

    // `next` counts the positionals already filled; the token goes to the next one in declared
    // order, so for session fork the first token fills session_id.
    std::optional<ParseExit> take_positional(Cli& cli, std::size_t& next,
                                             const std::string& token) {
        std::size_t seen = 0;
        for (const ArgDef& arg : command_.args) {
            if (!arg.positional) continue;
            if (seen++ == next) {
                ++next;
                return store(cli, arg, token);
            }
        }
        // Reached when there are more positional tokens than positional arguments.
        return usage_error(path_, fmt::format("unexpected argument '{}' found", token));
    }

    std::optional<ParseExit> store(Cli& cli, const ArgDef& spec, std::string value) {
        // Repeating an argument is an error, even when both uses give the same value.
        if (cli.values.contains(spec.id)) {
            return usage_error(path_, fmt::format("the argument '{}' cannot be used multiple times",
                                                  display(spec)));
        }
        // UTF-8 is checked before the count conversion, so an invalid byte reports the encoding
        // error rather than a number error.
        if (!platform::is_valid_utf8(value)) {
            return usage_error(path_,
                               fmt::format("invalid UTF-8 was detected in '{}'", display(spec)));
        }
        if (spec.type == ArgType::Count) {
            const std::optional<std::uint64_t> number = parse_count(value);
            if (!number) {
                return usage_error(path_,
                                   fmt::format("invalid value '{}' for '{}': expected a decimal "
                                               "integer from 0 to 18446744073709551615",
                                               value, display(spec)));
            }
            // Counts are stored as the parsed number and text as the raw string, both under the
            // argument id rather than its --long spelling.
            cli.values.emplace(std::string(spec.id), *number);
        } else {
            cli.values.emplace(std::string(spec.id), std::move(value));
        }
        return std::nullopt;
    }

    CommandPath path_;
    const CommandDef& command_;
    std::span<const std::string> tokens_;
};

// "help", "help session", "help session load": the help of the named command.
std::expected<Cli, ParseExit> help_subcommand(CommandPath path,
                                              std::span<const std::string> names) {
    // Each name must be a subcommand of the previous one; a name after a leaf has no subcommands
    // to match and fails as unrecognized. Success also returns as a ParseExit, with status 0 and
    // the help text.
    for (const std::string& name : names) {
        const CommandDef* sub = find_subcommand(*path.back(), name);
        if (sub == nullptr) {
            return std::unexpected(
                usage_error(path, fmt::format("unrecognized subcommand '{}'", name)));
        }
        path.push_back(sub);
    }
    return std::unexpected(ParseExit{0, help_text(path)});
}

}  // namespace

const CommandDef& command_tree() {
    // Built on first use in a function-local static; the pointers and views taken into it by
    // CommandPath and Cli stay valid for the rest of the program.
    static const CommandDef tree = build_tree();
    return tree;
}

std::expected<Cli, ParseExit> parse_command_line(std::span<const std::string> args) {
    CommandPath path{&command_tree()};
    std::size_t i = 0;
    // Only groups are walked here; the loop stops at the first leaf, whose remaining tokens go to
    // LeafParser.
    while (!path.back()->subcommands.empty()) {
        const CommandDef& command = *path.back();
        if (i == args.size()) {
            // A command given alone prints its help as the error.
            return std::unexpected(ParseExit{2, help_text(path)});
        }
        const std::string& token = args[i++];
        if (token == "-h" || token == "--help")
            return std::unexpected(ParseExit{0, help_text(path)});
        // -V is honoured only before the first subcommand; deeper down it fails as an unexpected
        // argument.
        if (path.size() == 1 && (token == "-V" || token == "--version")) {
            return std::unexpected(
                ParseExit{0, fmt::format("{} {}\n", kProgram, cli_core::kVersion)});
        }
        // Everything after "help" names the command whose help is wanted; nothing else on the line
        // is parsed.
        if (token == "help") return help_subcommand(path, args.subspan(i));
        if (looks_like_flag(token)) {
            return std::unexpected(
                usage_error(path, fmt::format("unexpected argument '{}' found", token)));
        }
        const CommandDef* sub = find_subcommand(command, token);
        if (sub == nullptr) {
            return std::unexpected(
                usage_error(path, fmt::format("unrecognized subcommand '{}'", token)));
        }
        path.push_back(sub);
    }
    // Only the leaf sees the remaining tokens, so options placed before the leaf name are rejected
    // as unexpected arguments.
    return LeafParser(std::move(path), args.subspan(i)).run();
}

}  // namespace cli
