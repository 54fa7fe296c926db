// The command-line grammar of `kestrune`: a table of commands and a parser over it.
//
// Every command is one row (`CommandDef`) with its about text, its arguments and, for
// the commands that run a request, the protocol method it runs. The parser walks the
// table; help, version and usage errors come back as a `ParseExit` that the caller
// prints and ends the process with.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cli {

enum class ArgType { Text, Count };

// One argument. Its id is also the key of the parsed value; an option's long name is the
// id with '_' turned into '-', its value name the id in upper case.
struct ArgDef {
    std::string_view id;
    bool positional = false;
    ArgType type = ArgType::Text;
    bool required = false;
    std::string_view help;
};

struct CommandDef {
    std::string_view name;
    std::string_view about;
    std::vector<ArgDef> args;
    std::vector<CommandDef> subcommands;  // non-empty: a subcommand is required
    std::string_view method;              // the request a leaf command runs
    std::string_view file_key;            // the params key that receives the --file value
};

// The root of the command tree (`kestrune`), built on first use.
const CommandDef& command_tree();

using ArgValue = std::variant<std::string, std::uint64_t>;

// A successful parse: the chosen leaf command and the arguments given, by id.
struct Cli {
    const CommandDef* command = nullptr;
    std::map<std::string, ArgValue, std::less<>> values;
};

// A parse that ends the process: help and version (status 0, text for standard output)
// or a usage error (status 2, text for standard error).
struct ParseExit {
    int status = 2;
    std::string text;
};

// Parses the arguments after the program path.
[[nodiscard]] std::expected<Cli, ParseExit> parse_command_line(std::span<const std::string> args);

}  // namespace cli
