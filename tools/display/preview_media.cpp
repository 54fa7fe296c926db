/*
 * Implements the preview_media tool. execute resolves the "path" parameter, gets the file's size
 * from path::regular_file_size, and looks up its lowercased extension in a fixed table of eighteen
 * media kinds. It then answers a compact JSON object with the file's name, media type, MIME type,
 * path and size. The other methods supply the descriptions, prompt text and parameter schema given
 * to the model. The file's contents are never read.
 */
#include "tools/display/preview_media.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "platform/json_writer.h"
#include "platform/unicode.h"
#include "tools/framework/tool_params.h"
#include "tools/path_util.h"

namespace tools {
namespace {

namespace fs = std::filesystem;

// One supported extension (lowercase, no dot), the category reported as "mediaType" and the type
// reported as "mimeType".
struct MediaKind {
    std::string_view extension;
    std::string_view media_type;
    std::string_view mime_type;
};

// Searched by exact extension, so "jpg" and "jpeg" both give image/jpeg. Adding a kind means
// raising the array size as well, and the format list in prompt_guidelines is written out
// separately.
constexpr std::array<MediaKind, 18> kMediaKinds = {{
    {"jpg", "image", "image/jpeg"},   {"jpeg", "image", "image/jpeg"},
    {"png", "image", "image/png"},    {"gif", "image", "image/gif"},
    {"webp", "image", "image/webp"},  {"bmp", "image", "image/bmp"},
    {"svg", "image", "image/svg+xml"}, {"mp3", "audio", "audio/mpeg"},
    {"wav", "audio", "audio/wav"},    {"ogg", "audio", "audio/ogg"},
    {"m4a", "audio", "audio/mp4"},    {"flac", "audio", "audio/flac"},
    {"aac", "audio", "audio/aac"},    {"mp4", "video", "video/mp4"},
    {"webm", "video", "video/webm"},  {"mov", "video", "video/quicktime"},
    {"avi", "video", "video/x-msvideo"}, {"mkv", "video", "video/x-matroska"},
}};

}  // namespace

PreviewMediaTool::PreviewMediaTool(fs::path base_directory) : base_directory_(std::move(base_directory)) {}

std::string PreviewMediaTool::description() const {
    return "Preview media files (images, audio, video) inline in the chat. This tool ONLY works "
           "with media files. For text-based files (.md, .txt, .json, .csv, etc.), use the read "
           "tool instead. It does not extract text, perform OCR, or inspect image contents.";
}

// A JSON Schema object whose single property, the string "path", is required.
nlohmann::json PreviewMediaTool::parameters() const {
    return {{"type", "object"},
            {"properties",
             {{"path",
               {{"type", "string"},
                {"description", "The absolute path to the media file to preview."}}}}},
            {"required", {"path"}}};
}

std::optional<std::string> PreviewMediaTool::prompt_snippet() const {
    return "Use preview_media to show images, play audio, or play video from the local filesystem "
           "inline in the chat. Do NOT use it to inspect image contents or extract text; use "
           "tool_search to find ocr for image text.";
}

std::optional<std::vector<std::string>> PreviewMediaTool::prompt_guidelines() const {
    return std::vector<std::string>{
        "Use preview_media ONLY when the user asks to see/view an image, listen to audio, or "
        "watch a video",
        "Do NOT use preview_media to answer questions about image text, screenshots, QR labels, "
        "document scans, or visual contents; use tool_search to find ocr when image text matters",
        "Always provide an absolute file path",
        "Supported formats: images (jpg, png, gif, webp, bmp, svg), audio (mp3, wav, ogg, m4a, "
        "flac, aac), video (mp4, webm, mov, avi, mkv)",
        "NEVER use this tool for text-based files such as .md, .txt, .json, .csv, .log, .html — "
        "use the read tool instead"};
}

ToolResult PreviewMediaTool::execute(nlohmann::json input, const platform::CancellationToken*,
                                     const ProgressCallback&) const {
    // path_param receives base_directory_ for resolving a relative path; without a "path" value
    // the call fails here.
    const auto file = path_param(input, "path", base_directory_);
    if (!file) return ToolResult::error("Error: path is required");
    // The size is checked before the extension, so a missing file gets the size error even when
    // its type is unsupported.
    const auto size = path::regular_file_size(*file);
    if (!size) return ToolResult::error(size.error());
    const std::string extension = path::extension_text(*file);
    // Lowercasing lets "photo.PNG" match "png", while the error keeps the case as given, e.g.
    // "Error: unsupported file type: .TXT".
    const std::string lowered = platform::to_lower(extension);
    const auto kind = std::ranges::find(kMediaKinds, lowered, &MediaKind::extension);
    if (kind == kMediaKinds.end())
        return ToolResult::error(fmt::format("Error: unsupported file type: .{}", extension));
    // A name that is not valid UTF-8 is reported as "unknown", while the full path is decoded
    // lossily instead.
    const std::string file_name = file->filename().string();
    const nlohmann::json result = {
        {"fileName", platform::is_valid_utf8(file_name) ? file_name : std::string("unknown")},
        {"mediaType", kind->media_type},
        {"mimeType", kind->mime_type},
        {"path", platform::decode_utf8_lossy(file->native())},
        {"size", *size}};
    return ToolResult::text(platform::write_json(result));
}

}  // namespace tools
