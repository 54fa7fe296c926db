// The manifest of one turn: "manifest.json" in the turn's directory, listing every
// change recorded in the turn in the order it was recorded.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/backup/backup_error.h"

namespace tools::backup {

// "modify": the file existed and its earlier contents were copied (or it was deleted,
// and the copy brings it back); "create": the file did not exist.
enum class ChangeOp { modify, create };

// The file a saved copy was taken of: its device and inode number.
struct InodeId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const InodeId&, const InodeId&) = default;
};

// A path is stored as UTF-8 text in "path" (invalid sequences replaced by U+FFFD) and,
// when that text does not give its bytes back, also exactly in "path_base64" (standard
// base64 of the bytes). The file's permission bits are stored in "mode" with its copy,
// and the file it was taken of in "device" and "inode".
struct Change {
    ChangeOp op = ChangeOp::modify;
    std::string path;                   // the changed file's path, its bytes exactly
    std::optional<std::string> backup = std::nullopt;  // "originals/<copy name>", relative to the turn
    std::optional<std::uint32_t> mode = std::nullopt;  // the saved file's permission bits
    // The saved file; none in older manifests, which did not record it.
    std::optional<InodeId> saved_file = std::nullopt;
    // False for a name read from an older manifest whose text holds U+FFFD and so may
    // stand for other bytes.
    bool exact_path = true;
};

struct Manifest {
    std::string turn_id;
    std::string started_at;  // whole seconds since the Unix epoch, as decimal text
    std::vector<Change> changes;
};

// The manifest as stored: keys in declared order, two-space indentation, no final
// line feed.
std::string write_manifest(const Manifest& manifest);

// Reads a stored manifest. Every key but "backup", "path_base64", "mode", "device" and
// "inode" is required (a change with only one of the last two records no file), a key
// given twice is an error, unknown keys are ignored. Fails with the reader's description.
[[nodiscard]] std::expected<Manifest, std::string> parse_manifest(std::string_view text);

// Reads "manifest.json" of `turn_dir`: the system's error when it cannot be read,
// InvalidData "invalid manifest: <description>" when it does not parse.
[[nodiscard]] std::expected<Manifest, BackupError> read_manifest(
    const std::filesystem::path& turn_dir);

// Appends `change` to the manifest of `turn_dir`, starting one for `turn_id` (started
// now) when there is none. The file is replaced atomically: a crash leaves the old or
// the new manifest. REQUIRES: the caller serialises appends to one manifest.
[[nodiscard]] std::expected<void, BackupError> append_to_manifest(
    const std::filesystem::path& turn_dir, std::string_view turn_id, const Change& change);

}  // namespace tools::backup
