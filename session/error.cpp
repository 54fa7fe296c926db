/*
 * Builders and message texts for the session store's three error types. Each io builder turns an
 * errno into text through platform::os_error_text, and each message puts a label for its kind
 * before the detail. SessionError::from wraps the other errors by their full message, so a wrapped
 * delete error carries both labels, "Delete error: IO error: " followed by the detail.
 */
#include "session/error.h"

#include <fmt/format.h>

#include "platform/os_error.h"

namespace session {

ImageStoreError ImageStoreError::io(int error_number) {
    return {Kind::Io, platform::os_error_text(error_number)};
}

ImageStoreError ImageStoreError::base64_decode(std::string decoder_text) {
    return {Kind::Base64Decode, std::move(decoder_text)};
}

ImageStoreError ImageStoreError::invalid_ref(std::string_view reference) {
    return {Kind::InvalidRef, std::string(reference)};
}

std::string ImageStoreError::message() const {
    switch (kind) {
        case Kind::Io: return "IO error: " + detail;
        case Kind::Base64Decode: return "Base64 decode error: " + detail;
        case Kind::InvalidRef: return "Invalid image ref: " + detail;
    }
    // Reached only for a kind value outside the enumerators, which gets the bare detail.
    return detail;
}

DeleteError DeleteError::io(int error_number) {
    return {Kind::Io, platform::os_error_text(error_number)};
}

std::string DeleteError::message() const {
    switch (kind) {
        case Kind::Io: return "IO error: " + detail;
        case Kind::Serialize: return "Serialize error: " + detail;
        case Kind::Join: return "Join error: " + detail;
        case Kind::InvalidIntent: return "invalid delete intent: " + detail;
    }
    return detail;
}

SessionError SessionError::io(int error_number) {
    return {Kind::Io, platform::os_error_text(error_number)};
}

SessionError SessionError::from(const DeleteError& error) {
    return {Kind::Delete, error.message()};
}

SessionError SessionError::from(const ImageStoreError& error) {
    return {Kind::ImageStore, error.message()};
}

// A file read error keeps its own message text as the detail.
SessionError SessionError::from(const platform::FileReadError& error) { return {Kind::Io, error.message()}; }

SessionError SessionError::serialize(std::string text) { return {Kind::Serialize, std::move(text)}; }

SessionError SessionError::deserialize(std::string text) {
    return {Kind::Deserialize, std::move(text)};
}

SessionError SessionError::index_out_of_bounds(std::size_t index, std::size_t length) {
    // For example, index 5 with length 3 gives the detail "5 out of bounds (len=3)", which
    // message() shows as "Index 5 out of bounds (len=3)".
    return {Kind::IndexOutOfBounds, fmt::format("{} out of bounds (len={})", index, length)};
}

SessionError SessionError::pending_deletion(std::string_view session_id) {
    return {Kind::PendingDeletion, std::string(session_id)};
}

std::string SessionError::message() const {
    switch (kind) {
        case Kind::Io: return "IO error: " + detail;
        case Kind::Delete: return "Delete error: " + detail;
        case Kind::ImageStore: return "Image store error: " + detail;
        case Kind::Serialize: return "Serialize error: " + detail;
        case Kind::Deserialize: return "Deserialize error: " + detail;
        case Kind::IndexOutOfBounds: return "Index " + detail;
        // The detail holds only the session id, which the message quotes.
        case Kind::PendingDeletion: return "Session '" + detail + "' is pending deletion";
    }
    return detail;
}

}  // namespace session
