// The image store: one directory per conversation under one images root, each image a
// file named by the SHA-256 of its bytes, named to callers by a reference
// "kestrune-image://<conversation>/<file>".
//
// A plain value holding only its root; every operation may run from any thread, and
// none takes a lock.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cancellation_token.h"
#include "session/error.h"

namespace session {

inline constexpr std::string_view kImageRefPrefix = "kestrune-image://";

class ImageStore {
public:
    // On `root`. Touches nothing on disk.
    explicit ImageStore(std::filesystem::path root);

    // On the root given; else KESTRUNE_IMAGES_DIR when set and not blank (used
    // untrimmed); else "images" in the user's ".kestrune" directory
    // (`platform::home_kestrune_dir`), whose refusal is an Io error.
    [[nodiscard]] static std::expected<ImageStore, ImageStoreError> open(
        std::optional<std::filesystem::path> root);

    const std::filesystem::path& root() const { return root_; }

    // The root joined with the sanitised conversation id.
    std::filesystem::path conversation_dir(std::string_view conversation_id) const;

    // Decodes strict base64 `data`, writes the bytes (0600, through a temporary file)
    // as <sha256><extension> in the conversation's directory (created 0700) and returns
    // its reference. An empty conversation id names no directory and fails (EINVAL).
    // Once `cancel` fires the write stops and its temporary file goes (ECANCELED). A
    // temporary file that a run ended during its save left is removed by a later save
    // in that directory (remove_stale_publish_temporaries).
    [[nodiscard]] std::expected<std::string, ImageStoreError> save(
        std::string_view conversation_id, std::string_view media_type, std::string_view data,
        const platform::CancellationToken* cancel = nullptr) const;

    // The file a reference names, without touching the disk. A text without the prefix
    // is a plain path, accepted only when it lies inside the root. A reference needs a
    // conversation and a file segment of ASCII letters, digits, "-", "." and "_",
    // neither of them "." or "..". Anything else is InvalidRef.
    [[nodiscard]] std::expected<std::filesystem::path, ImageStoreError> resolve_ref(
        std::string_view reference) const;

    // Removes the conversation's directory with its contents; a missing directory (or
    // an empty id, which names none) is success.
    [[nodiscard]] std::expected<void, ImageStoreError> delete_conversation(
        std::string_view conversation_id) const;

private:
    std::filesystem::path root_;
};

// The session-id mapping of session/ids.h, applied to conversation ids.
std::string sanitize_conversation_id(std::string_view conversation_id);

// ".gif", ".jpg", ".webp" for their exact media types, ".png" for anything else.
std::string_view ext_for_media_type(std::string_view media_type);

// "kestrune-image://<dir_name>/<file_name>".
std::string build_image_ref(std::string_view dir_name, std::string_view file_name);

}  // namespace session
