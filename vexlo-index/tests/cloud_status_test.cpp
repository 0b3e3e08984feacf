/*
 * Checks how a path is matched to a cloud source and how CloudMeter counts files that are waited
 * for. A watch enters its file in a meter and holds the entry until it is dropped; a snapshot then
 * gives the totals and the files still waiting. Most counting tests use a meter of their own, so
 * they can expect exact ids and sums.
 */
#include "vexlo/index/cloud/cloud_status.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "scan_fixtures.hpp"

namespace vexlo::index::cloud {
namespace {

using namespace std::chrono_literals;

TEST(CloudStatus, SourceOfPath) {
    struct Case {
        const char* path;
        std::string_view source;
    };
    // Folder names match by their start and without regard to case, so ICLOUD counts in a relative
    // path too.
    const Case cases[] = {
        {"/Users/a/Library/CloudStorage/OneDrive-Personal/x.jpg", kOneDrive},
        {"/home/a/OneDrive - Work/x.jpg", kOneDrive},
        {"/Users/a/iCloud Drive (Archive)/x.jpg", kICloud},
        {"/Users/a/Google Drive/x.jpg", kGoogleDrive},
        {"/Users/a/GoogleDrive-someone/x.jpg", kGoogleDrive},
        {"/Users/a/Pictures/x.jpg", kOther},
        {"/Users/a/My OneDrive/x.jpg", kOther},  // only a prefix counts
        {"relative/ICLOUD/x.jpg", kICloud},
    };
    for (const auto& c : cases) EXPECT_EQ(source_of(c.path), c.source) << c.path;
}

TEST(CloudStatus, LocalFilesAreNeverWatchedOrDescribed) {
    testing::TempTree t;
    const auto local = t.file("Pictures/x.jpg");
    // This meter is not created here and may already hold counts, so the test compares two
    // snapshots instead of expecting zero.
    const auto before = meter().snapshot();
    EXPECT_FALSE(is_online_only(local));
    EXPECT_FALSE(watch(local));
    EXPECT_FALSE(watch(t.root() / "nope.jpg"));
    EXPECT_EQ(meter().snapshot().found, before.found);
    EXPECT_FALSE(describe(local));

    const auto synced = t.file("iCloud Drive/x.jpg");
    // The folder name is enough for a description, even when the file's content is on disk.
    const auto d = describe(synced);
    ASSERT_TRUE(d);
    EXPECT_EQ(vexlo::core::json::write(*d), R"({"source":"icloud","online_only":false,"problem":null})");
}

TEST(CloudStatus, OverlappingWatchesShareOneEntry) {
    testing::TempTree t;
    const auto file = t.file("OneDrive/big.mov", std::string(1000, 'v'));
    CloudMeter m;
    const auto always = [](const fs::path&) { return true; };
    // The predicate decides whether a file counts as online-only, which lets an ordinary temporary
    // file take that part.
    EXPECT_FALSE(watch_with(m, file, [](const fs::path&) { return false; }));
    auto first = watch_with(m, file, always);
    auto second = watch_with(m, file, always);
    ASSERT_TRUE(first && second);
    // Both watches are on one path and get the same id, so 1000 bytes are counted once and not as
    // 2000.
    EXPECT_EQ(first->id(), 1u);
    EXPECT_EQ(second->id(), 1u);
    auto s = m.snapshot();
    EXPECT_EQ(s.found, 1u);
    EXPECT_EQ(s.bytes_found, 1000u);
    EXPECT_EQ(s.waiting_now, 1u);
    ASSERT_EQ(s.waiting.size(), 1u);
    EXPECT_EQ(s.waiting[0].name, "big.mov");
    EXPECT_EQ(s.waiting[0].source, kOneDrive);

    // The entry stays while another watch holds it; only the last drop counts as the arrival.
    first.reset();
    s = m.snapshot();
    EXPECT_EQ(s.arrived, 0u);
    EXPECT_EQ(s.waiting_now, 1u);
    std::this_thread::sleep_for(10ms);
    second.reset();
    s = m.snapshot();
    EXPECT_EQ(s.arrived, 1u);
    EXPECT_EQ(s.bytes_arrived, 1000u);
    EXPECT_EQ(s.waiting_now, 0u);
    EXPECT_EQ(s.longest_waiting_ms, 0u);
    EXPECT_GE(s.longest_wait_ms, 10u);
}

TEST(CloudStatus, TotalsKeepTheLongestWaitEver) {
    CloudMeter m;
    m.arrived(99, 1, 1);  // unknown id: nothing happens
    const auto a = m.found_at("/c/a.jpg", "a.jpg", kICloud, 5);
    const auto b = m.found_at("/c/b.jpg", "b.jpg", kICloud, 7);
    EXPECT_EQ(b, a + 1);
    // The arguments are id, bytes and waited milliseconds. Bytes add up, 5 + 7 = 12, while the
    // later wait of 40 leaves the longest at 900.
    m.arrived(a, 5, 900);
    m.arrived(b, 7, 40);
    m.add_bytes_read(12);
    const auto s = m.snapshot();
    EXPECT_EQ(s.arrived, 2u);
    EXPECT_EQ(s.bytes_arrived, 12u);
    EXPECT_EQ(s.longest_wait_ms, 900u);
    EXPECT_EQ(s.bytes_read, 12u);
}

TEST(CloudStatus, SnapshotListsLargestThenLongestWaiting) {
    CloudMeter m;
    m.found_at("/c/small-old.jpg", "small-old.jpg", kOther, 1'000'000);
    // Gives the two files of equal size different waits, so that their order is settled.
    std::this_thread::sleep_for(5ms);
    m.found_at("/c/small-new.jpg", "small-new.jpg", kOther, 1'000'000);
    m.found_at("/c/large.jpg", "large.jpg", kOther, 3'000'000);
    const auto s = m.snapshot();
    ASSERT_EQ(s.waiting.size(), 3u);
    EXPECT_EQ(s.waiting[0].name, "large.jpg");
    EXPECT_EQ(s.waiting[1].name, "small-old.jpg");
    EXPECT_EQ(s.waiting[2].name, "small-new.jpg");
    EXPECT_EQ(s.waiting_now, 3u);
    EXPECT_GE(s.longest_waiting_ms, 5u);
    // The longest wait belongs to the second entry, since size is compared first.
    EXPECT_EQ(s.longest_waiting_ms, s.waiting[1].waited_ms);
}

}  // namespace
}  // namespace vexlo::index::cloud
