/*
 * Derives the names checkpoint data uses: workspace directory names and saved-copy names are
 * SipHash digests in hexadecimal, path keys are the path's raw bytes, and
 * canonicalize_or_normalize resolves a path when it can.
 */
#include "tools/backup/path_hash.h"

#include <fmt/format.h>

#include <bit>
#include <cstdint>

#include "platform/siphash.h"
#include "platform/unicode.h"

namespace tools::backup {

PathKey path_key(const std::filesystem::path& path) { return {path.native()}; }

std::string path_text(const std::filesystem::path& path) {
    return platform::decode_utf8_lossy(path.native());
}

std::string workspace_hash(std::string_view workspace) {
    platform::SipHasher hasher;
    std::uint64_t counter = 0;
    std::size_t start = 0;
    // Example: "/a/./b" yields pieces "", "a", "." and "b"; the empty piece and the "." after a
    // separator are skipped, so it hashes like "a/b", while a leading "./a" keeps its ".".
    while (start <= workspace.size()) {
        const std::size_t end = std::min(workspace.find('/', start), workspace.size());
        const std::string_view piece = workspace.substr(start, end - start);
        const bool after_separator = start > 0;
        if (!piece.empty() && !(piece == "." && after_separator)) {
            hasher.write(piece);
            counter = std::rotr(counter + piece.size(), 2);
        }
        start = end + 1;
    }
    hasher.write_u64_le(counter);
    return fmt::format("{:016x}", hasher.finish());
}

std::string path_hash(const std::filesystem::path& path) {
    platform::SipHasher hasher;
    hasher.write_str(path_key(path).text);
    return fmt::format("{:x}", hasher.finish());
}

std::string copy_name(const std::filesystem::path& path) { return path_hash(path) + ".bak"; }

std::filesystem::path canonicalize_or_normalize(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::canonical(path, error);
    return error ? path : canonical;
}

}  // namespace tools::backup
