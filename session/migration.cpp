// The legacy store migration: the run over one legacy store, its file copies, and the
// rewriting of image references and tombstone session ids.
#include "session/migration.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

#include "platform/json_reader.h"
#include "platform/json_writer.h"
#include "platform/log.h"
#include "platform/os_error.h"
#include "platform/private_dirs.h"
#include "platform/record_form.h"
#include "platform/sha256.h"
#include "platform/unicode.h"
#include "session/dir_entries.h"
#include "session/error.h"
#include "session/ids.h"
#include "session/image_store.h"
#include "session/new_file.h"
#include "session/private_files.h"
#include "session/temporary_sweep.h"

namespace session::migration {
namespace {

namespace fs = std::filesystem;
using platform::Json;
using Error = LegacyStoreMigrationError;
template <class T>
using Result = std::expected<T, Error>;

// The tombstone directory inside each sessions root, holding one "<id>.json" file per deletion
// tombstone.
constexpr std::string_view kTombstoneDir = ".delete-tombstones";
// The largest file of the legacy store that is copied.
constexpr std::uint64_t kMaxMigratedFileBytes = std::uint64_t{1} << 30;
// collect_legacy_session_ids tests a name against these suffixes in turn; neither ".meta.json" nor
// ".compaction.json" ends in ".jsonl", so no name matches two of them.
constexpr std::string_view kTranscriptSuffix = ".jsonl";
constexpr std::string_view kMetaSuffix = ".meta.json";
constexpr std::string_view kCompactionSuffix = ".compaction.json";

Error deserialize_error(std::string text) { return {Error::Kind::Deserialize, std::move(text)}; }
Error invalid_input(std::string text) { return {Error::Kind::InvalidInput, std::move(text)}; }

// The first 8 hex characters of the text's SHA-256, so the same input gives the same suffix on
// every run.
std::string short_hex(std::string_view text) { return platform::sha256_hex(text).substr(0, 8); }

// The entries of `dir` (none when it does not exist).
Result<std::vector<DirEntry>> list_entries(const fs::path& dir) {
    auto entries = list_dir_entries(dir);
    if (!entries) return std::unexpected(Error::io(entries.error()));
    return std::move(*entries);
}

// Whether something is at `path`, links followed (a broken link is nothing).
Result<bool> path_exists(const fs::path& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) return true;
    // ENOTDIR also means absent, since nothing can lie under a path component that is not a
    // directory; any other stat failure is an Io error.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return std::unexpected(Error::io(errno));
}

// Whether both paths name one existing directory, links followed.
Result<bool> same_directory(const fs::path& a, const fs::path& b) {
    struct stat first {};
    struct stat second {};
    // errno belongs to the call that failed, because the second stat runs only after the first
    // succeeded; either path missing means the two are not the same directory.
    if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        return std::unexpected(Error::io(errno));
    }
    // Device and inode identify the file itself, so two spellings of one directory, or a link to
    // it, compare equal.
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

Result<std::optional<std::string>> read_bytes_if_exists(const fs::path& path) {
    // The 1 GiB cap bounds a single read; the reader's error text becomes the Io detail.
    auto bytes = read_file_if_exists(path, kMaxMigratedFileBytes);
    if (!bytes) return std::unexpected(Error{Error::Kind::Io, bytes.error().message()});
    return std::move(*bytes);
}

// A file that must be UTF-8 text, none when it does not exist.
Result<std::optional<std::string>> read_text_if_exists(const fs::path& path) {
    auto text = read_bytes_if_exists(path);
    // An absent file passes through as none; only bytes that exist are checked.
    if (text && *text && !platform::is_valid_utf8(**text)) {
        return std::unexpected(Error{Error::Kind::Io, std::string(kInvalidUtf8Text)});
    }
    return text;
}

Result<Json> parse(std::string_view text) {
    auto value = platform::parse_json(text);
    if (!value) return std::unexpected(deserialize_error(std::move(value.error().message)));
    return std::move(*value);
}

// The JSON object of a legacy tombstone file; none when it is gone or (with a warning
// in the log) it does not read as one: a damaged file is left behind, never copied,
// and never stops the run.
Result<std::optional<Json>> read_legacy_tombstone(const fs::path& path) {
    auto text = read_bytes_if_exists(path);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return std::optional<Json>();
    // Bytes that are not UTF-8 take the same route as a parse failure: the warning below and none,
    // not an error that stops the run.
    auto value = platform::is_valid_utf8(**text) ? parse(**text) : std::unexpected(Error{Error::Kind::Io, std::string(kInvalidUtf8Text)});
    if (value && value->is_object()) return std::optional<Json>(std::move(*value));
    const std::string error = value ? "not a JSON object" : value.error().message();
    platform::log_event(platform::LogLevel::warn, "session", "not migrating a damaged deletion tombstone",
                        {{"file", path.string()}, {"error", error}});
    return std::optional<Json>();
}

// Publishes `contents` at `path` unless something is there: true when written.
Result<bool> write_new_file(const fs::path& path, std::string_view contents) {
    // A false result means the path was taken; callers count only true results as written.
    auto published = publish_new_file(path, contents);
    if (!published) return std::unexpected(Error::io(published.error()));
    return *published;
}

// "<name>.<suffix>" → "<name>" for a name ending in ".json" with something before it.
std::optional<std::string_view> json_file_stem(std::string_view name) {
    // Example: "a.b.json" gives "a.b"; ".json" gives none, as its dot is at 0; "x.JSON" and
    // "x.json.bak" give none.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.substr(dot + 1) != "json") return std::nullopt;
    return name.substr(0, dot);
}

// Same type, same members and elements, numbers equal in value and representation
// (1 and 1.0 differ).
bool strictly_equal(const Json& a, const Json& b) {
    // Checking types first separates 1 from 1.0, and a signed from an unsigned integer, which the
    // library's own equality treats as equal.
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        // Members are looked up by key, so member order does not matter, only the set of keys and
        // their values.
        if (a.size() != b.size()) return false;
        for (auto member = a.begin(); member != a.end(); ++member) {
            const auto other = b.find(member.key());
            if (other == b.end() || !strictly_equal(*member, *other)) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!strictly_equal(a[i], b[i])) return false;
        }
        return true;
    }
    return a == b;
}

// Every string (not key) that starts with `from` gets `to` in its place.
void rewrite_prefix(Json& value, std::string_view from, std::string_view to) {
    // Only string values change; iterating an object yields its values, so keys stay as they are.
    // Example: from "P/old/" to "P/new/" turns "P/old/x.png" into "P/new/x.png".
    if (value.is_string()) {
        std::string& text = value.get_ref<std::string&>();
        if (text.starts_with(from)) text.replace(0, from.size(), to);
    } else if (value.is_array() || value.is_object()) {
        for (Json& element : value) rewrite_prefix(element, from, to);
    }
}

void rewrite_managed_image_refs(Json& value, std::string_view legacy_id, std::string_view target_id) {
    if (legacy_id == target_id) return;
    // With an empty file name, each prefix is the reference prefix, the sanitised id and "/"; the
    // slash keeps id "ab" from matching the references of "abc". Ids that sanitise alike, such as
    // "a b" and "a_b", give equal prefixes, and nothing is rewritten.
    const std::string from = build_image_ref(sanitize_session_id(legacy_id), "");
    const std::string to = build_image_ref(sanitize_session_id(target_id), "");
    if (from != to) rewrite_prefix(value, from, to);
}

void rewrite_tombstone_session_ids(Json& tombstone, const IdMap& map) {
    if (!tombstone.is_object()) return;
    const auto mapped = [&](const std::string& id) {
        const auto found = map.find(id);
        return found == map.end() ? id : found->second;
    };
    // Non-string entries of "session_ids" are dropped from the rewritten list; ids missing from
    // the map keep their value.
    if (auto ids = tombstone.find("session_ids"); ids != tombstone.end() && ids->is_array()) {
        Json rewritten = Json::array();
        for (const Json& id : *ids) {
            if (id.is_string()) rewritten.push_back(mapped(id.get_ref<const std::string&>()));
        }
        *ids = std::move(rewritten);
    }
    if (auto linked = tombstone.find("linked_session_id"); linked != tombstone.end() && linked->is_string()) {
        *linked = mapped(linked->get_ref<const std::string&>());
    }
}

// The transcript as the migration writes it: every non-blank line as compact JSON with
// sorted keys and references moved to the target id, each ended by a line feed.
Result<std::string> rewrite_transcript(std::string_view text, std::string_view legacy_id,
                                       std::string_view target_id) {
    std::string out;
    out.reserve(text.size());
    // A last line without a line feed is still taken, since substr up to npos takes the rest.
    // Blank lines are dropped and each kept line is written back with a line feed, so the output
    // always ends with one. A single line that fails to parse fails the whole session.
    while (!text.empty()) {
        const std::size_t line_feed = text.find('\n');
        std::string_view line = text.substr(0, line_feed);
        text.remove_prefix(line_feed == std::string_view::npos ? text.size() : line_feed + 1);
        if (platform::is_blank(line)) continue;
        auto value = parse(line);
        if (!value) return std::unexpected(std::move(value.error()));
        rewrite_managed_image_refs(*value, legacy_id, target_id);
        platform::append_json(out, *value);
        out += '\n';
    }
    return out;
}

// The files of one session that the migration copies, in copying order.
enum class SessionFile { Transcript, Meta, Compaction };
constexpr SessionFile kSessionFiles[] = {SessionFile::Transcript, SessionFile::Meta, SessionFile::Compaction};

std::string_view suffix_of(SessionFile file) {
    switch (file) {
        case SessionFile::Transcript: return kTranscriptSuffix;
        case SessionFile::Meta: return kMetaSuffix;
        default: return kCompactionSuffix;
    }
}

// A name the migration gives a session file: a sanitized id and a session file's suffix.
bool is_session_file_name(std::string_view name) {
    // Example: "abc.jsonl" passes; "a.b.jsonl" fails, since "." sanitises to "_" and "a.b" differs
    // from "a_b"; ".jsonl" alone has no id before the suffix. execute gives this test to the sweep
    // of the target sessions directory.
    return std::any_of(std::begin(kSessionFiles), std::end(kSessionFiles),
                       [name](SessionFile file) {
                           const std::string_view suffix = suffix_of(file);
                           if (!name.ends_with(suffix) || name.size() == suffix.size())
                               return false;
                           const std::string_view id = name.substr(0, name.size() - suffix.size());
                           return sanitize_session_id(id) == id;
                       });
}

// A name the migration gives a tombstone: a plain id and ".json".
bool is_tombstone_file_name(std::string_view name) {
    // Example: "x_y.json" passes; "x y.json" fails, as a space is not a plain character; ".json"
    // has no stem.
    const auto stem = json_file_stem(name);
    return stem && is_plain_id(*stem);
}

// One migration run, holding the input, the cancellation token, the result being built and the
// batch of image copies; the steps that execute calls in turn all share them.
class Run {
public:
    Run(LegacyStoreMigrationInput input, const platform::CancellationToken* cancel)
        : input_(std::move(input)), cancel_(cancel) {
        // The given ids and maps are moved into the result, and the run reads them there, not from
        // input_. A session_id_map entry given in the input decides that session's target id in
        // choose_target_id, and the result reports it along with the ids chosen during the run.
        result_.account_scope_id = std::move(input_.account_scope_id);
        result_.migration_id = std::move(input_.migration_id);
        result_.session_id_map = std::move(input_.session_id_map);
        result_.tombstone_id_map = std::move(input_.tombstone_id_map);
    }

    Result<LegacyStoreMigrationResult> execute();

private:
    fs::path legacy_sessions() const { return input_.legacy_sessions_dir; }
    fs::path legacy_images() const { return input_.legacy_images_dir; }
    fs::path target_sessions() const { return input_.target_sessions_dir; }
    fs::path target_images() const { return input_.target_images_dir; }

    static fs::path session_path(const fs::path& dir, std::string_view id, SessionFile file) {
        return dir / (sanitize_session_id(id) + std::string(suffix_of(file)));
    }
    // The conversation's image directory; none for an id that names no directory.
    static std::optional<fs::path> image_dir(const fs::path& root, std::string_view id) {
        std::string name = sanitize_session_id(id);
        // Only an empty id sanitises to an empty name, since each character maps to one.
        if (name.empty()) return std::nullopt;
        return root / name;
    }

    Result<void> check_cancel() const {
        // Checked between steps, not inside a write: a cancellation ends the run at the next check
        // with ECANCELED as an Io error, and whatever was published before stays.
        if (cancel_ != nullptr && cancel_->is_cancelled()) return std::unexpected(Error::io(ECANCELED));
        return {};
    }

    // Refuses a legacy directory that is the target one, links resolved.
    Result<void> check_distinct_stores() const;
    Result<std::set<std::string>> collect_legacy_session_ids() const;
    Result<void> collect_tombstone_session_ids(std::set<std::string>& ids) const;
    Result<std::string> choose_target_id(const std::string& legacy_id) const;
    Result<bool> session_resource_exists(std::string_view id) const;
    Result<bool> is_earlier_copy(std::string_view legacy_id) const;
    Result<std::optional<std::string>> planned_contents(SessionFile file, std::string_view legacy_id,
                                                        std::string_view target_id) const;
    Result<bool> copy_session_file(SessionFile file, std::string_view legacy_id,
                                   std::string_view target_id) const;
    // Adds every file under `from` missing under `to` to the image batch; returns how many.
    Result<std::uint64_t> copy_directory_contents_if_missing(const fs::path& from, const fs::path& to);
    Result<bool> is_tree_copy(const fs::path& target, const fs::path& legacy) const;
    Result<void> migrate_session(const std::string& legacy_id);
    Result<void> migrate_legacy_tombstones();
    Result<void> migrate_tombstone(const fs::path& file, std::string_view legacy_id);

    LegacyStoreMigrationInput input_;
    const platform::CancellationToken* cancel_;
    LegacyStoreMigrationResult result_;
    NewFileBatch images_;  // image copies, published together at the end of the sessions
};

// The order is fixed: validate the input, refuse a store that is its own target, create and sweep
// the target directories, migrate every session, publish the image batch, then handle the
// tombstones. Tombstones come last because their session ids are rewritten through session_id_map,
// which is complete only once every session has chosen its target id.
Result<LegacyStoreMigrationResult> Run::execute() {
    if (platform::is_blank(input_.target_sessions_dir)) return std::unexpected(invalid_input("missing target_sessions_dir"));
    if (platform::is_blank(input_.target_images_dir)) return std::unexpected(invalid_input("missing target_images_dir"));
    // A tombstone target id becomes a file name in the tombstone directory, so it must be plain to
    // stay inside that directory.
    for (const auto& [legacy_id, target_id] : result_.tombstone_id_map) {
        if (!is_plain_id(target_id)) {
            return std::unexpected(invalid_input("tombstone_id_map maps " + legacy_id + " to " + target_id +
                                                 ", which is not a plain id"));
        }
    }
    // Checked before any directory is created, so a run pointed at its own source creates nothing.
    if (auto distinct = check_distinct_stores(); !distinct) return std::unexpected(std::move(distinct.error()));
    for (const fs::path& dir : {target_sessions(), target_images()}) {
        if (auto made = platform::create_private_directories(dir); !made) return std::unexpected(Error::io(made.error()));
    }
    // Each directory's sweep gets the test for the names this migration publishes there.
    const std::pair<fs::path, StoreNameTest> swept_dirs[] = {
        {target_sessions(), is_session_file_name},
        {target_sessions() / kTombstoneDir, is_tombstone_file_name}};
    for (const auto& [dir, is_ours] : swept_dirs) {
        if (auto swept = remove_stale_publish_temporaries(dir, is_ours); !swept) {
            return std::unexpected(Error::io(swept.error()));
        }
    }
    auto ids = collect_legacy_session_ids();
    if (!ids) return std::unexpected(std::move(ids.error()));
    // The std::set holds each id once and in sorted order, so sessions migrate in the same order
    // whatever the listing order.
    for (const std::string& legacy_id : *ids) {
        if (auto migrated = migrate_session(legacy_id); !migrated) return std::unexpected(std::move(migrated.error()));
    }
    // An earlier failure returns before this call, so then no image of the run is published.
    // Session files, by contrast, are published one by one as they are copied.
    if (auto published = images_.publish(); !published) return std::unexpected(Error::io(published.error()));
    if (auto migrated = migrate_legacy_tombstones(); !migrated) return std::unexpected(std::move(migrated.error()));
    return std::move(result_);
}

Result<void> Run::check_distinct_stores() const {
    // A missing directory on either side counts as distinct, since same_directory gives false for
    // it.
    const std::pair<fs::path, fs::path> pairs[] = {{legacy_sessions(), target_sessions()},
                                                   {legacy_images(), target_images()}};
    for (const auto& [legacy, target] : pairs) {
        auto same = same_directory(legacy, target);
        if (!same) return std::unexpected(std::move(same.error()));
        if (*same) {
            // The path may hold bytes that are not UTF-8, so the message decodes them lossily.
            return std::unexpected(invalid_input("the legacy and target stores are the same directory: " +
                                                 platform::decode_utf8_lossy(target.string())));
        }
    }
    return {};
}

// Ids come from session file names, from image directory names and from the session ids that
// legacy tombstones name. A session that has only images, or is only named by a tombstone, is
// therefore still visited.
Result<std::set<std::string>> Run::collect_legacy_session_ids() const {
    std::set<std::string> ids;
    auto files = list_entries(legacy_sessions());
    if (!files) return std::unexpected(std::move(files.error()));
    for (const DirEntry& entry : *files) {
        if (!entry.is_file) continue;
        const std::string name = platform::decode_utf8_lossy(entry.name);
        for (std::string_view suffix : {kTranscriptSuffix, kMetaSuffix, kCompactionSuffix}) {
            // Example: "abc.meta.json" gives "abc" and "x.jsonl" gives "x"; the first matching
            // suffix ends the search.
            if (name.ends_with(suffix)) {
                ids.insert(name.substr(0, name.size() - suffix.size()));
                break;
            }
        }
    }
    auto dirs = list_entries(legacy_images());
    if (!dirs) return std::unexpected(std::move(dirs.error()));
    for (const DirEntry& entry : *dirs) {
        if (entry.is_dir) ids.insert(platform::decode_utf8_lossy(entry.name));
    }
    if (auto collected = collect_tombstone_session_ids(ids); !collected) return std::unexpected(std::move(collected.error()));
    return ids;
}

Result<void> Run::collect_tombstone_session_ids(std::set<std::string>& ids) const {
    auto entries = list_entries(legacy_sessions() / kTombstoneDir);
    if (!entries) return std::unexpected(std::move(entries.error()));
    const auto add = [&](const Json& id) {
        if (!id.is_string()) return;
        // Ids are trimmed of white space; blank ids and non-string values are skipped.
        const std::string_view trimmed = platform::trim_white_space(id.get_ref<const std::string&>());
        if (!trimmed.empty()) ids.emplace(trimmed);
    };
    for (const DirEntry& entry : *entries) {
        // Any regular file named "<stem>.json" is read here, while migrate_legacy_tombstones also
        // needs the stem to be a plain id.
        if (!entry.is_file || !json_file_stem(entry.name)) continue;
        auto tombstone = read_legacy_tombstone(legacy_sessions() / kTombstoneDir / entry.name);
        if (!tombstone) return std::unexpected(std::move(tombstone.error()));
        // A damaged or vanished tombstone adds no ids and does not stop the collection.
        if (!*tombstone) continue;
        const Json& value = **tombstone;
        if (auto list = value.find("session_ids"); list != value.end() && list->is_array()) {
            for (const Json& id : *list) add(id);
        }
        if (auto linked = value.find("linked_session_id"); linked != value.end()) add(*linked);
    }
    return {};
}

Result<bool> Run::session_resource_exists(std::string_view id) const {
    for (SessionFile file : kSessionFiles) {
        auto found = path_exists(session_path(target_sessions(), id, file));
        // `!found || *found` hands back an error and a hit alike; only a miss goes on to the next
        // file.
        if (!found || *found) return found;
    }
    const auto images = image_dir(target_images(), id);
    return images ? path_exists(*images) : Result<bool>(false);
}

// What the migration writes as `file` of `target_id` from the legacy session; none
// when the legacy store has no such file.
Result<std::optional<std::string>> Run::planned_contents(SessionFile file, std::string_view legacy_id,
                                                         std::string_view target_id) const {
    const fs::path source = session_path(legacy_sessions(), legacy_id, file);
    if (file == SessionFile::Compaction) return read_bytes_if_exists(source);  // copied byte for byte
    auto text = read_text_if_exists(source);
    if (!text || !*text) return text;
    if (file == SessionFile::Transcript) {
        auto lines = rewrite_transcript(**text, legacy_id, target_id);
        if (!lines) return std::unexpected(std::move(lines.error()));
        return std::optional<std::string>(std::move(*lines));
    }
    // The meta file is parsed and written back pretty-printed even when no reference moves, so its
    // bytes can differ from the legacy file; is_earlier_copy compares against this same form.
    auto value = parse(**text);
    if (!value) return std::unexpected(std::move(value.error()));
    rewrite_managed_image_refs(*value, legacy_id, target_id);
    return std::optional<std::string>(platform::write_json_pretty(*value));
}

Result<bool> Run::copy_session_file(SessionFile file, std::string_view legacy_id,
                                    std::string_view target_id) const {
    if (auto go_on = check_cancel(); !go_on) return std::unexpected(std::move(go_on.error()));
    const fs::path destination = session_path(target_sessions(), target_id, file);
    // Never overwrites: a taken destination or an absent legacy file gives false. The destination
    // is checked first, so a taken one costs no read of the legacy file.
    auto taken = path_exists(destination);
    if (!taken) return taken;
    if (*taken) return false;
    auto contents = planned_contents(file, legacy_id, target_id);
    if (!contents) return std::unexpected(std::move(contents.error()));
    if (!*contents) return false;
    return write_new_file(destination, **contents);
}

// Whether every target file of the session is exactly what this migration writes from
// the legacy session under its own id: the trace of an earlier run, not a conflict.
Result<bool> Run::is_earlier_copy(std::string_view legacy_id) const {
    // Target files that are absent are skipped, so the files of a partly finished earlier run
    // still count as its copy.
    for (SessionFile file : kSessionFiles) {
        auto existing = read_bytes_if_exists(session_path(target_sessions(), legacy_id, file));
        if (!existing) return std::unexpected(std::move(existing.error()));
        if (!*existing) continue;
        // Planned with the legacy id as the target, which is what a run that kept the id wrote.
        auto planned = planned_contents(file, legacy_id, legacy_id);
        if (!planned) return std::unexpected(std::move(planned.error()));
        // A target file whose legacy counterpart is gone differs here, since none never equals
        // existing contents.
        if (*planned != *existing) return false;
    }
    const auto target = image_dir(target_images(), legacy_id);
    // image_dir gives none only for an empty id, and then for both roots, so the legacy directory
    // below always has a value.
    if (!target) return true;
    return is_tree_copy(*target, *image_dir(legacy_images(), legacy_id));
}

// Whether every file under `target` (missing: none) is a file with the same bytes at
// the same place under `legacy`; temporary files of an interrupted copy are ignored.
Result<bool> Run::is_tree_copy(const fs::path& target, const fs::path& legacy) const {
    auto entries = list_entries(target);
    if (!entries) return std::unexpected(std::move(entries.error()));
    for (const DirEntry& entry : *entries) {
        if (entry.is_dir) {
            auto same = is_tree_copy(target / entry.name, legacy / entry.name);
            // An error or a mismatch in a subdirectory ends the walk with that result.
            if (!same || !*same) return same;
        } else if (!entry.is_file) {
            // An entry that is neither a file nor a directory makes the tree not a copy.
            return false;
        } else if (!is_publish_temporary_name(entry.name)) {
            auto ours = read_bytes_if_exists(target / entry.name);
            if (!ours) return std::unexpected(std::move(ours.error()));
            auto theirs = read_bytes_if_exists(legacy / entry.name);
            if (!theirs) return std::unexpected(std::move(theirs.error()));
            // A file missing from the legacy tree gives none, and so differs from the target's
            // bytes.
            if (*ours != *theirs) return false;
        }
    }
    return true;
}

// Walks the legacy tree with an explicit stack. Each destination directory is created and swept,
// then every legacy file missing at the destination is read and queued in images_. Nothing is
// written under these names here; the files appear when execute publishes the batch, and the count
// returned is of queued files.
Result<std::uint64_t> Run::copy_directory_contents_if_missing(const fs::path& from, const fs::path& to) {
    auto found = path_exists(from);
    if (!found) return std::unexpected(std::move(found.error()));
    // A conversation without a legacy image directory adds nothing and creates no target
    // directory.
    if (!*found) return 0;
    std::uint64_t copied = 0;
    std::vector<std::pair<fs::path, fs::path>> pending{{from, to}};
    while (!pending.empty()) {
        // Copied out, not bound by reference, because pop_back destroys the element.
        const auto [source, destination] = pending.back();
        pending.pop_back();
        if (auto made = platform::create_private_directories(destination); !made)
            return std::unexpected(Error::io(made.error()));
        auto entries = list_entries(source);
        if (!entries) return std::unexpected(std::move(entries.error()));
        // Copies are named as their sources, so only a source's name is one of ours here.
        const auto is_copy_name = [&entries](std::string_view name) {
            return std::any_of(entries->begin(), entries->end(), [name](const DirEntry& entry) {
                return entry.is_file && entry.name == name;
            });
        };
        if (auto swept = remove_stale_publish_temporaries(destination, is_copy_name); !swept) {
            return std::unexpected(Error::io(swept.error()));
        }
        for (const DirEntry& entry : *entries) {
            // Subdirectories go on the stack for a later pass; the is_file test below then skips
            // them, along with any other entry that is not a file.
            if (entry.is_dir) pending.emplace_back(source / entry.name, destination / entry.name);
            if (!entry.is_file) continue;
            if (auto go_on = check_cancel(); !go_on) return std::unexpected(std::move(go_on.error()));
            auto taken = path_exists(destination / entry.name);
            if (!taken) return std::unexpected(std::move(taken.error()));
            if (*taken) continue;
            auto bytes = read_bytes_if_exists(source / entry.name);
            if (!bytes) return std::unexpected(std::move(bytes.error()));
            if (!*bytes) continue;  // gone since it was listed
            if (auto added = images_.add(destination / entry.name, **bytes); !added) {
                return std::unexpected(Error::io(added.error()));
            }
            ++copied;
        }
    }
    return copied;
}

// Precedence: first a mapping given in the input; then the legacy id when nothing of it exists in
// the target; then the legacy id again when what exists is this migration's own output; else a
// conflict id. Example: legacy "abc", whose target already holds a different "abc.jsonl", becomes
// "abc__legacy_" followed by 8 hex characters.
Result<std::string> Run::choose_target_id(const std::string& legacy_id) const {
    if (const auto mapped = result_.session_id_map.find(legacy_id); mapped != result_.session_id_map.end()) {
        return mapped->second;
    }
    auto taken = session_resource_exists(legacy_id);
    if (!taken) return std::unexpected(std::move(taken.error()));
    if (!*taken) return legacy_id;
    auto ours = is_earlier_copy(legacy_id);
    if (!ours) return std::unexpected(std::move(ours.error()));
    return *ours ? legacy_id : build_conflict_session_id(legacy_id);
}

Result<void> Run::migrate_session(const std::string& legacy_id) {
    if (auto go_on = check_cancel(); !go_on) return go_on;
    auto target_id = choose_target_id(legacy_id);
    if (!target_id) return std::unexpected(std::move(target_id.error()));
    // Recorded before any file is copied, so tombstones later map this session to this target id
    // even when every file was skipped.
    result_.session_id_map[legacy_id] = *target_id;
    LegacyStoreMigrationStats& stats = result_.stats;
    // Any target id other than the legacy one counts as a conflict, including one taken from the
    // input map.
    if (*target_id != legacy_id) ++stats.conflicts;
    bool migrated = false;
    for (SessionFile file : kSessionFiles) {
        auto copied = copy_session_file(file, legacy_id, *target_id);
        if (!copied) return std::unexpected(std::move(copied.error()));
        // Every file is tried; the session counts as migrated when any one was written, else as
        // skipped.
        migrated = migrated || *copied;
    }
    ++(migrated ? stats.migrated_sessions : stats.skipped_sessions);
    const auto source = image_dir(legacy_images(), legacy_id);
    const auto destination = image_dir(target_images(), *target_id);
    // An id that names no directory on either side skips the images; the session was already
    // counted above.
    if (!source || !destination) return {};
    auto images = copy_directory_contents_if_missing(*source, *destination);
    if (!images) return std::unexpected(std::move(images.error()));
    // The count is of files queued in the batch, which execute publishes later.
    stats.migrated_images += *images;
    return {};
}

Result<void> Run::migrate_legacy_tombstones() {
    auto entries = list_entries(legacy_sessions() / kTombstoneDir);
    if (!entries) return std::unexpected(std::move(entries.error()));
    for (const DirEntry& entry : *entries) {
        const auto stem = json_file_stem(entry.name);
        // Only a plain id may name a tombstone file; anything else cannot be one of ours.
        if (!entry.is_file || !stem || !is_plain_id(*stem)) continue;
        const fs::path file = legacy_sessions() / kTombstoneDir / entry.name;
        if (auto migrated = migrate_tombstone(file, *stem); !migrated) return migrated;
    }
    return {};
}

// Rewrites the tombstone's session ids through the now complete session_id_map, then picks its
// file name. An id mapped in the input is used as given; otherwise the legacy id is used, unless a
// different tombstone already lies under that name, in which case a conflict id is used. The file
// is published only when nothing is at the chosen name.
Result<void> Run::migrate_tombstone(const fs::path& file, std::string_view legacy_id) {
    if (auto go_on = check_cancel(); !go_on) return go_on;
    auto read = read_legacy_tombstone(file);
    if (!read) return std::unexpected(std::move(read.error()));
    if (!*read) return {};
    Json& tombstone = **read;
    rewrite_tombstone_session_ids(tombstone, result_.session_id_map);

    const fs::path dir = target_sessions() / kTombstoneDir;
    const std::string key(legacy_id);
    const auto mapped = result_.tombstone_id_map.find(key);
    std::string target_id = mapped == result_.tombstone_id_map.end() ? key : mapped->second;
    auto existing = read_text_if_exists(dir / (target_id + ".json"));
    if (!existing) return std::unexpected(std::move(existing.error()));
    // An input mapping is taken without a comparison. When the existing tombstone equals this one,
    // an earlier run wrote it, and the publish below finds the name taken and counts nothing.
    if (*existing && mapped == result_.tombstone_id_map.end()) {
        auto theirs = parse(**existing);
        if (!theirs) return std::unexpected(std::move(theirs.error()));
        if (!strictly_equal(tombstone, *theirs)) {
            // Example: legacy id "t1" gives "legacy-", then 8 hex characters, then "-t1".
            target_id = build_conflict_tombstone_id(legacy_id);
            ++result_.stats.conflicts;
        }
    }
    result_.tombstone_id_map[key] = target_id;
    auto written = write_new_file(dir / (target_id + ".json"), platform::write_json_pretty(tombstone));
    if (!written) return std::unexpected(std::move(written.error()));
    if (*written) ++result_.stats.migrated_tombstones;
    return {};
}

}  // namespace

platform::ReadResult<LegacyStoreMigrationInput> read_json(const Json& value,
                                                          std::type_identity<LegacyStoreMigrationInput>) {
    // The four directory fields are required; the two ids and both maps take their defaults when
    // absent. platform::RecordForm applies these rules and builds any error.
    static constexpr platform::RecordForm form{
        "struct LegacyStoreMigrationInput",
        platform::required_field("legacy_sessions_dir",
                                 &LegacyStoreMigrationInput::legacy_sessions_dir),
        platform::required_field("legacy_images_dir",
                                 &LegacyStoreMigrationInput::legacy_images_dir),
        platform::required_field("target_sessions_dir",
                                 &LegacyStoreMigrationInput::target_sessions_dir),
        platform::required_field("target_images_dir",
                                 &LegacyStoreMigrationInput::target_images_dir),
        platform::defaulted_field("account_scope_id", &LegacyStoreMigrationInput::account_scope_id),
        platform::defaulted_field("migration_id", &LegacyStoreMigrationInput::migration_id),
        platform::defaulted_field("session_id_map", &LegacyStoreMigrationInput::session_id_map),
        platform::defaulted_field("tombstone_id_map",
                                  &LegacyStoreMigrationInput::tombstone_id_map)};
    return form.read(value);
}

Json to_json(const LegacyStoreMigrationResult& result) {
    const LegacyStoreMigrationStats& stats = result.stats;
    return Json{{"account_scope_id", result.account_scope_id},
                {"completed", result.completed},
                {"migration_id", result.migration_id},
                {"session_id_map", result.session_id_map},
                {"stats",
                 {{"conflicts", stats.conflicts},
                  {"migrated_images", stats.migrated_images},
                  {"migrated_sessions", stats.migrated_sessions},
                  {"migrated_tombstones", stats.migrated_tombstones},
                  {"skipped_sessions", stats.skipped_sessions}}},
                {"tombstone_id_map", result.tombstone_id_map}};
}

LegacyStoreMigrationError LegacyStoreMigrationError::io(int error_number) {
    return {Kind::Io, platform::os_error_text(error_number)};
}

std::string LegacyStoreMigrationError::message() const {
    // InvalidInput falls to the default branch, so every kind gets a prefix; Deserialize with
    // detail "x" gives "Deserialize error: x".
    switch (kind) {
        case Kind::Io: return "IO error: " + detail;
        case Kind::Serialize: return "Serialize error: " + detail;
        case Kind::Deserialize: return "Deserialize error: " + detail;
        default: return "Invalid input: " + detail;
    }
}

std::expected<LegacyStoreMigrationResult, LegacyStoreMigrationError> migrate_legacy_store(
    LegacyStoreMigrationInput input, const platform::CancellationToken* cancel) {
    // Each call builds its own Run, so nothing carries over from one migration to the next.
    return Run(std::move(input), cancel).execute();
}

std::string build_conflict_session_id(std::string_view legacy_id) {
    // The same legacy id always gives the same conflict id, so a rerun picks the name it picked
    // before and finds its files already there. The hashed text has a different prefix from the
    // tombstone one.
    return std::string(legacy_id) + "__legacy_" + short_hex("legacy-session:" + std::string(legacy_id));
}

std::string build_conflict_tombstone_id(std::string_view legacy_id) {
    // From a plain legacy id, the only kind migrate_legacy_tombstones passes, this gives a plain
    // id, as "-" and hex digits are plain characters.
    return "legacy-" + short_hex("legacy-tombstone:" + std::string(legacy_id)) + "-" + std::string(legacy_id);
}

}  // namespace session::migration
