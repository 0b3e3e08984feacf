/*
 * Runs folder scans against real temporary files and a real library database, and checks which
 * files are offered for storing and which rows end up marked missing. A typical test builds files,
 * walks the folder, stores the candidates handed on, changes the disk or the rows, then walks
 * again. Counts such as unchanged come from the walk itself, while the missing count is only
 * filled in by finish_walk, so candidates are stored before that call. The fixture keeps the
 * latest walk's batches and progress reports, and each new walk replaces them. The later tests
 * call smaller pieces directly: file stats, times, places, JSON and worker limits.
 */
#include "vexlo/index/storage/photo_rows.hpp"
#include "vexlo/index/scan/scanner.hpp"
#include "vexlo/index/storage/photo_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "scan_fixtures.hpp"
#include "scan/stat_pool.hpp"
#include "test_library.hpp"

namespace vexlo::index::scanner {
namespace {

using testing::TempTree;

class ScannerTest : public testing::LibraryTest {
protected:
    // Walks the tree's folder row with an on_new that keeps every batch.
    Walk walk(bool force = false) {
        // Both recorders are emptied first, so handed_on() and seen_reports() speak only of the
        // latest walk. A test that needs earlier candidates has to copy them before walking again.
        progress.clear();
        batches.clear();
        auto w = walk_folder_streaming(
            db(), folder_id, force, cancel, [&](const ScanProgress& p) { progress.push_back(p); },
            [&](std::vector<Candidate> b) { batches.push_back(std::move(b)); });
        // A failed walk is recorded as a test failure and an empty Walk is returned, so the
        // calling test carries on instead of dereferencing an error.
        EXPECT_TRUE(w) << (w ? "" : w.error().log_form());
        return w ? std::move(*w) : Walk{};
    }

    // Joins the batches in the order they arrived. The result is a copy, so it stays usable after
    // the next walk clears the batches.
    std::vector<Candidate> handed_on() const {
        std::vector<Candidate> all;
        for (const auto& b : batches) all.insert(all.end(), b.begin(), b.end());
        return all;
    }

    // What the library scan job does with the candidates.
    void store(const std::vector<Candidate>& cs) {
        // Size and time are stored just as the walk reported them, which is why the next walk can
        // find the file unchanged. ASSERT_TRUE leaves only this helper when it fails; the calling
        // test still goes on.
        for (const auto& c : cs) {
            core::PhotoMeta m;
            m.kind = c.kind;
            ASSERT_TRUE(PhotoStore(db()).upsert_photo(c.folder_id, c.path, c.size, c.mtime, m));
        }
    }

    std::vector<std::uint64_t> seen_reports() const {
        std::vector<std::uint64_t> out;
        for (const auto& p : progress) out.push_back(p.seen);
        return out;
    }

    // A path without a row also returns false, but it fails the expectation first, so
    // EXPECT_FALSE(missing(p)) can't pass unnoticed for a file that was never stored.
    bool missing(const fs::path& p) {
        auto s = PhotoStore(db()).find_photo_stat(p.string());
        EXPECT_TRUE(s && *s) << p;
        return s && *s && (*s)->missing;
    }

    void SetUp() override {
        // The base set-up has to run first, because folder() then adds the tree's root as a row to
        // that library.
        LibraryTest::SetUp();
        folder_id = folder(tree.root().string());
    }

    TempTree tree;
    std::int64_t folder_id = 0;
    // Stays false in this fixture; the test for cancelling brings its own flag.
    std::atomic<bool> cancel{false};
    std::vector<ScanProgress> progress;
    std::vector<std::vector<Candidate>> batches;
};

TEST_F(ScannerTest, NewChangedUnchangedAndMissingAcrossTwoScans) {
    const auto keep = tree.file("2023/keep.jpg", "keep");
    const auto change = tree.file("2023/change.mov", "change");
    const auto gone = tree.file("gone.PNG", "gone");
    tree.file("notes.txt");
    tree.file("._keep.jpg");

    Walk first = walk();
    // Five files were made and three count: notes.txt has no media kind, and the name starting
    // with "._" is left out although it ends in .jpg. The upper-case .PNG is accepted.
    EXPECT_EQ(first.seen.size(), 3u);
    auto news = handed_on();
    ASSERT_EQ(news.size(), 3u);
    EXPECT_TRUE(first.pending.empty());
    for (const auto& c : news) {
        EXPECT_FALSE(c.known);
        EXPECT_EQ(c.folder_id, folder_id);
    }
    // Sorted by path so that the checks don't depend on the order in which the directory is read.
    // 2023/change.mov comes before 2023/keep.jpg and gone.PNG.
    std::sort(news.begin(), news.end(), [](auto& a, auto& b) { return a.path < b.path; });
    EXPECT_EQ(news[0].path, change.string());
    EXPECT_EQ(news[0].kind, core::MediaKind::Video);
    EXPECT_EQ(news[0].size, 6);
    store(news);
    ASSERT_TRUE(finish_walk(db(), first));
    EXPECT_EQ(first.counts.missing, 0u);

    // The new text has 8 bytes where the old had 6, so the size alone gives the change away even
    // if both writes fall within the same millisecond.
    tree.file("2023/change.mov", "changed!");
    fs::remove(gone);
    const auto added = tree.file("2024/new.heic", "new");
    Walk second = walk();
    // Only keep.jpg matches its row. change.mov comes back as known, new.heic as not known, and
    // gone.PNG isn't offered at all; its row is dealt with by finish_walk.
    EXPECT_EQ(second.counts.unchanged, 1u);
    auto changed = handed_on();
    std::sort(changed.begin(), changed.end(), [](auto& a, auto& b) { return a.path < b.path; });
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed[0].path, change.string());
    EXPECT_TRUE(changed[0].known);
    EXPECT_EQ(changed[0].size, 8);
    EXPECT_EQ(changed[1].path, added.string());
    EXPECT_FALSE(changed[1].known);
    store(changed);
    ASSERT_TRUE(finish_walk(db(), second));
    EXPECT_EQ(second.counts.missing, 1u);
    EXPECT_TRUE(missing(gone));
    EXPECT_FALSE(missing(keep));

    // A file that comes back is offered again although size and time match.
    tree.file("gone.PNG", "gone");
    // Rewriting the file gave it a new time. Setting back the stored one leaves the missing mark
    // as the only difference from the row, so that mark must be what makes the file a candidate.
    testing::set_mtime_ms(gone, PhotoStore(db()).find_photo_stat(gone.string()).value()->mtime);
    Walk third = walk();
    EXPECT_EQ(third.counts.unchanged, 3u);
    const auto back = handed_on();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].path, gone.string());
    EXPECT_TRUE(back[0].known);
}

TEST_F(ScannerTest, ForceAndRereadMakeKnownFilesCandidates) {
    tree.file("a.jpg");
    tree.file("b.jpg");
    walk();
    store(handed_on());
    EXPECT_EQ(walk().counts.unchanged, 2u);
    EXPECT_TRUE(handed_on().empty());

    // Force takes the unchanged answer away from both files but not their known flag, so a
    // receiver can still tell a repeated file from a new one.
    Walk forced = walk(true);
    EXPECT_EQ(forced.counts.unchanged, 0u);
    const auto all = handed_on();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(all[0].known && all[1].known);

    // Nothing was stored after the forced walk, so both rows still match the disk. The reread mark
    // on b.jpg is then the only reason to offer it, and a.jpg stays out.
    exec("UPDATE photos SET reread = 1 WHERE path LIKE '%b.jpg'");
    walk();
    ASSERT_EQ(handed_on().size(), 1u);
    EXPECT_EQ(fs::path(handed_on()[0].path).filename(), "b.jpg");
}

TEST_F(ScannerTest, LinksNonFilesAndOtherApplicationsLibrariesAreLeftOut) {
    const auto real = tree.file("real.jpg");
    fs::create_symlink(real, tree.root() / "link.jpg");
    // The link has a picture's ending and leads to a folder with a picture in it. That picture
    // must turn up once, under its real path, and never through the link.
    fs::create_directory_symlink(tree.dir("elsewhere"), tree.root() / "linked-folder.jpg");
    tree.file("elsewhere/inside.jpg");
    tree.file("Photos.photoslibrary/originals/a.jpg");
    tree.file("Movies/TV/show.mp4");
    // A directory with a picture's ending must not be taken for a file.
    tree.dir("folder.jpg");
    Walk w = walk();
    std::vector<std::string> seen;
    w.seen.for_each([&](std::string_view path, bool) { seen.emplace_back(path); });
    std::sort(seen.begin(), seen.end());
    const std::vector<std::string> expected = {(tree.root() / "elsewhere/inside.jpg").string(), real.string()};
    EXPECT_EQ(seen, expected);
}

// The paths go on as text, so a name with a stray byte such as 0xff can't be represented and is
// dropped. Two such media files give a single log line with the count 2, and a walk without any
// writes nothing.
TEST_F(ScannerTest, NamesThatAreNotUtf8AreLeftOutAndCountedInOneLine) {
    tree.file("ok.jpg");
    tree.file("bad\xff.jpg");
    tree.file("sub/also\xe9.mov");
    tree.file("notes\xff.txt");  // no media kind: not counted
    ::testing::internal::CaptureStderr();
    Walk w = walk();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(w.seen.size(), 1u);
    EXPECT_EQ(w.counts.bad_names, 2u);
    EXPECT_EQ(log, "[scan] " + tree.root().string() + ": 2 files left out because their names are not UTF-8\n");
    ::testing::internal::CaptureStderr();
    fs::remove(tree.root() / "bad\xff.jpg");
    fs::remove(tree.root() / "sub/also\xe9.mov");
    EXPECT_EQ(walk().counts.bad_names, 0u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Chunks hold 256 files, so 350 files arrive as 256 and 94. Each walk opens with a report of 0.
// The 99 files of the first case add no further report, while the last 94 of 350 do, so the size
// of the last chunk alone does not decide it.
TEST_F(ScannerTest, BatchesAndProgressFollowChunks) {
    struct Case {
        int files;
        std::vector<std::size_t> batch_sizes;
        std::vector<std::uint64_t> seen_reports;
    };
    // Each case adds files to the tree and walks without storing, so every file is new.
    const Case cases[] = {
        {99, {99}, {0}},
        {255, {255}, {0, 255}},
        {256, {256}, {0, 256}},
        {350, {256, 94}, {0, 256, 350}},
    };
    int made = 0;
    for (const auto& c : cases) {
        // The counter runs on across the cases, which therefore add 99, 156, 1 and 94 files to
        // reach their totals.
        for (; made < c.files; ++made) tree.file("f/" + std::to_string(100000 + made) + ".jpg");
        Walk w = walk();
        std::vector<std::size_t> sizes;
        for (const auto& b : batches) sizes.push_back(b.size());
        EXPECT_EQ(sizes, c.batch_sizes) << c.files;
        EXPECT_EQ(seen_reports(), c.seen_reports) << c.files;
        EXPECT_EQ(w.seen.size(), static_cast<std::size_t>(c.files));
        // With 99 files the opening report is also the last one, and its place is still empty.
        EXPECT_EQ(progress.back().place, c.files >= 100 ? "f" : "");
        EXPECT_EQ(progress.front(), (ScanProgress{folder_id, 0, 0, 0, std::nullopt, ""}));
    }
    // Without on_new everything waits in pending.
    auto w = walk_folder_streaming(db(), folder_id, false, cancel, {});
    ASSERT_TRUE(w);
    // Both chunks, 256 and 94, have gathered in one list.
    EXPECT_EQ(w->pending.size(), 350u);
}

TEST_F(ScannerTest, EmptyFolderMarksEveryStoredFileMissing) {
    core::PhotoMeta m;
    ASSERT_TRUE(PhotoStore(db()).upsert_photo(folder_id, (tree.root() / "old.jpg").string(), 1, 1, m));
    // A row of another folder, which this walk knows nothing about. It must keep its state, so the
    // total of missing rows at the end is 1 and not 2.
    const auto other = folder("/elsewhere");
    ASSERT_TRUE(PhotoStore(db()).upsert_photo(other, "/elsewhere/x.jpg", 1, 1, m));
    Walk w = walk();
    EXPECT_TRUE(w.seen.empty());
    // No file means no chunk, which leaves just the opening report.
    EXPECT_EQ(progress.size(), 1u);
    ASSERT_TRUE(finish_walk(db(), w));
    EXPECT_EQ(w.counts.missing, 1u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos WHERE missing = 1"), 1);
}

TEST_F(ScannerTest, RowsThatChangeBetweenTheWalkAndItsFinishAreStillMarkedTrue) {
    core::PhotoMeta m;
    const auto seen = tree.file("seen.jpg", "s");
    const std::string gone = (tree.root() / "gone.jpg").string();
    const std::string back = (tree.root() / "back.jpg").string();
    ASSERT_TRUE(PhotoStore(db()).upsert_photo(folder_id, gone, 1, 1, m));
    const auto back_id = PhotoStore(db()).upsert_photo(folder_id, back, 1, 1, m);
    ASSERT_TRUE(back_id);
    // This row is already missing before the first walk, so the first finish counts gone.jpg
    // alone.
    ASSERT_TRUE(PhotoStore(db()).mark_removed(*back_id));

    // Rows stored by the walk's own candidates do not make the finish read again.
    Walk w = walk();
    store(handed_on());
    ASSERT_TRUE(finish_walk(db(), w));
    EXPECT_EQ(w.counts.missing, 1u);
    EXPECT_TRUE(missing(gone));
    EXPECT_FALSE(missing(seen));

    // A row made present again meanwhile, whose file is not there, is found by a full read.
    Walk again = walk();
    // The row changes after the walk has read the stored state, so a finish relying on that
    // earlier reading would overlook it. gone.jpg is already marked and isn't counted again, hence
    // 1.
    exec("UPDATE photos SET missing = 0 WHERE id = " + std::to_string(*back_id));
    ASSERT_TRUE(finish_walk(db(), again));
    EXPECT_EQ(again.counts.missing, 1u);
    EXPECT_TRUE(missing(back));
    EXPECT_TRUE(missing(gone));
}

TEST_F(ScannerTest, VanishedRootMarksNothing) {
    core::PhotoMeta m;
    ASSERT_TRUE(PhotoStore(db()).upsert_photo(folder_id, (tree.root() / "a.jpg").string(), 1, 1, m));
    Walk w = walk();
    // The root goes away between the walk and its finish. The walk saw no files, just as in an
    // empty folder, yet the finish must count an error and leave a.jpg alone, because a vanished
    // root, such as an unmounted drive, says nothing about its files.
    fs::remove_all(tree.root());
    ASSERT_TRUE(finish_walk(db(), w));
    EXPECT_EQ(w.counts.errors, 1u);
    EXPECT_EQ(w.counts.missing, 0u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos WHERE missing = 1"), 0);
}

TEST_F(ScannerTest, UnreadableSubfolderMarksNothingMissing) {
    const auto visible = tree.file("a/seen.jpg");
    tree.file("locked/inside.jpg");
    walk();
    store(handed_on());
    ASSERT_EQ(scalar("SELECT COUNT(*) FROM photos"), 2);
    // This file is truly gone, but it must not be marked either: with one folder unreadable, the
    // walk can't claim to have seen everything.
    fs::remove(visible);
    ::chmod((tree.root() / "locked").c_str(), 0);

    // The library and its folder must be writable by the user the scan runs as.
    const auto root = tree.root();
    const auto db_path = dir_.path() / "vexlo.db";
    // Closes the fixture's own database before the body below opens the same file; reopen() brings
    // it back afterwards.
    db_.reset();
    ::chmod(dir_.path().c_str(), 0777);
    // Every entry is opened up, not just the database, and the directory itself too, since SQLite
    // may create or use journal files beside it.
    for (const auto& e : fs::directory_iterator(dir_.path())) ::chmod(e.path().c_str(), 0666);
    const auto out = testing::run_unprivileged(root, [&]() -> std::string {
        // Failures come back as text, so the comparison at the end shows which step went wrong.
        auto db = Db::open(db_path);
        if (!db) return "open: " + db.error().log_form();
        std::atomic<bool> no{false};
        auto w = walk_folder_streaming(*db, folder_id, false, no, {});
        if (!w) return "walk: " + w.error().log_form();
        if (auto st = finish_walk(*db, *w); !st) return "finish: " + st.error().log_form();
        return "errors=" + std::to_string(w->counts.errors) + " missing=" + std::to_string(w->counts.missing) +
               " seen=" + std::to_string(w->seen.size());
    });
    // Done before the possible skip, so the fixture has its database again on both ways out.
    reopen();
    if (!out) GTEST_SKIP() << "no unprivileged user to run as";
    EXPECT_EQ(*out, "errors=1 missing=0 seen=0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos WHERE missing = 1"), 0);
}

TEST_F(ScannerTest, CancelStopsAtOnceAndHandsNothingOn) {
    // More than one chunk of 256, so a walk that ignored the flag would have a full batch to hand
    // on. The flag is raised by the first progress report, and the cancelled walk still returns a
    // value, not an error.
    for (int i = 0; i < 300; ++i) tree.file("c/" + std::to_string(i) + ".jpg");
    std::atomic<bool> stop{false};
    std::vector<std::vector<Candidate>> got;
    auto w = walk_folder_streaming(
        db(), folder_id, false, stop, [&](const ScanProgress&) { stop = true; },
        [&](std::vector<Candidate> b) { got.push_back(std::move(b)); });
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->counts.cancelled);
    EXPECT_TRUE(w->pending.empty());
    EXPECT_TRUE(got.empty());
}

TEST_F(ScannerTest, UnknownFolderOrNoDirectoryIsNotFound) {
    auto unknown = walk_folder_streaming(db(), 4242, false, cancel, {});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), core::VexloError::not_found("folder 4242"));

    const auto file = tree.file("plain.jpg");
    // A folder row can point at something that isn't a directory. The error then names the path,
    // while an unknown id is named as "folder 4242".
    const auto id = folder(file.string());
    auto not_dir = walk_folder_streaming(db(), id, false, cancel, {});
    ASSERT_FALSE(not_dir);
    EXPECT_EQ(not_dir.error(), core::VexloError::not_found(file.string()));
}

TEST_F(ScannerTest, SettleCountsFilesGoneBeforeTheirStat) {
    const auto there = tree.file("there.jpg", "abc");
    testing::set_mtime_ms(there, 1'700'000'000'123);
    // The chunk is built by hand to catch the moment between listing a file and reading its stat.
    // The first path never existed and must count as unreadable without stopping the second from
    // becoming a candidate.
    std::vector<ChunkEntry> chunk = {{(tree.root() / "gone.jpg").string(), core::MediaKind::Photo, std::nullopt},
                                     {there.string(), core::MediaKind::Photo, std::nullopt}};
    ScanCounts counts;
    std::vector<Candidate> pending;
    ASSERT_TRUE(settle_chunk(db(), folder_id, false, chunk, counts, pending));
    EXPECT_EQ(counts.unreadable, 1u);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0], (Candidate{there.string(), folder_id, 3, 1'700'000'000'123, false, core::MediaKind::Photo}));
}

TEST_F(ScannerTest, StoredFilesAreKnownByPathUnderTheRootWhicheverFolderHoldsThem) {
    const auto top = tree.file("top.jpg", "a");
    const auto nested = tree.file("inner/nested.jpg", "bb");
    testing::set_mtime_ms(top, 1'700'000'000'000);
    testing::set_mtime_ms(nested, 1'700'000'000'000);
    store({{top.string(), folder_id, 1, 1'700'000'000'000, false, core::MediaKind::Photo}});
    // A library folder inside this one holds its own files.
    const auto inner = folder((tree.root() / "inner").string());
    store({{nested.string(), inner, 2, 1'700'000'000'000, false, core::MediaKind::Photo}});
    // Rows of folders whose names only begin like this one's are not this tree's.
    const std::string root = tree.root().string();
    // In byte order "-" comes before "/" and "2" comes after it, so these two neighbours lie on
    // either side of the paths under root + "/". A prefix without the slash would take in both.
    const auto dash = folder(root + "-old");
    ASSERT_TRUE(PhotoStore(db()).upsert_photo(dash, root + "-old/top.jpg", 1, 1, core::PhotoMeta{}));
    const auto two = folder(root + "2");
    ASSERT_TRUE(PhotoStore(db()).upsert_photo(two, root + "2/top.jpg", 1, 1, core::PhotoMeta{}));

    const auto known = PhotoStore(db()).photo_stats_under(root + "/");
    ASSERT_TRUE(known);
    EXPECT_EQ(known->size(), 2u);
    EXPECT_TRUE(known->contains(top.string()) && known->contains(nested.string()));

    const Walk w = walk();
    // nested.jpg belongs to the inner folder's row, yet walking the outer folder finds it
    // unchanged instead of offering it as new.
    EXPECT_EQ(w.counts.unchanged, 2u);
    EXPECT_TRUE(handed_on().empty());
}

TEST(StatAll, ReadsEachPathInGroups) {
    TempTree t;
    std::vector<std::string> paths;
    for (int i = 0; i < 70; ++i) {
        // File i has i bytes, so a size that equals its index proves that results keep the order
        // of the paths.
        paths.push_back(t.file(std::to_string(i) + ".jpg", std::string(static_cast<std::size_t>(i), 'x')).string());
    }
    paths.push_back((t.root() / "nope.jpg").string());
    // There are 71 paths, so a group size of 100 is larger than the whole list. A size of 0 must
    // work too.
    for (std::size_t per : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{100}}) {
        const auto out = stat_all(paths, per);
        ASSERT_EQ(out.size(), paths.size());
        for (int i = 0; i < 70; ++i) ASSERT_EQ(out[static_cast<std::size_t>(i)]->first, i) << per;
        EXPECT_FALSE(out.back());
    }
    EXPECT_TRUE(stat_all({}, 1).empty());
}

TEST(StatPool, QuickChunksStayOnTheCallerSlowOnesAreShared) {
    TempTree t;
    std::vector<std::string> paths;
    for (int i = 0; i < 256; ++i) {
        const auto dir = "d" + std::to_string(i / 50);
        paths.push_back(
            t.file(dir + "/" + std::to_string(i) + ".jpg", std::string(static_cast<std::size_t>(i), 'x')).string());
    }
    // The absent path takes index 100, which moves later files up by one: index 101 holds the file
    // of 100 bytes. That is why the check below expects i - 1 past that point.
    paths.insert(paths.begin() + 100, (t.root() / "d1/gone.jpg").string());
    paths.push_back("relative-and-absent.jpg");
    // With a limit of ten seconds no chunk counts as slow and the caller does all the work; with
    // zero the work is shared. Both must give the same results, over three rounds on one pool.
    for (const auto slow : {std::chrono::nanoseconds(std::chrono::seconds(10)), std::chrono::nanoseconds(0)}) {
        pool::StatPool p(kMaxStatThreads - 1, slow);
        for (int round = 0; round < 3; ++round) {
            const auto out = p.run(paths, 9);
            ASSERT_EQ(out.size(), paths.size());
            EXPECT_FALSE(out[100]);
            EXPECT_FALSE(out.back());
            for (std::size_t i = 0; i < paths.size() - 1; ++i) {
                if (i == 100) continue;
                ASSERT_TRUE(out[i]) << paths[i];
                EXPECT_EQ(out[i]->first, static_cast<std::int64_t>(i < 100 ? i : i - 1));
            }
        }
        EXPECT_EQ(p.went_parallel(), slow.count() == 0);
    }
}

TEST(MtimeMs, WholeMillisecondsSince1970) {
    struct Case {
        long sec;
        long nsec;
        std::int64_t ms;
    };
    // Parts of a millisecond are cut off, not rounded: 1 s and 999,999,999 ns give 1000 + 999 =
    // 1999. A time before 1970 becomes 0.
    const Case cases[] = {{0, 0, 0}, {1, 999'999'999, 1999}, {1'700'000'000, 5'000'000, 1'700'000'000'005}, {-5, 0, 0}};
    for (const auto& c : cases) {
        struct stat st {};
        st.st_mtim.tv_sec = c.sec;
        st.st_mtim.tv_nsec = c.nsec;
        EXPECT_EQ(mtime_ms(st), c.ms) << c.sec;
    }
}

TEST(PlaceOf, RelativeToTheRoot) {
    struct Case {
        const char* root;
        std::optional<const char*> current;
        const char* place;
    };
    // The root itself shows as its own name, with or without a trailing slash. A path outside the
    // root gets a slash and its full path, and a byte that isn't UTF-8 becomes the replacement
    // character EF BF BD.
    const Case cases[] = {
        {"/x/Pictures", "/x/Pictures/2023/trip", "2023/trip"},
        {"/x/Pictures", "/x/Pictures", "Pictures"},
        {"/x/Pictures/", "/x/Pictures", "Pictures"},
        {"/x/Pictures", std::nullopt, ""},
        {"/", "/", "/"},
        {"/x/Pictures", "/y/z", "//y/z"},
        {"/x/Pictures", "/x/Pictures/bad\xff", "bad\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        const auto current = c.current ? std::optional<fs::path>(*c.current) : std::nullopt;
        EXPECT_EQ(place_of(c.root, current), c.place) << c.root;
    }
}

TEST(ScanJson, ProgressAndLatestItem) {
    ScanProgress p{7, 120, 3, 9, std::nullopt, "2023/trip"};
    // Compared as whole text, so the names and order of the fields are fixed along with the
    // values, and an absent latest item is written as null rather than dropped.
    EXPECT_EQ(core::json::write(p),
              R"({"folder_id":7,"seen":120,"indexed":3,"to_index":9,"latest":null,"place":"2023/trip"})");
    p.latest = LatestItem{42, 1'600'000'000'000, 2048, "clip.mov", "/x/Pictures", core::MediaKind::Video};
    EXPECT_EQ(core::json::write(*p.latest),
              R"({"id":42,"mtime":1600000000000,"size":2048,"name":"clip.mov","folder":"/x/Pictures","kind":"video"})");
    EXPECT_NE(core::json::write(p).find(R"("latest":{"id":42,)"), std::string::npos);
}

TEST(MetadataWorkers, TwiceTheProcessorsWithinBounds) {
    const auto n = metadata_workers();
    EXPECT_GE(n, 4u);
    EXPECT_LE(n, 32u);
    std::atomic<std::size_t> next{3};
    // The shared counter jumps from 3 straight to the total of 20, which leaves no index below the
    // total to take.
    cancel_workers(next, 20);
    EXPECT_EQ(next.load(), 20u);
}

}  // namespace
}  // namespace vexlo::index::scanner
