/*
 * Keeps reusable copies of snapshotted files. A Round takes the store's latest sequence of shared
 * StagedCopy objects when it begins. For each file it reuses the copy whose identity still matches
 * and whose file is still in the store directory, or else copies the file afresh. On finish it
 * swaps its own sequence in as the latest. A copy's file is unlinked when the last holder of its
 * shared pointer lets go.
 */
#include "tools/backup/snapshot_copies.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fmt/format.h>

#include "platform/uuid.h"
#include "tools/backup/private_files.h"

namespace tools::backup {
namespace {

Stamp stamp_of(const struct timespec& time) { return {time.tv_sec, time.tv_nsec}; }

// `time` less one second, as a file time stamp.
Stamp second_before(std::chrono::system_clock::time_point time) {
    using std::chrono::duration_cast;
    const auto since_epoch = time.time_since_epoch() - std::chrono::seconds(1);
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    return {seconds.count(), duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count()};
}

}  // namespace

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type,
// so a chmod alone also breaks a match.
FileIdentity FileIdentity::of(const struct stat& info) {
    return {info.st_dev, info.st_ino, static_cast<std::uint64_t>(info.st_size),
            stamp_of(info.st_mtim), stamp_of(info.st_ctim),
            static_cast<std::uint32_t>(info.st_mode & 07777)};
}

StagedCopy::StagedCopy(std::filesystem::path file, std::string source_path,
                       const FileIdentity& source, std::chrono::system_clock::time_point taken_at)
    : file_(std::move(file)),
      source_path_(std::move(source_path)),
      source_(source),
      settled_(std::max(source.modified, source.changed) < second_before(taken_at)) {}

StagedCopy::~StagedCopy() { ::unlink(file_.c_str()); }

bool StagedCopy::matches(const struct stat& current) const {
    return settled_ && FileIdentity::of(current) == source_;
}

bool StagedCopy::present_in(int dir_fd) const {
    struct stat info {};
    // Looks the copy up by name in the open store directory without following links; a missing,
    // non-regular or wrong-sized file counts as absent.
    return ::fstatat(dir_fd, file_.filename().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) == source_.size;
}

SnapshotCopies::Round::Round(SnapshotCopies& store, platform::UniqueFd dir,
                             std::chrono::system_clock::time_point taken_at)
    : store_(store), dir_(std::move(dir)), taken_at_(taken_at), current_(std::make_shared<Sequence>()) {
    {
        std::lock_guard lock(store_.latest_mutex_);
        // Holding this shared pointer keeps the earlier sequence and its copies alive even if
        // another round finishes meanwhile.
        earlier_ = store_.latest_;
    }
    if (!earlier_) earlier_ = std::make_shared<const Sequence>();
    current_->reserve(earlier_->size());
}

std::shared_ptr<const StagedCopy> SnapshotCopies::Round::copy_of(const std::string& path,
                                                                 int dir_fd, const char* name,
                                                                 const struct stat& info) {
    std::shared_ptr<const StagedCopy> copy = earlier_copy(path);
    if (!copy || !copy->matches(info) || !copy->present_in(dir_.get()))
        copy = make_copy(path, dir_fd, name);
    // A file that cannot be copied is left out of this round's sequence.
    if (copy) current_->push_back(copy);
    return copy;
}

void SnapshotCopies::Round::keep(const std::string& path) {
    if (auto copy = earlier_copy(path)) current_->push_back(std::move(copy));
}

void SnapshotCopies::Round::finish() {
    std::shared_ptr<const Sequence> finished = std::move(current_);
    std::lock_guard lock(store_.latest_mutex_);
    std::swap(store_.latest_, finished);
    // The copies only the replaced sequence held are deleted as `finished` goes,
    // outside the lock.
}

std::shared_ptr<const StagedCopy> SnapshotCopies::Round::earlier_copy(const std::string& path) {
    const Sequence& earlier = *earlier_;
    // A walk in the earlier round's order finds each path at the cursor without building a map.
    if (next_earlier_ < earlier.size() && earlier[next_earlier_]->source_path() == path)
        return earlier[next_earlier_++];
    if (!earlier_by_path_) {
        earlier_by_path_.emplace();
        earlier_by_path_->reserve(earlier.size());
        for (std::size_t i = 0; i < earlier.size(); ++i)
            earlier_by_path_->emplace(earlier[i]->source_path(), i);
    }
    const auto found = earlier_by_path_->find(path);
    if (found == earlier_by_path_->end()) return nullptr;
    // Moving the cursor past the found entry lets in-order lookups resume: with earlier [a, b, c]
    // met as a, c, b, a is found at the cursor, c through the map at 2, and b through the map at
    // 1.
    next_earlier_ = found->second + 1;
    return earlier[found->second];
}

std::shared_ptr<const StagedCopy> SnapshotCopies::Round::make_copy(const std::string& path,
                                                                   int dir_fd, const char* name) {
    const platform::UniqueFd in(
        ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    // The identity comes from the opened descriptor rather than the walk's info, so a file
    // replaced in between is described as it was copied; O_NOFOLLOW refuses a link at that name.
    if (!in.valid() || ::fstat(in.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return nullptr;
    // The atomic counter gives concurrent rounds distinct names, such as "<tag>-1f" for the 32nd
    // copy.
    const std::string copy = fmt::format("{}-{:x}", store_.tag_, store_.next_name_.fetch_add(1));
    if (!copy_to_new_private_file(in.get(), dir_.get(), copy.c_str())) return nullptr;
    return std::make_shared<const StagedCopy>(store_.dir_ / copy, path, FileIdentity::of(opened),
                                              taken_at_);
}

SnapshotCopies::SnapshotCopies(std::filesystem::path dir, WallClock clock)
    : dir_(std::move(dir)), clock_(std::move(clock)), tag_(platform::new_uuid_v4().substr(0, 8)) {}

SnapshotCopies::~SnapshotCopies() {
    {
        std::lock_guard lock(latest_mutex_);
        latest_.reset();
    }
    // rmdir succeeds only on an empty directory, so copies still held by unfinished rounds keep it
    // in place.
    if (opened_) ::rmdir(dir_.c_str());
}

std::expected<SnapshotCopies::Round, BackupError> SnapshotCopies::begin() {
    if (auto made = create_private_directories(dir_); !made) return std::unexpected(made.error());
    platform::UniqueFd dir(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return std::unexpected(os_error(errno));
    opened_ = true;
    return Round(*this, std::move(dir), clock_());
}

}  // namespace tools::backup
