/*
 * Builds the built-in permission rules as a fixed list. Path rules match file paths for the
 * write/edit and read subjects. Command rules match command text with a regular expression and
 * always deny. Any-rules carry no pattern. Each subject group lists its specific rules before its
 * catch-all any-rule, which gives Ask for write and edit, Allow for read and the utility tools,
 * and Ask for each process-execution subject. No rule here yields AskDangerous.
 */
#include "tools/policy/defaults.h"

namespace tools::policy::defaults {
namespace {

using Subjects = std::vector<std::string_view>;

// The lists are namespace-scope objects whose elements view string literals, so both outlive any
// rule built from them.
const Subjects write_subjects = {"write", "edit"};
const Subjects read_subjects = {"read"};
// Process execution has a separate subject per mode. python has only its Ask any-rule and no
// command rules.
const Subjects terminal = {"run_process_terminal"};
const Subjects direct = {"run_process_direct"};
const Subjects python = {"run_process_python"};
const Subjects utility_tools = {
    "glob", "grep", "ls", "web_fetch", "web_search", "render_ui", "preview_media", "tool_search"};

// Anchored at the start after optional spaces, and the command name must be followed by whitespace
// or the end. "rm -r build" matches, while "rmdir_tool x" does not.
constexpr std::string_view destructive_commands =
    R"((?i)^\s*(rm|delete|unlink|shred|dd|truncate|kill|chmod|del|erase|rd|rmdir|ri|remove-item|mv|copy|xcopy|cpi|copy-item|mi|move|move-item|set-content|out-file)(\s|$))";
constexpr std::string_view filesystem_formatting = R"((?i)^\s*mkfs\S*(\s|$))";
// Matches any git command that contains one of these flags as its own word: "git push -f origin",
// "git push --force" and "git branch -D old" all match.
constexpr std::string_view forced_git =
    R"((?i)^\s*git\b.*(\s(-f|-D|-d)\b|\s--(hard|force|fd|delete)\b))";
constexpr std::string_view git_history_rewrite =
    R"((?i)^\s*git\b.*\b(filter-branch|filter-repo|rebase)\b)";
// Needs a database client at the start and a destructive word later. psql -c "drop table t"
// matches, while psql -c "select 1" does not.
constexpr std::string_view destructive_database =
    R"((?i)^\s*(mysql\w*|psql|pg_\w*|sqlplus|sqlcmd|mssql-cli|mongo\w*|redis-cli|hbase|cqlsh)\b.*\b(alter|delete|drop|truncate|remove|del|destroy|purge|clear|flush|unlink|flushdb|flushall|hdel|srem|zrem)\b)";
// Not anchored, so a pipe into sh or bash is found anywhere in the command, e.g. after "cd x &&
// curl -s src | bash".
constexpr std::string_view remote_into_shell = R"((curl|wget)\s+.*\|\s*(ba)?sh)";
// Matches a redirection onto a /dev/sd device anywhere in the command, e.g. "cat img > /dev/sda".
constexpr std::string_view block_device_write = R"(>\s*/dev/sd)";
// "rm -rf /" matches: optional flags, then an r and later an f in the same word, then a slash.
constexpr std::string_view forced_delete_from_root = R"(rm\s+(-\w*)?r\w*f\w*\s+/)";
constexpr std::string_view world_writable_from_root = R"(chmod\s+(-\w*)?R\w*\s+777\s+/)";

PolicyRule path(std::string_view pattern, const Subjects& subjects, std::string_view description,
                PolicyDecision decision) {
    return {RuleKind::Path, pattern, subjects, description, decision};
}

PolicyRule command(std::string_view pattern, const Subjects& subjects,
                   std::string_view description) {
    // Command rules always deny; only the pattern, subjects and description vary.
    return {RuleKind::Command, pattern, subjects, description, PolicyDecision::Deny};
}

PolicyRule any(const Subjects& subjects, std::string_view description, PolicyDecision decision) {
    // An any-rule carries an empty pattern, so its decision is fixed for the whole subject group.
    return {RuleKind::Any, {}, subjects, description, decision};
}

}  // namespace

std::vector<PolicyRule> builtin_rules() {
    using enum PolicyDecision;
    constexpr std::string_view shell_config = "Shell config — confirm before modifying";
    // Within each subject group the specific rules come before the group's any-rule. The write
    // patterns deny credential and system directories and ask for shell and tool configuration
    // files.
    return {
        path("${workspace}/**", write_subjects, "Allow writes inside the workspace", Allow),
        path("~/.ssh/**", write_subjects, "Protect SSH keys and config", Deny),
        path("~/.aws/**", write_subjects, "Protect AWS credentials", Deny),
        path("~/.gnupg/**", write_subjects, "Protect GPG keys", Deny),
        path("~/.config/gcloud/**", write_subjects, "Protect GCP credentials", Deny),
        path("~/.kube/**", write_subjects, "Protect Kubernetes config", Deny),
        path("~/.docker/**", write_subjects, "Protect Docker credentials", Deny),
        path("/etc/**", write_subjects, "Protect system configuration", Deny),
        path("/private/etc/**", write_subjects,
             "Protect system configuration (macOS canonical path)", Deny),
        path("/System/**", write_subjects, "Protect macOS system files", Deny),
        path("/usr/**", write_subjects, "Protect system binaries", Deny),
        path("C:/Windows/**", write_subjects, "Protect Windows system directory", Deny),
        path("~/.zshrc", write_subjects, shell_config, Ask),
        path("~/.bashrc", write_subjects, shell_config, Ask),
        path("~/.bash_profile", write_subjects, shell_config, Ask),
        path("~/.gitconfig", write_subjects, "Git global config — confirm before modifying", Ask),
        path("~/.npmrc", write_subjects,
             "npm config (may contain tokens) — confirm before modifying", Ask),
        any(write_subjects, "File outside workspace — confirm before modifying", Ask),
        path("~/.ssh/id_*", read_subjects, "Reading SSH private keys — confirm first", Ask),
        path("~/.aws/credentials", read_subjects, "Reading AWS credentials — confirm first", Ask),
        any(read_subjects, "Allow reading files by default", Allow),
        any(utility_tools, "Allow low-risk utility tools by default", Allow),
        command(destructive_commands, terminal, "Block destructive file and process commands"),
        command(destructive_commands, direct, "Block destructive file and process commands"),
        command(filesystem_formatting, terminal, "Block filesystem formatting"),
        command(filesystem_formatting, direct, "Block filesystem formatting"),
        command(forced_git, terminal, "Block forced git history and ref deletion commands"),
        command(forced_git, direct, "Block forced git history and ref deletion commands"),
        command(git_history_rewrite, terminal, "Block destructive git history rewrite commands"),
        command(git_history_rewrite, direct, "Block destructive git history rewrite commands"),
        command(destructive_database, terminal, "Block destructive database commands"),
        command(destructive_database, direct, "Block destructive database commands"),
        command(remote_into_shell, terminal, "Block piping remote content into shell"),
        command(block_device_write, terminal, "Block writes to block devices"),
        command(forced_delete_from_root, terminal, "Block recursive forced deletion from root"),
        command(world_writable_from_root, terminal, "Block recursive world-writable from root"),
        any(terminal, "Shell-style process execution — confirm before running", Ask),
        any(direct, "Structured process execution — confirm before running", Ask),
        any(python, "Managed Python process execution — confirm before running", Ask),
    };
}

}  // namespace tools::policy::defaults
