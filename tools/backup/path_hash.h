// How checkpoint sessions name workspaces and saved copies, and how they key files.
#pragma once

#include <compare>
#include <filesystem>
#include <string>
#include <string_view>

namespace tools::backup {

// A file as the saved-path sets and snapshots know it: the path's bytes. Keys compare
// exactly, letter case included: two files that differ only in case, or only in bytes
// that are not UTF-8, are two files and each keeps its own copy.
struct PathKey {
    std::string text;

    friend auto operator<=>(const PathKey&, const PathKey&) = default;
};

PathKey path_key(const std::filesystem::path& path);

// The path's text as UTF-8 with invalid sequences replaced (as manifests write it).
std::string path_text(const std::filesystem::path& path);

// The name of a workspace's directory under the checkpoints root: SipHash-1-3 (zero
// keys) over the path's pieces between "/" separators (empty pieces and "." after a
// separator left out; each piece's length folded into a rotating counter appended
// last), as 16 lower-case hexadecimal digits. The path is taken as given.
std::string workspace_hash(std::string_view workspace);

// SipHash-1-3 (zero keys) of the path's key text followed by the byte 0xFF, in
// lower-case hexadecimal without leading zeros.
std::string path_hash(const std::filesystem::path& path);

// The name of a file's saved copy in a turn's "originals": path_hash + ".bak".
std::string copy_name(const std::filesystem::path& path);

// The canonical absolute form of `path` (links resolved), or `path` unchanged when
// that fails (for example because the file does not exist yet).
std::filesystem::path canonicalize_or_normalize(const std::filesystem::path& path);

}  // namespace tools::backup
