// Files a hostile workspace or store can hold in place of a regular file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace testkit {

enum class SpecialFile { fifo, directory, dangling_link, link_to_dev_zero, sparse_oversized };

// Every kind, for table tests.
const std::vector<SpecialFile>& all_special_files();

// A short name of the kind, for test output.
std::string_view special_file_name(SpecialFile kind);

// Makes `path` a file of `kind`; a sparse file is `sparse_size` bytes long and takes
// no disk space.
void make_special_file(const std::filesystem::path& path, SpecialFile kind,
                       std::uint64_t sparse_size = std::uint64_t{64} << 30);

}  // namespace testkit
