/*
 * Checks how a byte count is put into words, how a full library disk is reported and recognised,
 * and how much room is held back on a disk. The first test works on numbers and error values
 * alone. The second makes small disks, measures the reserve through paths on them and then fills
 * them.
 */
#include "vexlo/core/disk_room.hpp"

#include <gtest/gtest.h>

#include "small_disk.hpp"

namespace room = vexlo::core::room;
using vexlo::core::VexloError;

TEST(DiskRoom, SizesAndTheSentencesOfAFullLibraryDisk) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    // Units step by 1024, so 1536 bytes are 1.5 KB.
    for (const Case& c :
         {Case{512, "512 bytes"}, Case{1536, "1.5 KB"}, Case{64ull << 20, "64.0 MB"}, Case{(5ull << 30) / 2, "2.5 GB"}})
        EXPECT_EQ(room::size_text(c.bytes), c.text);

    const VexloError full = room::library_full(1);
    EXPECT_EQ(full.kind(), VexloError::Kind::Invalid);
    EXPECT_EQ(full.user_message(),
              "The disk that holds your Vexlo library is full. Make at least 1.0 MB of room on it; until then the "
              "library can be looked at but not changed.");
    // One byte over 3 MB is asked for as 4.0 MB: the amount is rounded up to whole megabytes, so
    // doing what the sentence says frees enough.
    EXPECT_EQ(room::scan_stopped_full((3ull << 20) + 1).text(),
              "The disk that holds your Vexlo library is full. The scan stopped: make at least 4.0 MB of room on it, "
              "then scan again.");
    EXPECT_TRUE(room::is_library_full(full));
    EXPECT_TRUE(room::is_library_full(room::scan_stopped_full(1)));
    // The wording alone does not make a full library: the same sentence carried by an Io error is
    // not recognised.
    EXPECT_FALSE(room::is_library_full(VexloError::db("database or disk is full")));
    EXPECT_FALSE(room::is_library_full(VexloError::io(full.text())));
}

TEST(DiskRoom, TheReserveIsATenthOfASmallDiskBetween2And64MB) {
    EXPECT_EQ(room::reserve("/"), std::min<std::uint64_t>(64ull << 20, room::reserve("/")));
    constexpr std::uint64_t kMB = 1024 * 1024;
    // A tenth of 6 MB is 0.6 MB, so the lower bound of 2 MB applies; a tenth of 40 MB is 4 MB and
    // stands.
    const struct { std::uint64_t disk, reserve; } cases[] = {{6 * kMB, 2 * kMB}, {40 * kMB, 4 * kMB}};
    for (const auto& c : cases) {
        std::string why;
        auto disk = vexlo::testing::SmallDisk::make(c.disk, why);
        if (!disk) GTEST_SKIP() << why;
        EXPECT_EQ(room::reserve(disk->root()), c.reserve) << c.disk;
        // A folder still to be made is measured on the disk it will be on.
        EXPECT_EQ(room::reserve(disk->root() / "not" / "yet"), c.reserve) << c.disk;
        disk->fill();
        EXPECT_EQ(room::free_bytes(disk->root()), 0u);
    }
}
