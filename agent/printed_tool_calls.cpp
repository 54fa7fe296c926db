/*
 * Recovers tool calls that a model printed into its reply text. normalize_assistant_tool_calls
 * splits each text block around markup blocks, either the bracketed TOOL_CALL form or the
 * namespaced tool_call tag. The inside of each block, once stripped of a whole-body code fence, is
 * parsed first as a single hash-style call, then as a run of invoke tags. Argument values are
 * entity-decoded and read as JSON when they look like JSON. A process-wide atomic counter names
 * the recovered calls, and build_tool_call_signature serializes calls without their ids.
 */
#include "agent/printed_tool_calls.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "platform/json_reader.h"
#include "platform/json_writer.h"
#include "platform/regex.h"
#include "platform/replace_all.h"
#include "platform/unicode.h"

namespace agent {

namespace {

using Json = nlohmann::json;

// With dollar_endonly, $ matches only at the very end of the subject, so a trailing newline cannot
// satisfy the end anchors.
constexpr platform::RegexOptions WHOLE_TEXT{.dollar_endonly = true};

// Case-insensitive and dot-all with lazy bodies, so each match ends at the first closing tag.
// Group 1 holds the bracket form's body and group 2 the tag form's.
const platform::LazyRegex MARKUP_BLOCK(
    R"re((?is)\[TOOL_CALL\]([\s\S]*?)\[/TOOL_CALL\]|<minimax:tool_call>([\s\S]*?)</minimax:tool_call>)re",
    WHOLE_TEXT);
// Matches only a fence that wraps the whole body, with an optional language word; group 1 is the
// text between the fence lines.
const platform::LazyRegex CODE_FENCE(R"re((?s)^```[a-zA-Z0-9_-]*\s*\n([\s\S]*?)\n```$)re",
                                     WHOLE_TEXT);
// Group 1 is the tool slot, which may be double-quoted, single-quoted or bare. Group 2 is greedy,
// so nested braces inside args stay in the argument text.
const platform::LazyRegex HASH_CALL(
    R"re((?s)^\s*\{\s*tool\s*=>\s*("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|[^\s,}]+)\s*,\s*args\s*=>\s*\{([\s\S]*)\}\s*\}\s*$)re",
    WHOLE_TEXT);
// Matches one --key value pair; the value is quoted, or a bare run up to white space, a comma or a
// closing brace.
const platform::LazyRegex HASH_ARGUMENT(
    R"re(--([a-zA-Z0-9_-]+)\s+("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|[^\s,}]+))re", WHOLE_TEXT);
const platform::LazyRegex INVOKE_TAG(
    R"re((?is)<invoke\s+name\s*=\s*(?:"([^"]+)"|'([^']+)'|([^\s>]+))\s*>([\s\S]*?)</invoke>)re",
    WHOLE_TEXT);
const platform::LazyRegex PARAMETER_TAG(
    R"re((?is)<parameter\s+name\s*=\s*(?:"([^"]+)"|'([^']+)'|([^\s>]+))\s*>([\s\S]*?)</parameter>)re",
    WHOLE_TEXT);
// Has no exponent form, so a value such as 1e5 is not taken for a number and stays text.
const platform::LazyRegex NUMBER(R"re(^-?\d+(?:\.\d+)?$)re", WHOLE_TEXT);

// Shared by all callers; the atomic increment keeps each generated id distinct within the process.
std::atomic<std::uint64_t> FALLBACK_TOOL_USE_ID_COUNTER{0};

std::string_view trim(std::string_view text) { return platform::trim_white_space(text); }

// Where a match starts and ends within the subject it was searched in.
struct Span {
    std::size_t begin;
    std::size_t end;
};

// Offsets come from pointer difference, so group 0 must be a view into subject itself.
Span span_of(const platform::RegexCaptures& match, std::string_view subject) {
    std::string_view whole = *match.group(0);
    auto begin = static_cast<std::size_t>(whole.data() - subject.data());
    return {begin, begin + whole.size()};
}

std::string_view group_or_empty(const platform::RegexCaptures& match, std::size_t index) {
    return match.group(index).value_or(std::string_view());
}

// The name attribute of an invoke or parameter tag: the first of the quoted, single
// quoted and bare forms that matched with text.
std::optional<std::string_view> pick_attribute_value(const platform::RegexCaptures& match) {
    // Groups 1 to 3 are the double-quoted, single-quoted and bare forms. An empty quoted name is
    // passed over.
    for (std::size_t i = 1; i <= 3; ++i) {
        auto group = match.group(i);
        if (group && !group->empty()) return group;
    }
    return std::nullopt;
}

std::string without_commas(std::string_view text) {
    std::string out(text);
    std::erase(out, ',');
    return out;
}

// A gap between hash-style arguments may hold only white space and commas.
bool is_argument_gap(std::string_view gap) { return without_commas(trim(gap)).empty(); }

std::optional<std::string> trimmed_string(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return std::string(trim(value.get_ref<const std::string&>()));
}

// {tool => function, args => {--key value ...}}: one call, or none when the body does
// not follow the notation exactly.
std::optional<ai::ToolUseBlock> parse_hash_style(std::string_view body) {
    auto call = HASH_CALL->captures(body);
    if (!call) return std::nullopt;
    if (trimmed_string(parse_fallback_tool_value(group_or_empty(*call, 1))) != "function") {
        return std::nullopt;
    }
    std::string_view args = group_or_empty(*call, 2);
    std::optional<std::string> name;
    Json input = Json::object();
    std::size_t pos = 0;
    while (auto argument = HASH_ARGUMENT->captures(args, pos)) {
        Span span = span_of(*argument, args);
        // Anything other than white space and commas between two arguments rejects the whole call.
        if (!is_argument_gap(args.substr(pos, span.begin - pos))) return std::nullopt;
        pos = span.end;
        std::string_view key = group_or_empty(*argument, 1);
        Json value = parse_fallback_tool_value(group_or_empty(*argument, 2));
        if (key != "tool") {
            input[std::string(key)] = std::move(value);
            continue;
        }
        // A later --tool replaces an earlier one, and an empty name rejects the call.
        name = trimmed_string(value);
        if (!name || name->empty()) return std::nullopt;
    }
    // Trailing text after the last argument, or no --tool at all, rejects the call.
    if (!is_argument_gap(args.substr(pos)) || !name) return std::nullopt;
    return ai::ToolUseBlock{create_fallback_tool_use_id(), std::move(*name), std::move(input)};
}

// The parameters inside one invoke tag, or none when anything else stands there.
std::optional<Json> parse_parameters(std::string_view inside) {
    Json input = Json::object();
    std::size_t pos = 0;
    while (auto parameter = PARAMETER_TAG->captures(inside, pos)) {
        Span span = span_of(*parameter, inside);
        // Any non-blank text before a parameter tag rejects the invoke.
        if (!trim(inside.substr(pos, span.begin - pos)).empty()) return std::nullopt;
        auto key = pick_attribute_value(*parameter);
        if (!key) return std::nullopt;
        // Keys are decoded, and a repeated key keeps its last value.
        input[decode_tool_call_text(trim(*key))] =
            parse_fallback_tool_value(group_or_empty(*parameter, 4));
        pos = span.end;
    }
    if (!trim(inside.substr(pos)).empty()) return std::nullopt;
    return input;
}

// <invoke name="…"><parameter name="…">…</parameter></invoke>…: the calls in order, or
// none at all when anything in the body does not follow the notation.
std::vector<ai::ContentBlock> parse_invoke_style(std::string_view body) {
    std::vector<ai::ContentBlock> calls;
    std::size_t pos = 0;
    while (auto invoke = INVOKE_TAG->captures(body, pos)) {
        Span span = span_of(*invoke, body);
        // One stray piece of text voids every call, including those already parsed; the ids made
        // for them stay consumed.
        if (!trim(body.substr(pos, span.begin - pos)).empty()) return {};
        auto name = pick_attribute_value(*invoke);
        if (!name) return {};
        auto input = parse_parameters(group_or_empty(*invoke, 4));
        if (!input) return {};
        std::string id = create_fallback_tool_use_id();
        calls.emplace_back(
            ai::ToolUseBlock{std::move(id), decode_tool_call_text(trim(*name)), std::move(*input)});
        pos = span.end;
    }
    // A body with no invoke tag gives no calls, so plain text inside markup is never mistaken for
    // a call.
    if (calls.empty() || !trim(body.substr(pos)).empty()) return {};
    return calls;
}

// Appends the blocks made of one text block; returns how many calls were found.
std::size_t split_text_block(const std::string& text, std::vector<ai::ContentBlock>& out) {
    // An empty text block is kept as an empty block so that the content keeps its shape.
    if (text.empty()) {
        out.emplace_back(ai::TextBlock{text});
        return 0;
    }
    std::size_t calls = 0;
    std::size_t pos = 0;
    while (auto markup = MARKUP_BLOCK->captures(text, pos)) {
        Span span = span_of(*markup, text);
        // Text before a markup block stays as its own text block.
        if (span.begin > pos) out.emplace_back(ai::TextBlock{text.substr(pos, span.begin - pos)});
        auto inside = markup->group(1) ? markup->group(1) : markup->group(2);
        auto parsed = parse_fallback_tool_uses(inside.value_or(std::string_view()));
        // Markup that does not parse is kept verbatim as text, so none of the reply is dropped.
        if (parsed.empty()) {
            out.emplace_back(ai::TextBlock{text.substr(span.begin, span.end - span.begin)});
        } else {
            calls += parsed.size();
            std::move(parsed.begin(), parsed.end(), std::back_inserter(out));
        }
        pos = span.end;
    }
    // The text after the last markup block, if any, becomes the final block.
    if (pos < text.size()) out.emplace_back(ai::TextBlock{text.substr(pos)});
    return calls;
}

bool is_tool_use(const ai::ContentBlock& block) {
    return std::holds_alternative<ai::ToolUseBlock>(block);
}

}  // namespace

std::string decode_tool_call_text(std::string_view text) {
    // &amp; is decoded last so that "&amp;lt;" becomes "&lt;" rather than "<".
    std::string out = platform::replace_all(text, "&quot;", "\"");
    out = platform::replace_all(out, "&apos;", "'");
    out = platform::replace_all(out, "&lt;", "<");
    out = platform::replace_all(out, "&gt;", ">");
    return platform::replace_all(out, "&amp;", "&");
}

std::string create_fallback_tool_use_id() {
    // The pre-increment makes the first id "fallback_tool_use_1".
    return "fallback_tool_use_" + std::to_string(++FALLBACK_TOOL_USE_ID_COUNTER);
}

Json parse_fallback_tool_value(std::string_view raw) {
    std::string decoded = decode_tool_call_text(raw);
    std::string_view t = trim(decoded);
    // A blank value becomes an empty string, not null.
    if (t.empty()) return "";
    // If a value looks like JSON but fails to parse, it falls back to its trimmed text. For
    // example, "42" becomes the number 42, "{oops" stays the string "{oops" and "yes" stays a
    // string.
    bool looks_like_json = t.front() == '{' || t.front() == '[' ||
                           (t.front() == '"' && t.back() == '"') || t == "true" || t == "false" ||
                           t == "null" || NUMBER->search(t);
    if (looks_like_json) {
        if (auto parsed = platform::parse_json(t)) return std::move(*parsed);
    }
    return std::string(t);
}

std::vector<ai::ContentBlock> parse_fallback_tool_uses(std::string_view inside) {
    std::string_view body = inside;
    // The fence is matched on the trimmed inside; without a fence, the untrimmed inside is parsed.
    if (auto fence = CODE_FENCE->captures(trim(inside))) body = group_or_empty(*fence, 1);
    // The hash style is tried first and gives at most one call.
    if (auto call = parse_hash_style(body)) return {std::move(*call)};
    return parse_invoke_style(body);
}

ai::AssistantMessage normalize_assistant_tool_calls(ai::AssistantMessage reply) {
    // A reply with any structured call keeps any printed markup as text.
    if (std::any_of(reply.content.begin(), reply.content.end(), is_tool_use)) return reply;
    std::vector<ai::ContentBlock> blocks;
    std::size_t calls = 0;
    for (const auto& block : reply.content) {
        if (const auto* text = std::get_if<ai::TextBlock>(&block)) {
            calls += split_text_block(text->text, blocks);
        } else {
            blocks.push_back(block);
        }
    }
    // If no markup parsed, the original reply comes back unchanged, stop reason included.
    if (calls == 0) return reply;
    reply.content = std::move(blocks);
    reply.stop_reason = ai::StopReason::ToolUse;
    return reply;
}

std::string build_tool_call_signature(const std::vector<ai::ContentBlock>& blocks) {
    // Only name and input go into the signature, so identical calls under different fallback ids
    // produce the same text.
    Json calls = Json::array();
    for (const auto& block : blocks) {
        if (const auto* use = std::get_if<ai::ToolUseBlock>(&block)) {
            calls.push_back(Json{{"input", use->input}, {"name", use->name}});
        }
    }
    return platform::write_json(calls);
}

}  // namespace agent
