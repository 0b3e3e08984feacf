// The library on a full disk, on a real small tmpfs where the test may mount
// one and on a SQLite file layer that answers as a full disk otherwise.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "full_disk_vfs.hpp"
#include "small_disk.hpp"
#include "test_library.hpp"
#include "test_writer.hpp"
#include "vexlo/core/disk_room.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/migrations.hpp"
#include "vexlo/index/storage/setting_store.hpp"

namespace vexlo::index {
namespace {

namespace fs = std::filesystem;

// Where the library lives, and how its disk is filled and given room again.
class Disk {
public:
    virtual ~Disk() = default;
    virtual fs::path folder() const = 0;
    virtual void fill() = 0;
    virtual void make_room() = 0;
};

// The real disk: make_room asks for 4 MiB back, half of the 8 MiB that SetUp requests, so later
// writes find room again.
class TmpfsDisk : public Disk {
public:
    explicit TmpfsDisk(vexlo::testing::SmallDisk disk) : disk_(std::move(disk)) {}
    fs::path folder() const override { return disk_.root(); }
    void fill() override { disk_.fill(); }
    void make_room() override { disk_.free_up(4 * 1024 * 1024); }

private:
    vexlo::testing::SmallDisk disk_;
};

// Nothing is really used up here: fill and make_room only flip one static flag. layer_ is declared
// before dir_, so it is built first and destroyed last, and the folder comes and goes while the
// layer exists.
class LayerDisk : public Disk {
public:
    fs::path folder() const override { return dir_.path(); }
    void fill() override { vexlo::testing::FullDiskVfs::full() = true; }
    void make_room() override { vexlo::testing::FullDiskVfs::full() = false; }

private:
    vexlo::testing::FullDiskVfs layer_;
    testing::TempDir dir_;
};

class FullDisk : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) {
            std::string why;
            auto disk = vexlo::testing::SmallDisk::make(8 * 1024 * 1024, why);
            // GTEST_SKIP returns from SetUp and the test body does not run, so it never meets the
            // null disk_. The false instance goes through the same steps without a mount.
            if (!disk) GTEST_SKIP() << why;
            disk_ = std::make_unique<TmpfsDisk>(std::move(*disk));
        } else {
            disk_ = std::make_unique<LayerDisk>();
        }
    }
    fs::path file() const { return disk_->folder() / "vexlo.db"; }

    // A library with rows to read, closed.
    void make_library(int folders) const {
        // db is local, so the library is closed again on return. The ASSERT macros need a function
        // that returns void, which is why the result is not handed back.
        auto db = Db::open(file());
        ASSERT_TRUE(db) << db.error().log_form();
        for (int i = 0; i < folders; ++i) ASSERT_TRUE(FolderStore(*db).add_folder("/photos/" + std::to_string(i)));
        ASSERT_TRUE(SettingStore(*db).set_setting("theme", "dark"));
    }

    // Writes until one fails; the disk's room runs out within these.
    static core::Status write_until_full(const Db& db) {
        // 1000 values of 64 KiB come to 62.5 MiB, far beyond the 8 MiB disk. Each round has its
        // own key, so the values add up. A success status at the end means the disk never filled,
        // which callers must treat as a failed test.
        const std::string value(64 * 1024, 'v');
        for (int i = 0; i < 1000; ++i)
            if (auto st = SettingStore(db).set_setting("filler" + std::to_string(i), value); !st) return st;
        return {};
    }

    std::unique_ptr<Disk> disk_;
};

// The text is matched in two pieces because the amount of room asked for stands between them and
// is not pinned here.
void expect_full_sentence(const core::VexloError& e) {
    EXPECT_TRUE(core::room::is_library_full(e)) << e.log_form();
    EXPECT_TRUE(e.user_message().starts_with("The disk that holds your Vexlo library is full. Make at least "))
        << e.user_message();
    EXPECT_NE(e.user_message().find("until then the library can be looked at but not changed."), std::string::npos)
        << e.user_message();
}

TEST_P(FullDisk, AWriteThatFindsTheDiskFullFailsWithTheSentenceAndReadsGoOn) {
    make_library(3);
    auto db = Db::open(file());
    ASSERT_TRUE(db) << db.error().log_form();
    EXPECT_FALSE(db->disk_full());
    disk_->fill();
    const auto st = write_until_full(*db);
    ASSERT_FALSE(st) << "the disk never filled";
    expect_full_sentence(st.error());
    EXPECT_TRUE(db->disk_full());
    const auto folders = FolderStore(*db).list_folders();
    ASSERT_TRUE(folders) << folders.error().log_form();
    EXPECT_EQ(folders->size(), 3u);
    EXPECT_EQ(SettingStore(*db).get_setting("theme").value(), "dark");

    disk_->make_room();
    // Making room is not enough by itself in these tests: the open library is told to try again,
    // and only then is a write expected to succeed.
    ASSERT_TRUE(db->resume_writes());
    EXPECT_FALSE(db->disk_full());
    EXPECT_TRUE(FolderStore(*db).add_folder("/photos/after"));
}

TEST_P(FullDisk, AStartOnAFullDiskShowsTheLibraryReadOnlyUntilRoomIsMade) {
    make_library(4);
    disk_->fill();
    {
        // Unlike the test above, the disk is full before the library is opened, so disk_full must
        // be true with no write tried yet. The inner scope closes this handle before the next
        // start.
        auto db = Db::open(file());
        ASSERT_TRUE(db) << db.error().log_form();
        EXPECT_TRUE(db->disk_full());
        const auto folders = FolderStore(*db).list_folders();
        ASSERT_TRUE(folders) << folders.error().log_form();
        EXPECT_EQ(folders->size(), 4u);
        EXPECT_EQ(SettingStore(*db).get_setting("theme").value(), "dark");
        const auto full = write_until_full(*db);
        ASSERT_FALSE(full);
        expect_full_sentence(full.error());
        // Trying to resume too early must fail with the same sentence and leave the library
        // readable but still marked full.
        const auto still = db->resume_writes();
        ASSERT_FALSE(still) << "no room was made";
        expect_full_sentence(still.error());
        EXPECT_TRUE(db->disk_full());

        disk_->make_room();
        ASSERT_TRUE(db->resume_writes());
        EXPECT_FALSE(db->disk_full());
        ASSERT_TRUE(FolderStore(*db).add_folder("/photos/after"));
    }
    // The next start is an ordinary one, with everything written meanwhile.
    auto db = Db::open(file());
    ASSERT_TRUE(db) << db.error().log_form();
    EXPECT_FALSE(db->disk_full());
    EXPECT_TRUE(db->has_reader());
    // Four folders from make_library and the one added after room was made.
    EXPECT_EQ(FolderStore(*db).list_folders()->size(), 5u);
    EXPECT_EQ(test_writer(*db)->query_text("PRAGMA journal_mode").value(), "wal");
}

TEST_P(FullDisk, AnOlderLibraryOnAFullDiskWaitsForRoomToBeBroughtForward) {
    {
        auto db = Db::open(file());
        ASSERT_TRUE(db);
        // Only the version number goes back by one, so the next open takes the library for an
        // older one that must be migrated, which needs writes.
        ASSERT_TRUE(test_writer(*db)->exec("PRAGMA user_version = " + std::to_string(SCHEMA_VERSION - 1)));
    }
    disk_->fill();
    // Here the open itself fails, where a library of the current version opens read-only on the
    // same full disk.
    auto refused = Db::open(file());
    ASSERT_FALSE(refused);
    expect_full_sentence(refused.error());
}

INSTANTIATE_TEST_SUITE_P(OnEachDisk, FullDisk, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Tmpfs" : "FileLayer"; });

}  // namespace
}  // namespace vexlo::index
