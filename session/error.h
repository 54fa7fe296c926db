// The errors of the session store, the image store and session deletion, each a
// closed set of kinds with the display texts that request handlers answer with.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/file_contents.h"

namespace session {

// The I/O error text of a file that had to be UTF-8 text and is not.
inline constexpr std::string_view kInvalidUtf8Text = "stream did not contain valid UTF-8";

// A failure of the image store; `message()` is e.g. "Invalid image ref: kestrune-image://x".
struct ImageStoreError {
    enum class Kind { Io, Base64Decode, InvalidRef };

    Kind kind;
    std::string detail;  // the operating system's, the decoder's or the reference text

    static ImageStoreError io(int error_number);
    static ImageStoreError base64_decode(std::string decoder_text);
    static ImageStoreError invalid_ref(std::string_view reference);

    std::string message() const;
    bool operator==(const ImageStoreError&) const = default;
};

// A failure of a deletion operation; `message()` is e.g. "Serialize error: missing field `state`".
struct DeleteError {
    enum class Kind { Io, Serialize, Join, InvalidIntent };

    Kind kind;
    std::string detail;

    static DeleteError io(int error_number);

    std::string message() const;
    bool operator==(const DeleteError&) const = default;
};

// The error of every store operation. `detail` is the payload's own display text; the
// kind adds its prefix in `message()`, e.g. "Session 'a' is pending deletion".
struct SessionError {
    enum class Kind { Io, Delete, ImageStore, Serialize, Deserialize, IndexOutOfBounds, PendingDeletion };

    Kind kind;
    std::string detail;

    static SessionError io(int error_number);
    static SessionError from(const DeleteError& error);
    static SessionError from(const ImageStoreError& error);
    static SessionError from(const platform::FileReadError& error);  // Io
    static SessionError serialize(std::string text);
    static SessionError deserialize(std::string text);
    static SessionError index_out_of_bounds(std::size_t index, std::size_t length);
    static SessionError pending_deletion(std::string_view session_id);

    std::string message() const;
    bool operator==(const SessionError&) const = default;
};

}  // namespace session
