/*
 * Checks the sync folder from its settings to the copied files: which subfolder names are allowed,
 * which items wait to be copied, how marks follow content, and what a copy run writes and reports.
 * The fixture gives each test a library folder; use_sync() then sets a sync folder and lets the
 * library folder feed it. item() makes a real file with its row, and copy() runs the copier. A
 * share value of 4 marks an item whose content is in the sync folder: a copy run or a
 * reconciliation sets it, and changing the folder or subfolder clears it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "faulty_file_ops.hpp"
#include "test_library.hpp"
#include "vexlo/core/duplicates.hpp"
#include "vexlo/core/file_ops.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/index/duplicates/duplicate_flags.hpp"
#include "vexlo/index/duplicates/duplicate_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/storage/setting_store.hpp"
#include "vexlo/index/sync/privacy.hpp"
#include "vexlo/index/sync/sync_copy.hpp"
#include "vexlo/index/sync/sync_folder.hpp"
#include "vexlo/index/sync/sync_store.hpp"

namespace vexlo::index {
namespace {

namespace fs = std::filesystem;
using copier::Report;

constexpr std::int64_t kMay31 = 1717160000;  // 2024-05-31, 13:33 UTC

// Binary mode keeps the file exactly as long as the string, which the size and byte checks depend
// on.
void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}
// A file that cannot be opened reads as an empty string, so a missing copy shows up as a failed
// comparison of contents.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A library folder "Lib" that feeds a sync folder (by default "Sync").
class SyncTest : public testing::LibraryTest {
protected:
    // The base class has to open the library first, because folder() stores a row in it.
    void SetUp() override {
        LibraryTest::SetUp();
        lib_dir_ = dir_.path() / "Lib";
        fs::create_directories(lib_dir_);
        lib_ = folder(lib_dir_.string());
    }
    // Items may be added before or after this call. A failed assertion here ends only this helper
    // and not the test that called it.
    void use_sync(const std::string& name = "Sync") {
        sync_dir_ = dir_.path() / name;
        fs::create_directories(sync_dir_);
        ASSERT_TRUE(SyncStore(db()).set_master_folder(sync_dir_.string()));
        ASSERT_TRUE(SyncStore(db()).set_folder_feeds(lib_, true));
    }
    // Stores the row with the real length of the file, and returns 0 after a failure. Passing no
    // taken time makes an undated item.
    std::int64_t item(const std::string& name, const std::string& bytes, std::optional<std::int64_t> taken = kMay31) {
        const fs::path p = lib_dir_ / name;
        write_file(p, bytes);
        core::PhotoMeta m;
        m.taken_at = taken;
        auto id = PhotoStore(db()).upsert_photo(lib_, p.string(), std::int64_t(bytes.size()), 1000, m);
        EXPECT_TRUE(id) << (id ? "" : id.error().log_form());
        return id ? *id : 0;
    }
    // Progress is appended to seen_ and not cleared between runs, so a test that looks at a single
    // run has to clear it first.
    Report copy() {
        auto r = copier::run(db(), stop_, [&](const copier::CopyProgress& p) { seen_.push_back(p); });
        EXPECT_TRUE(r) << (r ? "" : r.error().log_form());
        return r ? *r : Report{};
    }
    // The tests meet two values here: 0 for no mark and 4 for an item that has its copy in the
    // sync folder.
    std::int64_t share(std::int64_t id) { return SyncStore(db()).photo_share(id).value(); }

    fs::path lib_dir_, sync_dir_;
    std::int64_t lib_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<copier::CopyProgress> seen_;
};

TEST(SyncNames, SubfolderRule) {
    const std::string tail = " cannot be used as a folder name. Use plain names such as vexlo_sync.";
    struct Case {
        std::string name;
        std::optional<std::string> cleaned;
        std::string refused;  // the piece named by the refusal
    };
    // Each piece between slashes of either kind is trimmed, and empty pieces are dropped, so " a /
    // b " becomes "a/b". A name with nothing left is accepted and means no subfolder. One bad
    // piece refuses the whole name, and the message quotes just that piece, "dots." for
    // "ok/dots./more".
    for (const Case& c : std::vector<Case>{
             {" a / b ", "a/b", ""},
             {"Backups\\2024", "Backups/2024", ""},
             {"", std::nullopt, ""},
             {" / \\ //", std::nullopt, ""},
             {"x/..", std::nullopt, ".."},
             {"ok/dots./more", std::nullopt, "dots."},
             {"a/c:d", std::nullopt, "c:d"},
             {"tab\there", std::nullopt, "tab\there"},
         }) {
        auto r = clean_subfolder(c.name);
        if (c.refused.empty()) {
            ASSERT_TRUE(r) << c.name;
            EXPECT_EQ(*r, c.cleaned) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().user_message(), "\"" + c.refused + "\"" + tail) << c.name;
        }
    }
}

TEST_F(SyncTest, PrefixFollowsTheFolderAndSubfolder) {
    EXPECT_EQ(SyncStore(db()).sync_copies().value(), std::nullopt);
    // A setting that names no library folder exactly is no sync folder.
    ASSERT_TRUE(SettingStore(db()).set_setting("master_folder", "/nowhere"));
    EXPECT_EQ(SyncStore(db()).sync_copies().value(), std::nullopt);
    EXPECT_EQ(SyncStore(db()).reconcile_sync().value(), 0);

    // The folder need not exist on this machine: the setting and the rule work on the text of the
    // path alone.
    ASSERT_TRUE(SyncStore(db()).set_master_folder("C:\\Users\\Ann\\Sync//"));
    ASSERT_TRUE(SyncStore(db()).set_sync_subfolder(" Backups / 2024 "));
    EXPECT_EQ(SyncStore(db()).sync_subfolder().value(), "Backups/2024");
    auto rule = SyncStore(db()).sync_copies().value();
    ASSERT_TRUE(rule);
    // The prefix is in lower case with forward slashes, and the doubled slash at the end of the
    // folder is gone. The closing slash keeps a sibling such as "2024b" from matching.
    EXPECT_EQ(rule->prefix, "c:/users/ann/sync/backups/2024/");
    EXPECT_TRUE(rule->holds("C:\\Users\\ANN\\sync\\Backups\\2024\\a.jpg"));
    // Inside the sync folder but outside the chosen subfolder, so it is not one of the copies.
    EXPECT_FALSE(rule->holds("C:\\Users\\Ann\\Sync\\a.jpg"));

    // A refused name must leave the subfolder chosen before it in force.
    auto refused = SyncStore(db()).set_sync_subfolder("x/..");
    ASSERT_FALSE(refused);
    EXPECT_EQ(SyncStore(db()).sync_subfolder().value(), "Backups/2024");
}

TEST_F(SyncTest, PendingFollowsFeedingPrivacyAndTheSetting) {
    const auto a = item("a.jpg", "aaaa");
    const auto b = item("b.jpg", "bbbb");
    EXPECT_TRUE(SyncStore(db()).pending_items().value().empty());  // no sync folder yet
    use_sync();
    auto pending = SyncStore(db()).pending_items().value();
    ASSERT_EQ(pending.size(), 2u);
    // The 4 is the size of "aaaa" in bytes, and the last field is the folder the item comes from.
    EXPECT_EQ(pending[0], (PendingItem{a, (lib_dir_ / "a.jpg").string(), kMay31, 4, lib_}));
    EXPECT_EQ(SyncStore(db()).make_private({b}).value(), 1);
    EXPECT_EQ(SyncStore(db()).pending_items().value().size(), 1u);
    EXPECT_EQ(SyncStore(db()).copy_counts().value(), (CopyCounts{1, 0}));
    EXPECT_EQ(SyncStore(db()).share_counts().value().unsynced, 1);
    ASSERT_TRUE(SyncStore(db()).release_private({b}));
    EXPECT_EQ(SyncStore(db()).pending_items().value().size(), 2u);

    // The sync folder itself never feeds.
    const auto sync_id = SyncStore(db()).sync_folder_id().value();
    ASSERT_TRUE(sync_id);
    // The call succeeds, yet the stored flag stays 0, as the next check shows.
    ASSERT_TRUE(SyncStore(db()).set_folder_feeds(*sync_id, true));
    EXPECT_EQ(scalar("SELECT feeds_master FROM folders WHERE id = " + std::to_string(*sync_id)), 0);
    ASSERT_TRUE(SyncStore(db()).set_folder_feeds(lib_, false));
    EXPECT_TRUE(SyncStore(db()).pending_items().value().empty());
}

TEST_F(SyncTest, ReconcileFollowsContentInTheSubfolder) {
    const auto a = item("a.jpg", "aaaa");
    const auto b = item("b.jpg", "bbbb");
    const auto c = item("c.jpg", "cccc");
    const auto d = item("d.jpg", "dddd");
    // Takes the fifth character from the end of the path, so "a.jpg" gives "h-a". It needs names
    // with one distinct letter before a three-letter extension.
    exec("UPDATE photos SET hash = 'h-' || substr(path, -5, 1)");  // h-a, h-b, h-c, h-d
    use_sync("it's here");                                         // a quote in the path is matched as it is
    const auto sync_id = *SyncStore(db()).sync_folder_id().value();
    // Adds only a row and no file: reconciliation is checked here on hashes and missing flags
    // alone.
    const auto in_sync = [&](const std::string& name, const std::string& hash, int missing) {
        exec("INSERT INTO photos(folder_id, path, size, mtime, hash, missing) VALUES (" + std::to_string(sync_id) +
             ", '" +
             [&] {
                 std::string p = (sync_dir_ / name).string(), out;
                 // The path holds a quote and goes into the SQL as text, so each quote has to be
                 // doubled.
                 for (char ch : p) out += ch == '\'' ? std::string("''") : std::string(1, ch);
                 return out;
             }() +
             "', 4, 0, '" + hash + "', " + std::to_string(missing) + ")");
    };
    in_sync("x/a.jpg", "h-a", 0);
    in_sync("x/b.jpg", "h-b", 1);
    in_sync("x/b2.jpg", "h-c", 1);
    in_sync("y/c.jpg", "h-c", 0);
    // The result is the number of marks changed. Content b has only a missing copy and gets none;
    // c also has a missing copy, but the one at y/c.jpg is present and is enough.
    EXPECT_EQ(SyncStore(db()).reconcile_sync().value(), 2);  // a and c are there by content
    EXPECT_EQ(share(a), 4);
    EXPECT_EQ(share(b), 0);
    EXPECT_EQ(share(c), 4);

    // A copy seen gone drops the mark unless another present copy holds the content.
    exec("UPDATE photos SET missing = 1 WHERE path LIKE '%/x/a.jpg'");
    EXPECT_EQ(SyncStore(db()).reconcile_sync().value(), 1);
    EXPECT_EQ(share(a), 0);
    EXPECT_EQ(share(c), 4);

    // Only the first reconciliation drops marks whose content is simply absent.
    exec("UPDATE photos SET share = 4 WHERE id = " + std::to_string(d));
    EXPECT_EQ(SyncStore(db()).reconcile_sync().value(), 0);
    EXPECT_EQ(share(d), 4);

    // Another subfolder starts afresh: c's copy lies outside "x".
    ASSERT_TRUE(SyncStore(db()).set_sync_subfolder("x"));
    EXPECT_EQ(share(b), 0);
    EXPECT_EQ(share(c), 0);
}

TEST_F(SyncTest, ChangingTheSyncFolderDropsMarks) {
    const auto a = item("a.jpg", "aaaa");
    use_sync();
    exec("UPDATE photos SET share = 4 WHERE id = " + std::to_string(a));
    // Setting the same folder again must not act as a change, or everything would be copied anew.
    ASSERT_TRUE(SyncStore(db()).set_master_folder(sync_dir_.string()));
    EXPECT_EQ(share(a), 4);  // the same folder keeps them (nothing hashed: no check can drop it)
    const fs::path other = dir_.path() / "Other";
    fs::create_directories(other);
    ASSERT_TRUE(SyncStore(db()).set_master_folder(other.string()));
    EXPECT_EQ(share(a), 0);
    ASSERT_TRUE(SyncStore(db()).set_master_folder(std::nullopt));
    EXPECT_EQ(SyncStore(db()).master_folder().value(), std::nullopt);
    EXPECT_TRUE(SyncStore(db()).pending_items().value().empty());
}

TEST_F(SyncTest, CopyRunWithoutSyncFolderIsPaused) {
    item("a.jpg", "aaaa");
    const Report r = copy();
    EXPECT_EQ(r.paused, "there is no sync folder");
    // A run that could not start still stores its report, in a form that reads back equal.
    EXPECT_EQ(copier::read_report(SettingStore(db()).get_setting("master_last_run").value().value()), r);
}

TEST_F(SyncTest, CopiesByDateNeverOverwritingAndOnlyOnce) {
    const auto a = item("IMG_1.jpg", "new photo bytes");
    const auto b = item("b.jpg", "same content");
    const auto u = item("u.jpg", "undated", std::nullopt);
    use_sync("it's sync");
    const fs::path day = sync_dir_ / "2024" / "2024-05-31";
    // The same name with other content makes the copier choose IMG_1-1.jpg. The b.jpg below has
    // the same content as its source, so it counts as already there and nothing is written for it.
    write_file(day / "IMG_1.jpg", "an older, other photo");
    write_file(day / "b.jpg", "same content");

    const Report r = copy();
    EXPECT_EQ(r.copied, 2u);
    EXPECT_EQ(r.already, 1u);
    EXPECT_EQ(r.failed, 0u);
    EXPECT_EQ(r.paused, std::nullopt);
    // 15 bytes of IMG_1.jpg and 7 of u.jpg. The 12 bytes of b.jpg were not copied and so are
    // missing here, though the progress below includes them and ends at 34.
    EXPECT_EQ(r.bytes, 15u + 7u);
    EXPECT_EQ(read_file(day / "IMG_1.jpg"), "an older, other photo");
    EXPECT_EQ(read_file(day / "IMG_1-1.jpg"), "new photo bytes");
    EXPECT_EQ(read_file(sync_dir_ / "Undated" / "u.jpg"), "undated");
    for (const auto id : {a, b, u}) EXPECT_EQ(share(id), 4) << id;

    const std::string notes = read_file(sync_dir_ / ".vexlo-sync");
    EXPECT_NE(notes.find("\"dest\":\"2024/2024-05-31/IMG_1-1.jpg\""), std::string::npos) << notes;
    EXPECT_NE(notes.find("\"dest\":\"Undated/u.jpg\""), std::string::npos) << notes;
    EXPECT_EQ(notes.find("b.jpg"), std::string::npos) << "a file already there is no copy made";
    // One line for each copy made, so two for three items.
    EXPECT_EQ(std::count(notes.begin(), notes.end(), '\n'), 2);
    ASSERT_FALSE(seen_.empty());
    EXPECT_EQ(seen_.back(),
              (copier::CopyProgress{std::nullopt, 3, 3, 15 + 12 + 7, 15 + 12 + 7, copier::Phase::Copying}));
    for (const auto& e : fs::recursive_directory_iterator(sync_dir_))
        EXPECT_FALSE(e.path().filename().string().ends_with(".part")) << e.path();

    // Each copy is a library row of the sync folder, in one duplicate group with its source.
    const auto copy_id = scalar("SELECT id FROM photos WHERE path LIKE '%IMG_1-1.jpg'");
    // The copy carries the duplicate flag and its source does not, so the source remains the
    // visible one.
    EXPECT_EQ(scalar("SELECT dup FROM photos WHERE id = " + std::to_string(copy_id)), 1);
    EXPECT_EQ(scalar("SELECT dup FROM photos WHERE id = " + std::to_string(a)), 0);
    // A source and its sync copy do not make an ordinary duplicate group. Only the list that
    // includes synced copies shows them, with the source as keeper: two groups, for the two files
    // written.
    EXPECT_EQ(DuplicateStore(db()).duplicate_groups().value().size(), 0u);
    auto with = DuplicateStore(db()).duplicate_groups_with_synced().value();
    ASSERT_EQ(with.size(), 2u);
    for (const auto& g : with) {
        ASSERT_EQ(g.synced.size(), 1u);
        EXPECT_NE(g.keeper, g.synced[0]);
    }
    // The sync copy is never offered for removal here, whereas its source is.
    EXPECT_TRUE(DuplicateStore(db()).removable_copies({copy_id}).value().empty());
    EXPECT_EQ(DuplicateStore(db()).removable_copies({a}).value().size(), 1u);
    EXPECT_EQ(DuplicateStore(db()).dup_status().value().groups, 0);

    seen_.clear();
    const Report again = copy();
    // All three items are marked by now, so a second run has nothing to do and leaves the notes as
    // they were.
    EXPECT_EQ(again.copied + again.already + again.failed, 0u);
    EXPECT_EQ(read_file(sync_dir_ / ".vexlo-sync"), notes);
    auto st = copier::status(db(), stop_).value();
    EXPECT_EQ(st.pending, 0);
    // Three and not two: the item whose content was already there counts as copied in the status.
    EXPECT_EQ(st.copied, 3);
    EXPECT_EQ(st.last, again);
}

TEST_F(SyncTest, StoppedAndFailedCopies) {
    item("gone.jpg", "xxxx");
    // The row stays while its file goes, so the run meets an item whose original cannot be read.
    fs::remove(lib_dir_ / "gone.jpg");
    item("b.jpg", "bbbb");
    use_sync();
    // Set before the run starts, so nothing is copied and both items are still waiting for the
    // next run.
    stop_ = true;
    Report r = copy();
    EXPECT_EQ(r.paused, "stopped");
    EXPECT_EQ(r.copied, 0u);
    stop_ = false;
    r = copy();
    // One unreadable original does not end the run: b.jpg is still copied.
    EXPECT_EQ(r.failed, 1u);
    EXPECT_EQ(r.copied, 1u);
    ASSERT_EQ(r.problems.size(), 1u);
    EXPECT_EQ(r.problems[0], "gone.jpg: cannot read the original (No such file or directory)");
    EXPECT_EQ(scalar("SELECT count(*) FROM master_log WHERE outcome = 'failed' AND detail IS NOT NULL"), 1);
}

TEST_F(SyncTest, AFullSyncDriveEndsTheRunAndLeavesNoFileThatLooksWhole) {
    item("a.jpg", std::string(600, 'a'));
    item("b.jpg", std::string(600, 'b'));
    use_sync();
    {
        vexlo::testing::FaultyFileOps drive;
        // The first file takes 600 of the 1000 bytes, which leaves at most 400 for the second, so
        // that copy breaks off partway.
        drive.byte_budget = 1000;
        // The faulty operations are in force until the block closes. The drive is declared first
        // because it has to outlive this.
        const core::ScopedFileOps in_force(drive);
        const Report r = copy();
        // A full drive pauses the whole run, since the items after it would meet the same trouble.
        EXPECT_EQ(r.paused, "the sync folder's drive is full");
        EXPECT_EQ(r.copied, 1u);
    }
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(sync_dir_))
        if (e.is_regular_file() && e.path().filename() != ".vexlo-sync") files.push_back(read_file(e.path()));
    EXPECT_EQ(files, std::vector<std::string>{std::string(600, 'a')}) << "the copy cut short is gone";

    // The item cut short kept no mark, so once there is room again this run copies it and it
    // alone.
    const Report after = copy();
    EXPECT_EQ(after.paused, std::nullopt);
    EXPECT_EQ(after.copied, 1u);
}

TEST(SyncReport, StoredFormsAndJunk) {
    const Report r{5, 1, 2, 3, "stopped", {"a: b"}, 7, 9};
    EXPECT_EQ(
        core::json::write(r),
        R"({"at":5,"copied":1,"already":2,"failed":3,"paused":"stopped","problems":["a: b"],"seconds":7,"bytes":9})");
    EXPECT_EQ(copier::read_report(core::json::write(r)), r);
    // The list form holds the same fields by position, in the order of the object above.
    EXPECT_EQ(copier::read_report(R"([5,1,2,3,"stopped",["a: b"],7,9])"), r);
    EXPECT_EQ(copier::read_report(R"({"at":5,"copied":1,"already":2,"failed":3,"problems":[],"seconds":7,"bytes":9})")
                  .value()
                  .paused,
              std::nullopt);
    // A negative count is refused like broken text: the reader gives no report at all instead of a
    // partly filled one.
    for (const char* junk : {"", "{}", "[1,2]", "not json",
                             R"({"at":5,"copied":-1,"already":2,"failed":3,"problems":[],"seconds":7,"bytes":9})"})
        EXPECT_EQ(copier::read_report(junk), std::nullopt) << junk;
}

}  // namespace
}  // namespace vexlo::index
