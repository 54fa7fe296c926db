/*
 * Keeps images as files under a root path, one directory per sanitised conversation id, each file
 * named by the SHA-256 of its decoded bytes plus a media-type extension. `save` sanitises the id,
 * creates the directory, sweeps leftover temporaries, decodes and hashes in one pass, writes
 * through a temporary file, then builds the reference from those same names. `resolve_ref` maps a
 * reference back to a path by text alone. The root, set at construction, is the only state.
 */
#include "session/image_store.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/ascii.h"
#include "platform/base64.h"
#include "platform/home_dir.h"
#include "platform/private_dirs.h"
#include "platform/sha256.h"
#include "platform/unicode.h"
#include "session/ids.h"
#include "session/new_file.h"
#include "session/temporary_sweep.h"

namespace session {
namespace {

namespace fs = std::filesystem;

// The environment variable is used only when it is valid UTF-8 and not blank; otherwise the root
// is "images" under the home directory lookup, whose error text becomes the Io detail.
std::expected<fs::path, ImageStoreError> default_root() {
    if (const char* env = std::getenv("KESTRUNE_IMAGES_DIR");
        env != nullptr && platform::is_valid_utf8(env) && !platform::is_blank(env)) {
        return fs::path(env);
    }
    auto dot_dir = platform::home_kestrune_dir();
    if (!dot_dir) {
        return std::unexpected(
            ImageStoreError{ImageStoreError::Kind::Io, std::move(dot_dir.error())});
    }
    return *dot_dir / "images";
}

// Whether `path`, made absolute and normalised without touching the disk, lies
// inside `root` likewise made absolute.
bool lies_inside(const fs::path& path, const fs::path& root) {
    std::error_code error;
    const fs::path absolute_path = fs::absolute(path, error).lexically_normal();
    if (error) return false;
    const fs::path absolute_root = fs::absolute(root, error).lexically_normal();
    if (error) return false;
    // Example with root "/r": "/r/a/../b/x" gives "b/x" and lies inside; "/r/../s" gives "../s"
    // and does not; "/r" itself gives "." and is refused, so the root never counts as inside
    // itself.
    const fs::path relative = absolute_path.lexically_relative(absolute_root);
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

// The name save gives an image: its SHA-256 in lower-case hex and a known extension.
bool is_image_file_name(std::string_view name) {
    constexpr std::size_t kHexDigits = 64;
    if (name.size() <= kHexDigits) return false;
    for (char c : name.substr(0, kHexDigits)) {
        if (!platform::is_ascii_digit(c) && (c < 'a' || c > 'f')) return false;
    }
    const std::string_view ext = name.substr(kHexDigits);
    // Only extensions that ext_for_media_type yields are accepted; ".png" is its answer for every
    // unknown media type.
    for (std::string_view media_type : {"image/gif", "image/jpeg", "image/webp", "image/png"}) {
        if (ext == ext_for_media_type(media_type)) return true;
    }
    return false;
}

}  // namespace

ImageStore::ImageStore(fs::path root) : root_(std::move(root)) {}

std::expected<ImageStore, ImageStoreError> ImageStore::open(std::optional<fs::path> root) {
    if (root) return ImageStore(std::move(*root));
    auto found = default_root();
    if (!found) return std::unexpected(std::move(found.error()));
    return ImageStore(std::move(*found));
}

fs::path ImageStore::conversation_dir(std::string_view conversation_id) const {
    return root_ / sanitize_conversation_id(conversation_id);
}

std::expected<std::string, ImageStoreError> ImageStore::save(
    std::string_view conversation_id, std::string_view media_type, std::string_view data,
    const platform::CancellationToken* cancel) const {
    const std::string dir_name = sanitize_conversation_id(conversation_id);
    // Sanitising gives one character per character, so the name is empty only for an empty id,
    // which would put the image straight into the root.
    if (dir_name.empty()) return std::unexpected(ImageStoreError::io(EINVAL));
    const fs::path dir = root_ / dir_name;
    if (auto made = platform::create_private_directories(dir); !made) {
        return std::unexpected(ImageStoreError::io(made.error()));
    }
    // Best effort: a directory that cannot be listed still takes the image.
    (void)remove_stale_publish_temporaries(dir, is_image_file_name);
    // Hashed as decoded, while each piece is still in the cache.
    platform::Sha256 digest;
    auto bytes = platform::base64_decode(data, [&digest](std::string_view piece) { digest.update(piece); });
    if (!bytes) return std::unexpected(ImageStoreError::base64_decode(bytes.error().message()));
    // The same bytes saved under the same media type give the same name, so a repeat save writes
    // to the file already there instead of adding another.
    const std::string file_name = digest.hex_digest() + std::string(ext_for_media_type(media_type));
    if (auto written = replace_through_temporary(dir / file_name, *bytes, cancel); !written) {
        return std::unexpected(ImageStoreError::io(written.error()));
    }
    // Both parts are plain ids: the directory name holds only letters, digits, "-" and "_", the
    // file name hex digits and an extension, so resolve_ref accepts the result.
    return build_image_ref(dir_name, file_name);
}

std::expected<fs::path, ImageStoreError> ImageStore::resolve_ref(std::string_view reference) const {
    if (!reference.starts_with(kImageRefPrefix)) {
        if (!lies_inside(fs::path(reference), root_)) {
            return std::unexpected(ImageStoreError::invalid_ref(reference));
        }
        return fs::path(reference);
    }
    const std::string_view rest = reference.substr(kImageRefPrefix.size());
    const std::size_t slash = rest.find('/');
    // Example, after the prefix: "c1/ab.png" splits at the first slash into "c1" and "ab.png";
    // "c1/x/ab.png" fails because "x/ab.png" holds a slash; "c1/.." fails because ".." is not
    // plain.
    if (slash == std::string_view::npos || !is_plain_id(rest.substr(0, slash)) ||
        !is_plain_id(rest.substr(slash + 1))) {
        return std::unexpected(ImageStoreError::invalid_ref(reference));
    }
    return root_ / rest.substr(0, slash) / rest.substr(slash + 1);
}

std::expected<void, ImageStoreError> ImageStore::delete_conversation(
    std::string_view conversation_id) const {
    const std::string dir_name = sanitize_conversation_id(conversation_id);
    // An empty id would name the root, so it counts as nothing to delete rather than a removal of
    // every conversation.
    if (dir_name.empty()) return {};
    std::error_code error;
    fs::remove_all(root_ / dir_name, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        return std::unexpected(ImageStoreError::io(error.value()));
    }
    return {};
}

std::string sanitize_conversation_id(std::string_view conversation_id) {
    return sanitize_session_id(conversation_id);
}

std::string_view ext_for_media_type(std::string_view media_type) {
    if (media_type == "image/gif") return ".gif";
    if (media_type == "image/jpeg") return ".jpg";
    if (media_type == "image/webp") return ".webp";
    return ".png";
}

std::string build_image_ref(std::string_view dir_name, std::string_view file_name) {
    std::string reference(kImageRefPrefix);
    reference.append(dir_name).append("/").append(file_name);
    return reference;
}

}  // namespace session
