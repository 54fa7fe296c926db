// Temporary directories for tests.
#pragma once

#include <filesystem>

namespace testkit {

// A fresh directory under the system temporary directory, removed with all its
// contents when the object is destroyed.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace testkit
