/*
 * Converts a turn's manifest between its Manifest form and JSON text, and keeps it on disk.
 * write_manifest stores each path as lossy UTF-8 text, adding base64 of the exact bytes when that
 * text cannot stand for them. The read_json overloads, driven by parse_manifest, read that form
 * back and restore the exact bytes. read_manifest and append_to_manifest turn file failures into
 * BackupError, and append rewrites the whole file atomically.
 */
#include "tools/backup/manifest.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "platform/base64.h"
#include "platform/file_contents.h"
#include "platform/json_reader.h"
#include "platform/json_writer.h"
#include "platform/record_form.h"
#include "platform/unicode.h"

namespace tools::backup {

// Indexed by the enum's value, so the order must match ChangeOp: modify is 0 and create is 1;
// reading and writing both use this table.
constexpr std::array<std::string_view, 2> kOpNames = {"modify", "create"};

platform::ReadResult<ChangeOp> read_json(const platform::Json& value,
                                         std::type_identity<ChangeOp>) {
    return platform::read_enum<ChangeOp>(value, kOpNames);
}

namespace {

constexpr std::string_view kReplacementCharacter = "\uFFFD";

// `change` with its path taken from `exact` (base64) when the manifest has it.
platform::ReadResult<Change> with_exact_path(Change change,
                                             const std::optional<std::string>& exact) {
    if (!exact) {
        // With no base64 the text is all there is, and a U+FFFD in it may have replaced bytes that
        // were not UTF-8, so the path is marked inexact; write_manifest always adds base64 beside
        // such text.
        change.exact_path = change.path.find(kReplacementCharacter) == std::string::npos;
        return change;
    }
    auto bytes = platform::base64_decode(*exact);
    // A malformed base64 value fails the whole change rather than falling back to the lossy text.
    if (!bytes) return std::unexpected("invalid path_base64: " + bytes.error().message());
    change.path = std::move(*bytes);
    return change;
}

}  // namespace

platform::ReadResult<Change> read_json(const platform::Json& value, std::type_identity<Change>) {
    static constexpr std::string_view fields[] = {"op",   "path",   "path_base64", "backup",
                                                  "mode", "device", "inode"};
    platform::RecordReader record(value, "struct Change", fields);
    Change change;
    std::optional<std::string> exact;
    std::optional<std::uint64_t> device;
    std::optional<std::uint64_t> inode;
    record.required("op", change.op);
    record.required("path", change.path);
    record.optional("path_base64", exact);
    record.optional("backup", change.backup);
    record.optional("mode", change.mode);
    record.optional("device", device);
    record.optional("inode", inode);
    // The saved file is recorded only when both numbers are present; one without the other leaves
    // saved_file empty.
    if (device && inode) change.saved_file = InodeId{*device, *inode};
    auto read = record.finish(std::move(change));
    if (!read) return read;
    return with_exact_path(std::move(*read), exact);
}

platform::ReadResult<Manifest> read_json(const platform::Json& value,
                                         std::type_identity<Manifest>) {
    static constexpr platform::RecordForm form{
        "struct Manifest", platform::required_field("turn_id", &Manifest::turn_id),
        platform::required_field("started_at", &Manifest::started_at),
        platform::required_field("changes", &Manifest::changes)};
    return form.read(value);
}

namespace {

constexpr std::string_view kManifestName = "manifest.json";

std::string seconds_since_epoch() {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // A negative count, from a clock set before the epoch, is clamped to 0, so started_at is
    // always non-negative decimal text.
    return std::to_string(std::max<std::chrono::seconds::rep>(seconds.count(), 0));
}

// Far more than any turn's manifest holds; a larger file is not one of ours.
constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{256} << 20;

std::expected<std::string, BackupError> read_whole(const std::filesystem::path& file) {
    // Reads at most 256 MiB (256 << 20 bytes).
    auto text = platform::read_regular_file(file, kMaxManifestBytes, platform::FinalLink::refuse);
    if (!text) {
        const platform::FileReadError& error = text.error();
        // Only system failures keep their errno; every other kind of read failure becomes
        // invalid_data carrying the reader's message.
        if (error.kind == platform::FileReadError::Kind::os) return std::unexpected(os_error(error.error_number));
        return std::unexpected(BackupError{BackupErrorKind::invalid_data, error.message()});
    }
    return std::move(*text);
}

}  // namespace

std::string write_manifest(const Manifest& manifest) {
    platform::OrderedJson changes = platform::OrderedJson::array();
    for (const Change& change : manifest.changes) {
        platform::OrderedJson entry = platform::OrderedJson::object();
        entry["op"] = kOpNames[static_cast<std::size_t>(change.op)];
        const std::string text = platform::decode_utf8_lossy(change.path);
        entry["path"] = text;
        if (text != change.path || text.find(kReplacementCharacter) != std::string::npos)
            entry["path_base64"] = platform::base64_encode(change.path);
        if (change.backup) entry["backup"] = *change.backup;
        if (change.mode) entry["mode"] = *change.mode;
        if (change.saved_file) {
            entry["device"] = change.saved_file->device;
            entry["inode"] = change.saved_file->inode;
        }
        changes.push_back(std::move(entry));
    }
    platform::OrderedJson root = platform::OrderedJson::object();
    root["turn_id"] = manifest.turn_id;
    root["started_at"] = manifest.started_at;
    root["changes"] = std::move(changes);
    return platform::write_json_pretty(root);
}

std::expected<Manifest, std::string> parse_manifest(std::string_view text) {
    platform::JsonParseOptions options;
    // Any duplicated key fails the parse instead of one copy silently winning.
    options.reject_duplicate_key = platform::reject_all_duplicates();
    auto value = platform::parse_json(text, options);
    if (!value) return std::unexpected(std::move(value.error().message));
    return platform::read_value<Manifest>(*value);
}

std::expected<Manifest, BackupError> read_manifest(const std::filesystem::path& turn_dir) {
    auto text = read_whole(turn_dir / kManifestName);
    if (!text) return std::unexpected(std::move(text.error()));
    auto manifest = parse_manifest(*text);
    if (!manifest) {
        return std::unexpected(
            BackupError{BackupErrorKind::invalid_data, "invalid manifest: " + manifest.error()});
    }
    return std::move(*manifest);
}

std::expected<void, BackupError> append_to_manifest(const std::filesystem::path& turn_dir,
                                                    std::string_view turn_id,
                                                    const Change& change) {
    const std::filesystem::path file = turn_dir / kManifestName;
    Manifest manifest;
    struct stat info {};
    // Any stat failure, not only a missing file, starts a fresh manifest stamped now; an existing
    // file that cannot be read or parsed stops the append instead of being overwritten.
    if (::stat(file.c_str(), &info) != 0) {
        manifest = {std::string(turn_id), seconds_since_epoch(), {}};
    } else {
        auto stored = read_manifest(turn_dir);
        if (!stored) return std::unexpected(std::move(stored.error()));
        manifest = std::move(*stored);
    }
    // The new change goes last, keeping recorded order; the complete text then replaces the file
    // in one step, and a write failure is reported by its errno.
    manifest.changes.push_back(change);
    if (auto written = platform::replace_file_atomically(file, write_manifest(manifest));
        !written) {
        return std::unexpected(os_error(written.error().error_number));
    }
    return {};
}

}  // namespace tools::backup
