/*
 * Writes and reads whole files in binary mode, so bytes round-trip with no newline translation.
 * Writing first creates any missing parent directories.
 */
#include "testkit/files.h"

#include <fstream>
#include <sstream>

namespace testkit {

void write_text_file(const std::filesystem::path& path, std::string_view text) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace testkit
