#include "support/tmux_session.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace bookwatch::testing {
namespace {

std::vector<std::filesystem::path> files_under(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_directory()) {
            files.push_back(entry.path());
        }
    }
    return files;
}

TEST(TmuxSessionTest, LeavesNoSocketBehind) {
    // Every place a session could put its server's socket points into one
    // folder of this test, so other tests' sessions do not count.
    const TempDir scratch;
    const ScopedEnv tmp_dir("TMPDIR", scratch.path().string());
    const ScopedEnv tmux_tmp_dir("TMUX_TMPDIR", scratch.path().string());
    {
        const TmuxSession session("echo ready; sleep 30");
        ASSERT_TRUE(session.wait_for_text("ready"));
        ASSERT_FALSE(files_under(scratch.path()).empty())
            << "the socket is elsewhere: the test sees nothing";
    }
    EXPECT_EQ(files_under(scratch.path()), std::vector<std::filesystem::path>{});
}

}  // namespace
}  // namespace bookwatch::testing
