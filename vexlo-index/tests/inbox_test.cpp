#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <filesystem>
#include <string>

#include "vexlo/index/inbox.hpp"

namespace fs = std::filesystem;
using namespace vexlo;

TEST(FreeSpace, MeasuresTheNearestExistingFolder) {
    const fs::path tmp = fs::temp_directory_path();
    struct statvfs st {};
    ASSERT_EQ(::statvfs(tmp.c_str(), &st), 0);
    const std::uint64_t expected = std::uint64_t(st.f_bavail) * st.f_frsize;
    for (const fs::path& p : {tmp, tmp / "not" / "made" / "yet", tmp / "file-to-be.jpg"}) {
        auto free = index::inbox::free_space(p);
        ASSERT_TRUE(free) << p;
        // Other programs write meanwhile: the same volume within 1 GiB.
        EXPECT_NEAR(double(*free), double(expected), double(1ull << 30)) << p;
    }
    auto nul = index::inbox::free_space(fs::path(std::string("/tmp/a\0b", 8)));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().text(), "the path has a NUL in it");
}
