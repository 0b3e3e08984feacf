/*
 * Copies real files between temporary folders and checks the result kind, the bytes and the names
 * left behind. The fixture's copy helper runs copy_into through a part file, which gets its final
 * name only after the bytes are written and checked. Further tests make single file operations
 * fail, swap a source folder for a link, and call the helpers for date folders, numbered names,
 * free places and hashes on their own.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "faulty_file_ops.hpp"
#include "vexlo/core/file_ops.hpp"
#include "vexlo/index/import/copier.hpp"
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
        // 3 MiB, which is more than the 1 MiB budget of the full disk case, so that copy breaks
        // off partway.
        write_bytes(src_, std::string(3 << 20, 'p'));
    }
    void TearDown() override { fs::remove_all(dir_); }

    CopyResult copy(const fs::path& folder, const OnCopy& progress = {}) {
        // Kept in a member so that a test can remove the part file after a copy that did not
        // finish with a new name.
        part_ = part_path(folder, "keep");
        return copy_into(src_.string(), folder, "IMG_1.jpg", part_, true, progress);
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
    // UTIME_OMIT leaves the access time as it is; only the modification time is set.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, src_.c_str(), times, 0), 0);
    std::set<Phase> phases;
    std::uint64_t last = 0;
    // Returning true lets the copy go on. The number is the progress within the phase, so the last
    // call, from the check, reports the full 3 MiB.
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

    // IMG_1.jpg holds other bytes, but IMG_1-1.jpg from the first copy matches, so no IMG_1-2.jpg
    // is made.
    const CopyResult again = copy(d);
    EXPECT_EQ(again.kind, CopyResult::Kind::AlreadyThere);
    EXPECT_EQ(again.dest, d / "IMG_1-1.jpg");
    // Clears the part file if there is one, so the listing shows only named files; removing an
    // absent file is no error.
    fs::remove(part_);
    EXPECT_EQ(names(d), (std::set<std::string>{"IMG_1.jpg", "IMG_1-1.jpg"}));
}

TEST_F(CopyIntoTest, AFileThatAppearsDuringTheCopyIsKept) {
    const fs::path d = dir_ / "dest";
    bool planted = false;
    const CopyResult r = copy(d, [&](Phase p, std::uint64_t) {
        // By the checking phase the bytes are written but the final name is not yet taken. A name
        // found free at the start can therefore be lost, and the copy must move on to the next
        // one. The flag plants the file only once.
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
    // Listing a folder that does not exist would throw, so this also shows that the folder is made
    // before the first progress call.
    EXPECT_TRUE(names(dir_ / "dest").empty());

    src_ = dir_ / "gone.jpg";
    const CopyResult gone = copy(dir_ / "dest");
    EXPECT_EQ(gone.kind, CopyResult::Kind::Read);
    EXPECT_EQ(describe(gone), "cannot read the original (No such file or directory)");

    src_ = dir_ / "src" / "IMG_1.jpg";
    write_bytes(dir_ / "blocked", "a file where a folder should be");
    const CopyResult blocked = copy(dir_ / "blocked" / "sub");
    EXPECT_EQ(blocked.kind, CopyResult::Kind::Write);
    // When the folder cannot be made, dest names that folder and not the file meant for it.
    EXPECT_EQ(blocked.dest, dir_ / "blocked" / "sub");
}

TEST_F(CopyIntoTest, ACopyIsNamedOnlyOnceItsBytesAreSyncedAndEveryFailedStepLeavesNothing) {
    using vexlo::testing::FaultyFileOps;
    struct Case {
        const char* what;
        void (*set)(FaultyFileOps&);
        int err;
    };
    const Case cases[] = {
        {"full disk", [](FaultyFileOps& f) { f.byte_budget = 1 << 20; }, ENOSPC},
        {"file sync", [](FaultyFileOps& f) { f.fail_fsync_at = 1; }, EIO},
        {"close", [](FaultyFileOps& f) { f.fail_close_at = 1; }, EIO},
        {"rename", [](FaultyFileOps& f) { f.fail_rename_at = 1; }, EIO},
    };
    const fs::path d = dir_ / "dest";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FaultyFileOps faults;
        c.set(faults);
        // Takes effect for one round of the loop. It is declared after the faults it refers to, so
        // it is destroyed before them.
        const vexlo::core::ScopedFileOps in_force(faults);
        const CopyResult r = copy(d);
        EXPECT_EQ(r.kind, CopyResult::Kind::Write) << describe(r);
        EXPECT_EQ(r.os_error(), c.err);
        // The part file must be gone as well, and the next case starts in the same folder.
        EXPECT_TRUE(names(d).empty());
    }
    FaultyFileOps count;
    const vexlo::core::ScopedFileOps in_force(count);
    ASSERT_EQ(copy(d).kind, CopyResult::Kind::Copied);
    EXPECT_EQ(count.fsyncs, 2) << "the file before its name, the folder after";
    EXPECT_EQ(count.renames, 1);
    EXPECT_EQ(names(d), (std::set<std::string>{"IMG_1.jpg"}));
}

// Keeping, the sync folder and the export copy a library file read beneath
// its folder: one whose folder was swapped for a link is not read at all.
TEST_F(CopyIntoTest, ASourceWhoseFolderWasSwappedForALinkIsNotRead) {
    const fs::path lib = dir_ / "lib";
    fs::create_directories(lib / "trip");
    write_bytes(lib / "trip" / "IMG_1.jpg", "inside");
    const vexlo::core::LibraryPath source(lib.string(), (lib / "trip" / "IMG_1.jpg").string());
    const CopyResult before =
        copy_into(source, dir_ / "before", "IMG_1.jpg", part_path(dir_ / "before", "keep"), true, {});
    ASSERT_EQ(before.kind, CopyResult::Kind::Copied) << describe(before);
    EXPECT_EQ(read_bytes(before.dest), "inside");

    fs::remove_all(lib / "trip");
    // The link leads to a folder with its own IMG_1.jpg. Following it would succeed with the wrong
    // bytes, so only an error shows that the link was refused.
    fs::create_directory_symlink(dir_ / "src", lib / "trip");
    const CopyResult after =
        copy_into(source, dir_ / "after", "IMG_1.jpg", part_path(dir_ / "after", "keep"), true, {});
    EXPECT_EQ(after.kind, CopyResult::Kind::Read);
    EXPECT_EQ(describe(after), "cannot read the original (Too many levels of symbolic links)");
    EXPECT_TRUE(names(dir_ / "after").empty());
}

TEST(DateFolders, UtcDaysAndUndated) {
    const fs::path root = "/r";
    EXPECT_EQ(dest_dir(root, std::nullopt), root / "Undated");
    EXPECT_EQ(dest_dir(root, 1704065400), root / "2023" / "2023-12-31");  // 23:30 UTC on 31 December
    // One second before the epoch belongs to 1969; dividing with rounding towards zero would give
    // 1970-01-01.
    EXPECT_EQ(dest_dir(root, -1), root / "1969" / "1969-12-31");
    // The number goes before the last extension only, and a leading dot does not start an
    // extension.
    EXPECT_EQ(numbered("a.tar.gz", 2), "a.tar-2.gz");
    EXPECT_EQ(numbered("noext", 1), "noext-1");
    EXPECT_EQ(numbered(".hidden", 1), ".hidden-1");
}

TEST_F(CopyIntoTest, FindPlaceTakesTheFirstFreeNameOrTheSameContent) {
    const fs::path d = dir_ / "dest";
    fs::create_directories(d);
    const std::uint64_t size = 3u << 20;
    write_bytes(d / "IMG_1.jpg", std::string(size, 'q'));  // same size, other bytes
    write_bytes(d / "IMG_1-1.jpg", "short");

    std::string hash;
    // IMG_1.jpg has the right size, so the hashes are compared and differ; IMG_1-1.jpg already
    // differs in size; number 2 is free.
    auto free = find_place(src_, size, d, "IMG_1.jpg", 0, &hash);
    ASSERT_TRUE(free.has_value());
    EXPECT_EQ(free->path, d / "IMG_1-2.jpg");
    EXPECT_EQ(free->n, 2u);
    EXPECT_FALSE(free->identical);
    EXPECT_EQ(hash.size(), 64u) << "the source is hashed once a same-size candidate is met";

    fs::copy_file(src_, d / "IMG_1-2.jpg");
    // The search starts at number 1, passes the short file and stops at number 2, which now holds
    // the same bytes.
    auto same = find_place(src_, size, d, "IMG_1.jpg", 1);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->path, d / "IMG_1-2.jpg");
    EXPECT_TRUE(same->identical);

    // IMG_1.jpg has the size passed in, so the source has to be hashed, and that read fails.
    auto unreadable = find_place(dir_ / "gone.jpg", size, d, "IMG_1.jpg", 0);
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error().kind, CopyResult::Kind::Read);
}

TEST_F(CopyIntoTest, CheckedHashIsTheContentHashAndCanBeStopped) {
    write_bytes(dir_ / "empty", "");
    auto empty = checked_hash(dir_ / "empty", {});
    ASSERT_TRUE(empty.has_value());
    // This is the SHA-256 of empty input, so a file without bytes gets a normal hash and no error.
    EXPECT_EQ(*empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    int calls = 0;
    auto stopped = checked_hash(src_, [&](Phase p, std::uint64_t) {
        EXPECT_EQ(p, Phase::Checking);
        // The first call returns true and the second false. A count of exactly 2 shows that no
        // progress is reported after the refusal.
        return ++calls < 2;
    });
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().kind, CopyResult::Kind::Stopped);
    EXPECT_EQ(calls, 2);

    auto gone = checked_hash(dir_ / "gone", {});
    ASSERT_FALSE(gone.has_value());
    // The hash is taken of a finished copy, so a file that cannot be read counts as a write
    // failure and is named in dest.
    EXPECT_EQ(gone.error().kind, CopyResult::Kind::Write);
    EXPECT_EQ(gone.error().dest, dir_ / "gone");
}
