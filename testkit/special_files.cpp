/*
 * Creates one of five kinds of non-regular entry at a path and names each kind for test output.
 * Parent directories are created first. If the one system call that makes the entry fails,
 * std::runtime_error is thrown; for every kind but the sparse file, this includes finding an entry
 * already at the path.
 */
#include "testkit/special_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace testkit {

const std::vector<SpecialFile>& all_special_files() {
    static const std::vector<SpecialFile> kinds{
        SpecialFile::fifo, SpecialFile::directory, SpecialFile::dangling_link,
        SpecialFile::link_to_dev_zero, SpecialFile::sparse_oversized};
    return kinds;
}

std::string_view special_file_name(SpecialFile kind) {
    switch (kind) {
        case SpecialFile::fifo: return "fifo";
        case SpecialFile::directory: return "directory";
        case SpecialFile::dangling_link: return "dangling_link";
        case SpecialFile::link_to_dev_zero: return "link_to_dev_zero";
        case SpecialFile::sparse_oversized: return "sparse_oversized";
    }
    // Reached only for a value outside the five enumerators, such as one cast from an integer.
    return "?";
}

void make_special_file(const std::filesystem::path& path, SpecialFile kind,
                       std::uint64_t sparse_size) {
    std::filesystem::create_directories(path.parent_path());
    bool made = false;
    switch (kind) {
        case SpecialFile::fifo: made = ::mkfifo(path.c_str(), 0600) == 0; break;
        case SpecialFile::directory: made = ::mkdir(path.c_str(), 0700) == 0; break;
        case SpecialFile::dangling_link:
            // The link target is the path with ".missing" appended, so /w/f points to
            // /w/f.missing; nothing here creates that name.
            made = ::symlink((path.string() + ".missing").c_str(), path.c_str()) == 0;
            break;
        case SpecialFile::link_to_dev_zero: made = ::symlink("/dev/zero", path.c_str()) == 0; break;
        case SpecialFile::sparse_oversized: {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            // ftruncate extends the empty file to sparse_size without writing data. The default 64
            // << 30 is 64 GiB.
            made = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(sparse_size)) == 0;
            // The descriptor is closed whether or not ftruncate succeeded, before the throw below.
            if (fd >= 0) ::close(fd);
            break;
        }
    }
    if (!made) throw std::runtime_error("cannot make special file " + path.string());
}

}  // namespace testkit
