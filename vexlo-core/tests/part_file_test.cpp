/*
 * Checks that a file appears under its final name only when it has been written completely. Data
 * goes to a part file first, and a commit gives it its name; if a step fails, the old file stays
 * and the part is removed. Most failures are forced by replacing the file operations for the
 * length of a scope with ones that count calls and fail on demand. The last test uses a real small
 * disk instead, and is skipped where none can be made.
 */
#include "vexlo/core/part_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "faulty_file_ops.hpp"
#include "scratch_folder.hpp"
#include "small_disk.hpp"

namespace {

namespace fs = std::filesystem;
using vexlo::core::PartFile;
using vexlo::testing::FaultyFileOps;

using vexlo::testing::ScratchFolder;

// The span borrows the string's bytes. A temporary string passed here lives until the end of the
// full expression, which is long enough for a call that writes at once, but the span must not be
// stored.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(PartFile, ANameHoldsTheWholeFileOrNothingWhateverStepFails) {
    struct Case {
        const char* what;
        void (*arm)(FaultyFileOps&);
        int err;
    };
    // The budget of 3 is less than the 9 bytes of "new bytes", so that write stops partway, and a
    // budget of 0 lets nothing through. The fail_..._at fields count calls from 1, so each of
    // those rows fails the first call of its kind.
    const Case cases[] = {
        {"the disk fills during the write", [](FaultyFileOps& f) { f.byte_budget = 3; }, ENOSPC},
        {"the quota is reached",
         [](FaultyFileOps& f) {
             f.byte_budget = 0;
             f.full_errno = EDQUOT;
         },
         EDQUOT},
        {"the file's sync fails", [](FaultyFileOps& f) { f.fail_fsync_at = 1; }, EIO},
        {"the close fails", [](FaultyFileOps& f) { f.fail_close_at = 1; }, EIO},
        {"the rename fails", [](FaultyFileOps& f) { f.fail_rename_at = 1; }, EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder dir("part");
        dir.put("photo.jpg", "old bytes");
        FaultyFileOps faults;
        c.arm(faults);
        // From here to the end of this pass the file operations go through faults. It is declared
        // earlier and so destroyed later than this guard.
        vexlo::core::ScopedFileOps in_force(faults);
        const auto written = vexlo::core::write_file_whole(dir.path / "photo.jpg", ".photo.part", bytes_of("new bytes"),
                                                           PartFile::Replace::Update);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), c.err);
        EXPECT_EQ(dir.read("photo.jpg"), "old bytes");
        EXPECT_EQ(dir.names(), std::vector<std::string>{"photo.jpg"}) << "no part file is left";
    }
}

TEST(PartFile, ADurableFileIsSyncedBeforeItsNameAndItsFolderAfter) {
    ScratchFolder dir("part");
    FaultyFileOps count;
    vexlo::core::ScopedFileOps in_force(count);
    ASSERT_TRUE(
        vexlo::core::write_file_whole(dir.path / "a.jpg", ".a.part", bytes_of("abc"), PartFile::Replace::Never));
    // One sync is for the file's data and one for the folder that holds its new name. Without the
    // second, the name could be lost in a crash.
    EXPECT_EQ(count.fsyncs, 2);
    EXPECT_EQ(count.renames, 1);
    EXPECT_EQ(dir.read("a.jpg"), "abc");
    // A cache is made again when lost: no sync.
    ASSERT_TRUE(vexlo::core::write_file_whole(dir.path / "b.jpg", ".b.part", bytes_of("b"), PartFile::Replace::Update,
                                              PartFile::Sync::Cache));
    // The count still stands at 2, so the cache write added no sync.
    EXPECT_EQ(count.fsyncs, 2);
}

TEST(PartFile, ATakenNameIsNeverReplacedAndThePartWaitsForAnother) {
    ScratchFolder dir("part");
    dir.put("a.jpg", "theirs");
    auto part = PartFile::create(dir.path, ".a.part");
    ASSERT_TRUE(part);
    ASSERT_TRUE(part->write(bytes_of("mine")));
    // A refused commit must leave the part usable: the same object is committed below under
    // another name, without writing the data again.
    auto taken = part->commit("a.jpg", PartFile::Replace::Never);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), EEXIST);
    EXPECT_EQ(dir.read("a.jpg"), "theirs");
    ASSERT_TRUE(part->commit("a-1.jpg", PartFile::Replace::Never));
    EXPECT_EQ(dir.read("a-1.jpg"), "mine");
    // A hyphen sorts before a dot, so a-1.jpg comes first. The list also shows that the part name
    // is gone after the commit.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a-1.jpg", "a.jpg"}));
    // A part name that is there already is another writer's.
    dir.put(".b.part", "another writer");
    auto clash = PartFile::create(dir.path, ".b.part");
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error(), EEXIST);
    // The failed create must not delete or empty the file it ran into.
    EXPECT_EQ(dir.read(".b.part"), "another writer");
}

TEST(PartFile, TheStreamWritesSeeksAndReportsAFullDisk) {
    ScratchFolder dir("part");
    {
        auto part = PartFile::create(dir.path, ".z.part");
        ASSERT_TRUE(part);
        std::FILE* f = part->stream();
        ASSERT_NE(f, nullptr);
        std::fputs("0123456789", f);
        ASSERT_EQ(std::fseek(f, 2, SEEK_SET), 0);  // as a zip writer goes back to a header
        std::fputs("ab", f);
        // The two bytes written at offset 2 replaced others, so the end is still at 10. Commit is
        // then called with the stream left open and its data possibly still buffered.
        ASSERT_EQ(std::fseek(f, 0, SEEK_END), 0);
        EXPECT_EQ(std::ftell(f), 10);
        ASSERT_TRUE(part->commit("z.bin", PartFile::Replace::Never));
    }
    EXPECT_EQ(dir.read("z.bin"), "01ab456789");

    FaultyFileOps faults;
    faults.byte_budget = 100;
    vexlo::core::ScopedFileOps in_force(faults);
    {
        auto part = PartFile::create(dir.path, ".y.part");
        ASSERT_TRUE(part);
        const std::string big(200 * 1024, 'x');
        // The result of fwrite is not looked at on purpose: 200 KiB against a budget of 100 bytes
        // must be reported by commit, even if the caller missed the failed write.
        std::fwrite(big.data(), 1, big.size(), part->stream());
        auto named = part->commit("y.bin", PartFile::Replace::Never);
        ASSERT_FALSE(named);
        EXPECT_EQ(named.error(), ENOSPC);
    }
    // The block above has ended, so the part object is destroyed and its file must be gone with
    // it.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"z.bin"});
}

TEST(PartFile, ARealFullDiskLeavesNoFileThatLooksWhole) {
    std::string why;
    auto disk = vexlo::testing::SmallDisk::make(1024 * 1024, why);
    if (!disk) GTEST_SKIP() << why;
    disk->fill();
    // With 64 KiB free, a write of 512 KiB can begin but not finish, which is the case that could
    // leave a cut-off file.
    disk->free_up(64 * 1024);
    const std::string big(512 * 1024, 'x');
    const auto written =
        vexlo::core::write_file_whole(disk->root() / "big.jpg", ".big.part", bytes_of(big), PartFile::Replace::Never);
    ASSERT_FALSE(written);
    EXPECT_TRUE(vexlo::core::is_disk_full(written.error()));
    EXPECT_FALSE(fs::exists(disk->root() / "big.jpg"));
    EXPECT_FALSE(fs::exists(disk->root() / ".big.part"));
}

}  // namespace
