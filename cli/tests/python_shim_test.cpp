// The built kestrune-python-shim reads its runtime's manifest the careful way.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/process.h"
#include "testkit/special_files.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A manifest that is not a regular file, or is larger than any runtime writes, is
// refused at once: the shim never waits on a FIFO nor takes the file into memory.
TEST(PythonShim, RefusesAManifestItCannotReadWhole) {
    const fs::path shim = fs::path(KESTRUNE_BINARY).parent_path() / "kestrune-python-shim";
    const testkit::TempDir root;
    fs::create_directories(root.path() / "bin");
    fs::create_symlink(shim, root.path() / "bin/entry");
    const fs::path manifest = root.path() / "manifest.json";
    const struct {
        testkit::SpecialFile kind;
        std::string reason;
    } cases[] = {
        {testkit::SpecialFile::fifo, "not a regular file"},
        {testkit::SpecialFile::sparse_oversized, "file is larger than 4194304 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testkit::special_file_name(c.kind));
        fs::remove(manifest);
        testkit::make_special_file(manifest, c.kind);
        platform::ProcessCommand command;
        command.program = (root.path() / "bin/entry").string();
        platform::ProcessWait wait;
        wait.deadline = std::chrono::steady_clock::now() + 60s;
        const auto result = platform::run_process(command, wait);
        ASSERT_TRUE(result) << result.error().message;
        ASSERT_EQ(result->end, platform::RunEnd::Exited) << "the shim waited";
        EXPECT_EQ(result->status->exit_code, 127);
        EXPECT_EQ(result->stderr_output.bytes, "kestrune-python-shim: cannot read " +
                                                   manifest.string() + ": " + c.reason + "\n");
    }
}

}  // namespace
