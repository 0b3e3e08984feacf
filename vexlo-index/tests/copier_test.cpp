#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "vexlo/index/copier.hpp"
#include "zip_fixture.hpp"

namespace fs = std::filesystem;
using namespace vexlo::index::copier;
using vexlo::testing::read_bytes;
using vexlo::testing::write_bytes;

namespace {

class CopyIntoTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vexlo-copy-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "src");
        src_ = dir_ / "src" / "IMG_1.jpg";
        write_bytes(src_, std::string(3 << 20, 'p'));
    }
    void TearDown() override { fs::remove_all(dir_); }

    CopyResult copy(const fs::path& folder, const OnCopy& progress = {}) {
        part_ = part_path(folder, "keep");
        return copy_into(src_, folder, "IMG_1.jpg", part_, true, progress);
    }
    std::set<std::string> names(const fs::path& d) const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(d)) out.insert(e.path().filename().string());
        return out;
    }

    fs::path dir_, src_, part_;
};

}  // namespace

TEST_F(CopyIntoTest, CopiesVerifiesAndKeepsTheTime) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, src_.c_str(), times, 0), 0);
    std::set<Phase> phases;
    std::uint64_t last = 0;
    const CopyResult r = copy(dir_ / "dest" / "2020", [&](Phase p, std::uint64_t n) {
        phases.insert(p);
        last = n;
        return true;
    });
    ASSERT_EQ(r.kind, CopyResult::Kind::Copied) << describe(r);
    EXPECT_EQ(r.dest, dir_ / "dest" / "2020" / "IMG_1.jpg");
    EXPECT_EQ(r.bytes, 3u << 20);
    EXPECT_EQ(r.hash.size(), 64u);
    EXPECT_EQ(phases, (std::set<Phase>{Phase::Copying, Phase::Checking}));
    EXPECT_EQ(last, 3u << 20);
    EXPECT_EQ(read_bytes(r.dest), read_bytes(src_));
    struct stat st {};
    ASSERT_EQ(::stat(r.dest.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1600000000);
    EXPECT_EQ(names(dir_ / "dest" / "2020"), (std::set<std::string>{"IMG_1.jpg"}));
}

TEST_F(CopyIntoTest, NeverReplacesAFileAndFindsTheSameContent) {
    const fs::path d = dir_ / "dest";
    fs::create_directories(d);
    write_bytes(d / "IMG_1.jpg", "someone else's");
    const CopyResult first = copy(d);
    ASSERT_EQ(first.kind, CopyResult::Kind::Copied);
    EXPECT_EQ(first.dest, d / "IMG_1-1.jpg");
    EXPECT_EQ(read_bytes(d / "IMG_1.jpg"), "someone else's");

    const CopyResult again = copy(d);
    EXPECT_EQ(again.kind, CopyResult::Kind::AlreadyThere);
    EXPECT_EQ(again.dest, d / "IMG_1-1.jpg");
    fs::remove(part_);
    EXPECT_EQ(names(d), (std::set<std::string>{"IMG_1.jpg", "IMG_1-1.jpg"}));
}

TEST_F(CopyIntoTest, AFileThatAppearsDuringTheCopyIsKept) {
    const fs::path d = dir_ / "dest";
    bool planted = false;
    const CopyResult r = copy(d, [&](Phase p, std::uint64_t) {
        if (p == Phase::Checking && !planted) {
            write_bytes(d / "IMG_1.jpg", "arrived meanwhile");
            planted = true;
        }
        return true;
    });
    ASSERT_EQ(r.kind, CopyResult::Kind::Copied);
    EXPECT_EQ(r.dest, d / "IMG_1-1.jpg");
    EXPECT_EQ(read_bytes(d / "IMG_1.jpg"), "arrived meanwhile");
}

TEST_F(CopyIntoTest, FailuresAndStopsAreReported) {
    const CopyResult stopped = copy(dir_ / "dest", [](Phase, std::uint64_t) { return false; });
    EXPECT_EQ(stopped.kind, CopyResult::Kind::Stopped);
    EXPECT_EQ(describe(stopped), "stopped");
    fs::remove(part_);
    EXPECT_TRUE(names(dir_ / "dest").empty());

    src_ = dir_ / "gone.jpg";
    const CopyResult gone = copy(dir_ / "dest");
    EXPECT_EQ(gone.kind, CopyResult::Kind::Read);
    EXPECT_EQ(describe(gone), "cannot read the original (No such file or directory)");

    src_ = dir_ / "src" / "IMG_1.jpg";
    write_bytes(dir_ / "blocked", "a file where a folder should be");
    const CopyResult blocked = copy(dir_ / "blocked" / "sub");
    EXPECT_EQ(blocked.kind, CopyResult::Kind::Write);
    EXPECT_EQ(blocked.dest, dir_ / "blocked" / "sub");
}

TEST(DateFolders, UtcDaysAndUndated) {
    const fs::path root = "/r";
    EXPECT_EQ(dest_dir(root, std::nullopt), root / "Undated");
    EXPECT_EQ(dest_dir(root, 1704065400), root / "2023" / "2023-12-31");  // 23:30 UTC on 31 December
    EXPECT_EQ(dest_dir(root, -1), root / "1969" / "1969-12-31");
    EXPECT_EQ(numbered("a.tar.gz", 2), "a.tar-2.gz");
    EXPECT_EQ(numbered("noext", 1), "noext-1");
    EXPECT_EQ(numbered(".hidden", 1), ".hidden-1");
}
