/*
 * Implements the tool_search tool. `execute` reads the query and limit, merges the fixed catalogue
 * with valid external entries, and scores each entry by where each query token appears in its
 * lower-cased name, description and tags. Tokens come from the shared segmenter, so Chinese
 * queries split into dictionary words. Entries missing any token are dropped; the others are
 * sorted by score, then by name, cut to the limit and returned as JSON text. `read_json` gives the
 * record reader the fields of an entry.
 */
#include "tools/tool_search/tool_search.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "platform/json_writer.h"
#include "platform/record_form.h"
#include "platform/unicode.h"
#include "tools/framework/tool_params.h"
#include "tools/tool_search/segmenter.h"

namespace tools {
namespace {

constexpr std::uint64_t kDefaultLimit = 10;
// Agrees with the maximum of 100 that parameters() advertises.
constexpr std::uint64_t kMaxLimit = 100;

// entry points into catalogue_ or into execute's local external vector, so a Match must not
// outlive execute.
struct Match {
    std::uint32_t score;
    const DeferredToolEntry* entry;
};

// The distinct lower-case words of the query, in order of first appearance.
std::vector<std::string> query_tokens(std::string_view query) {
    std::vector<std::string> tokens;
    // White-space runs trim to empty and are skipped; every other piece becomes a token.
    for (const std::string_view word : Segmenter::shared().cut(query)) {
        const std::string_view trimmed = platform::trim_white_space(word);
        if (trimmed.empty()) continue;
        std::string token = platform::to_lower(trimmed);
        // Duplicates are compared after lower-casing, so "Send send" yields the single token
        // "send".
        if (std::ranges::find(tokens, token) == tokens.end()) tokens.push_back(std::move(token));
    }
    return tokens;
}

// The entry's score, or none when some token occurs nowhere in it.
std::optional<std::uint32_t> score_of(const DeferredToolEntry& entry,
                                      const std::vector<std::string>& tokens) {
    // Lower-cased copies are made for every entry on every search.
    const std::string name = platform::to_lower(entry.name);
    const std::string description = platform::to_lower(entry.description);
    std::vector<std::string> tags;
    for (const auto& tag : entry.tags) tags.push_back(platform::to_lower(tag));
    std::uint32_t score = 0;
    const auto add = [&score](std::uint32_t points) {
        // Saturates at the uint32 maximum instead of wrapping.
        score = score > std::numeric_limits<std::uint32_t>::max() - points
                    ? std::numeric_limits<std::uint32_t>::max()
                    : score + points;
    };
    for (const auto& token : tokens) {
        const bool in_name = name.find(token) != std::string::npos;
        const bool in_description = description.find(token) != std::string::npos;
        const bool in_tag =
            std::ranges::any_of(tags, [&](const std::string& tag) { return tag.contains(token); });
        // Every token must occur somewhere, and matching is by substring, so "mail" matches
        // "email".
        if (!in_name && !in_description && !in_tag) return std::nullopt;
        // Name counts 3, description 2, tag 1. For tokens "send" and "email", an entry named
        // "send_email" whose description holds only "email" scores 3 + (3 + 2) = 8.
        add((in_name ? 3 : 0) + (in_description ? 2 : 0) + (in_tag ? 1 : 0));
    }
    return score;
}

// The entries of "external_deferred" when it is an array of valid entries;
// nothing otherwise.
std::vector<DeferredToolEntry> external_entries(const nlohmann::json& input) {
    // A non-object input or a missing key gives no external entries rather than an error.
    if (!input.is_object() || !input.contains("external_deferred")) return {};
    auto entries = platform::read_value<std::vector<DeferredToolEntry>>(input["external_deferred"]);
    // If the array cannot be read as a whole, all its entries are ignored.
    return entries ? std::move(*entries) : std::vector<DeferredToolEntry>{};
}

nlohmann::json match_json(const Match& match) {
    return {
        {"description", match.entry->description},
        {"input_schema", match.entry->input_schema},
        {"name", match.entry->name},
        {"score", match.score},
        {"tags", match.entry->tags},
    };
}

}  // namespace

platform::ReadResult<DeferredToolEntry> read_json(const platform::Json& value,
                                                  std::type_identity<DeferredToolEntry>) {
    // Field order is the order an array form must follow; "tags" may be absent.
    static constexpr platform::RecordForm form{
        "struct DeferredToolEntry", platform::required_field("name", &DeferredToolEntry::name),
        platform::required_field("description", &DeferredToolEntry::description),
        platform::defaulted_field("tags", &DeferredToolEntry::tags),
        platform::required_field("input_schema", &DeferredToolEntry::input_schema)};
    return form.read(value);
}

ToolSearchTool::ToolSearchTool(std::vector<DeferredToolEntry> catalogue)
    : catalogue_(std::move(catalogue)) {}

std::string ToolSearchTool::description() const {
    return "Search the catalogue of additional tools that are not currently visible in your tool "
           "list. Use this "
           "whenever the user requests an action you have no obvious tool for \u2014 for example "
           "sending email, "
           "scheduling a meeting, interacting with a third-party service, or any other capability "
           "that does not "
           "match any tool you can see right now. Returns matching tool names together with their "
           "descriptions and "
           "input schemas, after which you can call them directly. If nothing matches, the result "
           "is empty and you "
           "should fall back to what you already have.";
}

nlohmann::json ToolSearchTool::parameters() const {
    return {
        {"type", "object"},
        {"required", {"query"}},
        {"properties",
         {
             {"query",
              {{"type", "string"},
               {"description",
                "Free-text query describing the capability you need (e.g. \"send email\", \"create "
                "calendar "
                "event\", \"shorten url\"). Matched case-insensitively against tool names and "
                "descriptions."}}},
             {"limit",
              {{"type", "integer"},
               {"minimum", 1},
               {"maximum", 100},
               {"description", "Maximum number of matches to return. Defaults to 10."}}},
         }},
    };
}

ToolResult ToolSearchTool::execute(nlohmann::json input, const platform::CancellationToken*,
                                   const ProgressCallback&) const {
    const std::string* raw_query = string_param(input, "query");
    if (raw_query == nullptr) return ToolResult::error("Missing required parameter: query");
    const std::string_view query = platform::trim_white_space(*raw_query);
    if (query.empty())
        return ToolResult::error("Parameter `query` must not be empty or whitespace-only");
    // Without a usable limit it is 10; other values are clamped into 1..100, so 0 becomes 1 and
    // 500 becomes 100.
    const std::uint64_t limit = std::clamp<std::uint64_t>(
        count_param(input, "limit").value_or(kDefaultLimit), 1, kMaxLimit);

    // Must outlive candidates and matches, which point into it.
    const std::vector<DeferredToolEntry> external = external_entries(input);
    // The views point into the names of catalogue_ entries, which outlive this call.
    std::unordered_set<std::string_view> catalogue_names;
    std::vector<const DeferredToolEntry*> candidates;
    for (const auto& entry : catalogue_) {
        catalogue_names.insert(entry.name);
        candidates.push_back(&entry);
    }
    for (const auto& entry : external) {
        // A catalogue entry wins a name clash; external entries sharing a name with each other are
        // all kept.
        if (!catalogue_names.contains(entry.name)) candidates.push_back(&entry);
    }

    const auto tokens = query_tokens(query);
    std::vector<Match> matches;
    for (const DeferredToolEntry* candidate : candidates) {
        if (auto score = score_of(*candidate, tokens)) matches.push_back({*score, candidate});
    }
    // The sort is stable, so equal scores and names keep candidate order, with catalogue entries
    // ahead of external ones.
    std::ranges::stable_sort(matches, [](const Match& a, const Match& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.entry->name < b.entry->name;
    });
    // "total" is read after this cut, so it counts returned matches and never exceeds limit.
    if (matches.size() > limit) matches.resize(limit);

    nlohmann::json found = nlohmann::json::array();
    for (const auto& match : matches) found.push_back(match_json(match));
    const nlohmann::json result = {
        {"limit", limit},
        {"matches", std::move(found)},
        {"query", query},
        {"total", matches.size()},
    };
    return ToolResult::text(platform::write_json(result));
}

}  // namespace tools
