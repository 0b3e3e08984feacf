// Content keys of files, duplicate flags and keepers, and the finder's work.
#include <openssl/sha.h>

#include <atomic>
#include <fstream>
#include <random>
#include <vector>

#include "test_library.hpp"
#include "test_writer.hpp"
#include "vexlo/index/browse/pick_store.hpp"
#include "vexlo/index/browse/user_tag_store.hpp"
#include "vexlo/index/duplicates/duplicate_service.hpp"
#include "vexlo/index/duplicates/content_keys.hpp"
#include "vexlo/index/duplicates/duplicate_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::index {
namespace {

using core::MediaKind;

// Reference digest straight from OpenSSL, so that expected values do not come from the code under
// test. Each byte gives two lowercase digits, high half first: 0xe3 gives 'e' from 0xe3 >> 4 = 14
// and '3' from 0xe3 & 15 = 3.
std::string sha_hex(const std::vector<std::uint8_t>& bytes) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), d);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (auto c : d) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

// The C++ standard fixes the sequence of mt19937, so a seed gives the same bytes on each run and a
// failure can be repeated. The cast keeps the low 8 bits of each number.
std::vector<std::uint8_t> noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = std::uint8_t(rng());
    return bytes;
}

// Parent folders are made first, so names such as sub/a.mov work. The temporary stream is flushed
// and closed at the end of its statement, before anyone reads the file.
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(ContentKeys, FileAndByteFormsAgreeOnTheSpansOfTheQuickKey) {
    testing::TempDir dir;
    const auto empty = dir / "empty";
    write_file(empty, {});
    // Spelled out and not taken from sha_hex, so this expectation stands on its own.
    const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    EXPECT_EQ(dupes::quick_key(empty.string()).value(), "0:" + kEmpty);
    EXPECT_EQ(dupes::full_hash(empty.string()).value(), kEmpty);

    const std::vector<std::uint8_t> abc{'a', 'b', 'c'};
    write_file(dir / "abc", abc);
    EXPECT_EQ(dupes::quick_key((dir / "abc").string()).value(), "3:" + sha_hex(abc));

    struct Case {
        std::size_t n;
        std::size_t tail_from;  // where the second span starts; n when the file is digested whole
    };
    // At 65536 the head is the whole file and the tail is empty. At 100000 the tail starts where
    // the head ends, and at 131072 the two spans just meet. From there on a middle is left out:
    // for 200000 the tail starts at 200000 - 65536 = 134464. The last size is no multiple of 64
    // KiB.
    for (const Case c : {Case{65536, 65536}, Case{100000, 65536}, Case{131072, 65536}, Case{200000, 134464},
                         Case{(3u << 20) + 17, (3u << 20) + 17 - 65536}}) {
        const auto bytes = noise(c.n, unsigned(c.n));
        const auto path = (dir / ("f" + std::to_string(c.n))).string();
        write_file(path, bytes);
        // Head and tail joined in one buffer: 65536 + 34464 bytes for a file of 100000, which is
        // all of it, but 131072 for one of 200000, where 68928 bytes in the middle are skipped.
        std::vector<std::uint8_t> spans(bytes.begin(), bytes.begin() + std::min<std::size_t>(c.n, 65536));
        spans.insert(spans.end(), bytes.begin() + std::ptrdiff_t(c.tail_from), bytes.end());
        // The number in front is the length of the file, not of the part that was digested.
        const std::string want = std::to_string(c.n) + ":" + sha_hex(spans);
        EXPECT_EQ(dupes::quick_key(path).value(), want) << c.n;
        EXPECT_EQ(dupes::quick_key_bytes(bytes), want) << c.n;
        EXPECT_EQ(dupes::full_hash(path).value(), sha_hex(bytes)) << c.n;
        EXPECT_EQ(dupes::full_hash_bytes(bytes), sha_hex(bytes)) << c.n;
    }
    // A file that cannot be read must fail and not get the key of empty content, or all absent
    // files would look like copies of each other.
    EXPECT_FALSE(dupes::quick_key((dir / "absent").string()));
    EXPECT_FALSE(dupes::full_hash((dir / "absent").string()));
    EXPECT_FALSE(dupes::full_hash(dir.path().string())) << "a folder has no content";
}

TEST(ContentKeys, AQuickKeyCollisionIsSettledByTheContentHash) {
    auto a = noise(300000, 1);
    auto b = a;
    // The tail of 300000 bytes starts at 234464, so this offset is in neither digested span. The
    // xor changes the byte whatever its value was.
    b[150000] ^= 1;  // between the first and the last 64 KiB
    auto longer = a;
    longer.insert(longer.begin() + 150000, 0);  // same head and tail, one byte longer
    EXPECT_EQ(dupes::quick_key_bytes(a), dupes::quick_key_bytes(b));
    EXPECT_NE(dupes::full_hash_bytes(a), dupes::full_hash_bytes(b));
    // Both digests are equal here; the length in front, 300000 against 300001, tells the keys
    // apart.
    EXPECT_NE(dupes::quick_key_bytes(a), dupes::quick_key_bytes(longer));
    auto small = noise(131072, 2);
    auto small_b = small;
    // 131072 bytes are exactly two spans, so offset 70000 falls into the second one and changes
    // the key.
    small_b[70000] ^= 1;
    EXPECT_NE(dupes::quick_key_bytes(small), dupes::quick_key_bytes(small_b)) << "a file this short is digested whole";
}

// Fixture for duplicate groups made of rows alone: hashes are set by hand and no file needs to
// exist. Adding a row leaves the dup flags as they are, so a test decides when they are refreshed.
// Finder builds on it with real files.
class DupFlags : public testing::LibraryTest {
protected:
    // Rows given the same hash form a group. By default an item is an undated photo of 100 bytes,
    // so that the path alone decides between members unless a test says otherwise.
    std::int64_t copy(const std::string& path, const std::string& hash,
                      std::optional<std::int64_t> taken = std::nullopt, std::int64_t size = 100,
                      MediaKind kind = MediaKind::Photo) {
        // 0 means no folder yet, as SQLite counts row ids from 1; the first call makes the folder
        // and later ones share it.
        if (!folder_) folder_ = folder("/lib");
        core::PhotoMeta m;
        m.taken_at = taken;
        m.kind = kind;
        auto id = PhotoStore(db()).upsert_photo(folder_, path, size, 1000, m);
        EXPECT_TRUE(id);
        EXPECT_TRUE(DuplicateStore(db()).set_hash(*id, hash));
        return *id;
    }
    std::int64_t dup(std::int64_t id) { return scalar("SELECT dup FROM photos WHERE id = " + std::to_string(id)); }
    std::int64_t folder_ = 0;
};

TEST_F(DupFlags, TheKeeperIsTheDatedOldestShortestPathUnlessTheUserChoseOne) {
    const auto undated_short = copy("/lib/a.jpg", "h1");
    const auto undated_long = copy("/lib/sub/a.jpg", "h1");
    const auto newer = copy("/lib/x/b.jpg", "h2", 2000);
    const auto older = copy("/lib/x/longer/b.jpg", "h2", 1000);
    const auto alone = copy("/lib/c.jpg", "h3");
    // h1 and h2 have two rows each and get one flag each, which makes 2; h3 has a single row. The
    // result counts the rows changed, so the repeated call below gives 0.
    EXPECT_EQ(DuplicateStore(db()).refresh_dup_flags().value(), 2);
    // Neither row has a date, so the shorter path wins.
    EXPECT_EQ(dup(undated_short), 0);
    EXPECT_EQ(dup(undated_long), 1);
    // The date goes before the path: 1000 is older than 2000, although this path is the longer
    // one.
    EXPECT_EQ(dup(older), 0);
    EXPECT_EQ(dup(newer), 1);
    EXPECT_EQ(dup(alone), 0);
    EXPECT_EQ(DuplicateStore(db()).refresh_dup_flags().value(), 0) << "nothing changed, nothing written";

    ASSERT_TRUE(DuplicateStore(db()).set_keep_pick(undated_long));
    // No refresh stands between the choice and this check: set_keep_pick settles the flags of the
    // group itself.
    EXPECT_EQ(dup(undated_long), 0);
    EXPECT_EQ(dup(undated_short), 1);
    const auto third = copy("/lib/z/a.jpg", "h1");
    ASSERT_TRUE(DuplicateStore(db()).set_keep_pick(third));
    // A group has at most one mark, so choosing third takes it from undated_long.
    EXPECT_EQ(scalar("SELECT count(*) FROM photos WHERE keep_pick = 1"), 1) << "the mark moved";
    EXPECT_EQ(dup(third), 0);
    EXPECT_EQ(dup(undated_long), 1);

    // The chosen keeper goes missing: the next in keeper order takes over and the missing row loses its flag.
    ASSERT_TRUE(PhotoStore(db()).mark_removed(third));
    // Marking a row as removed is followed by a refresh here; that is what hands the group to
    // another keeper.
    ASSERT_TRUE(DuplicateStore(db()).refresh_dup_flags());
    EXPECT_EQ(dup(undated_short), 0);
    EXPECT_EQ(dup(undated_long), 1);
    ASSERT_TRUE(PhotoStore(db()).mark_removed(undated_short));
    ASSERT_TRUE(DuplicateStore(db()).refresh_dup_flags());
    // undated_long is now the last present row of h1 and loses its flag.
    EXPECT_EQ(scalar("SELECT count(*) FROM photos WHERE dup = 1"), 1) << "only newer in h2";
    // An id without a row answers false and is not an error.
    EXPECT_FALSE(DuplicateStore(db()).is_dup(999999).value());

    ASSERT_TRUE(DuplicateStore(db()).clear_dup_flags());
    EXPECT_EQ(scalar("SELECT count(*) FROM photos WHERE dup = 1"), 0);
    // The mark sits on third, which is missing by now and keeps it all the same.
    EXPECT_EQ(scalar("SELECT count(*) FROM photos WHERE keep_pick = 1"), 1) << "marks survive";
}

TEST_F(DupFlags, OneGroupIsRefreshedAloneAndPicksAndTagsMoveToItsKeeper) {
    const auto keeper = copy("/lib/a.jpg", "h");
    const auto extra = copy("/lib/sub/a.jpg", "h");
    const auto other_keeper = copy("/lib/b.jpg", "g");
    const auto other_extra = copy("/lib/sub/b.jpg", "g");
    ASSERT_TRUE(PickStore(db()).set_pick(extra, true));
    ASSERT_TRUE(UserTagStore(db()).tag_photos({extra}, "Beach"));
    // Differs from the tag of extra in case alone, so the move meets a tag the keeper already has.
    ASSERT_TRUE(UserTagStore(db()).tag_photos({keeper}, "beach"));
    ASSERT_TRUE(PickStore(db()).set_pick(other_extra, true));
    // Read before the refresh, since the row will then belong to the keeper and must still have
    // this time.
    const auto picked_at = scalar("SELECT picked_at FROM picks WHERE photo_id = " + std::to_string(extra));

    ASSERT_TRUE(DuplicateStore(db()).refresh_dup_group("h"));
    EXPECT_EQ(dup(extra), 1);
    EXPECT_EQ(dup(other_extra), 0) << "another group is not touched";
    EXPECT_EQ(scalar("SELECT picked_at FROM picks WHERE photo_id = " + std::to_string(keeper)), picked_at);
    EXPECT_EQ(scalar("SELECT count(*) FROM picks WHERE photo_id = " + std::to_string(extra)), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM user_tags WHERE photo_id = " + std::to_string(keeper)), 1)
        << "a tag the keeper has in any case is not doubled";
    EXPECT_EQ(scalar("SELECT count(*) FROM user_tags WHERE photo_id = " + std::to_string(extra)), 0);
    // Group g was not refreshed, so its pick is still with other_extra.
    EXPECT_EQ(scalar("SELECT count(*) FROM picks WHERE photo_id = " + std::to_string(other_keeper)), 0);
}

TEST_F(DupFlags, AGroupRefreshedAsItsMembersArriveKeepsTheBestKeeper) {
    // Holds the hash that names the group in each refresh below.
    const std::string refresh = "h";
    const auto deep = copy("/lib/sub/deep/a.jpg", "h");
    ASSERT_TRUE(DuplicateStore(db()).refresh_dup_group(refresh));
    EXPECT_EQ(dup(deep), 0) << "a lone row is no copy";
    ASSERT_TRUE(PickStore(db()).set_pick(deep, true));

    // A better member takes over: the old keeper is flagged and its pick moves.
    const auto shorter = copy("/lib/sub/b.jpg", "h");
    ASSERT_TRUE(DuplicateStore(db()).refresh_dup_group(refresh));
    EXPECT_EQ(dup(deep), 1);
    EXPECT_EQ(dup(shorter), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM picks WHERE photo_id = " + std::to_string(shorter)), 1);

    // Worse members are flagged, also two hashed before one refresh.
    const auto longer = copy("/lib/sub/deep/longer/c.jpg", "h");
    const auto longest = copy("/lib/sub/deep/longer/still/d.jpg", "h");
    ASSERT_TRUE(DuplicateStore(db()).refresh_dup_group(refresh));
    EXPECT_EQ(dup(shorter), 0);
    EXPECT_EQ(dup(longer), 1);
    EXPECT_EQ(dup(longest), 1);

    // The keeper gone, the best of the flagged rows takes over.
    ASSERT_TRUE(PhotoStore(db()).mark_removed(shorter));
    ASSERT_TRUE(DuplicateStore(db()).refresh_dup_group(refresh));
    // Of the three rows left, deep has the shortest path, so a row flagged earlier has to lose its
    // flag again.
    EXPECT_EQ(dup(deep), 0);
    EXPECT_EQ(dup(longer), 1);
    EXPECT_EQ(dup(longest), 1);
}

TEST_F(DupFlags, GroupsFreeingTheMostSpaceComeFirstWithTheirRowsInKeeperOrder) {
    const auto big_a = copy("/lib/sub/big.mov", "big", std::nullopt, 30'000'000);
    const auto big_b = copy("/lib/big.mov", "big", std::nullopt, 30'000'000);
    // Keeping one of three frees 2 x 10,000,000 bytes, less than the 30,000,000 from one of two
    // big files. Ordering by number of copies would put this group first.
    for (const char* p : {"/lib/s1.jpg", "/lib/s2.jpg", "/lib/s3.jpg"}) copy(p, "small", std::nullopt, 10'000'000);
    copy("/lib/lonely.jpg", "lonely");
    // big_a has the longer path, so the chosen keeper and the first row in keeper order are
    // different rows.
    ASSERT_TRUE(DuplicateStore(db()).set_keep_pick(big_a));
    // The small group was never refreshed, yet it is listed: groups follow from equal hashes, not
    // from the dup flags.
    auto groups = DuplicateStore(db()).duplicate_groups_all();
    ASSERT_TRUE(groups) << groups.error().log_form();
    ASSERT_EQ(groups->size(), 2u);
    EXPECT_EQ((*groups)[0].hash, "big");
    EXPECT_EQ((*groups)[0].keeper, big_a);
    ASSERT_EQ((*groups)[0].photos.size(), 2u);
    EXPECT_EQ((*groups)[0].photos[0].id, big_b) << "rows stay in keeper order; the keeper is named apart";
    EXPECT_EQ((*groups)[1].photos.size(), 3u);
    EXPECT_EQ(DuplicateStore(db()).duplicate_groups_with_synced().value(), *groups);
}

TEST_F(DupFlags, RemovableCopiesAlwaysLeaveOneCopyThatWasNotAskedFor) {
    const auto a = copy("/lib/a.jpg", "h");
    const auto b = copy("/lib/b.jpg", "h");
    const auto c = copy("/lib/c.jpg", "h");
    const auto unhashed = copy("/lib/d.jpg", "x");
    // copy has set a hash, so it is taken away again to get a row whose content is unknown.
    exec("UPDATE photos SET hash = NULL WHERE id = " + std::to_string(unhashed));
    const auto ids = [](const std::vector<core::Photo>& ps) {
        std::vector<std::int64_t> out;
        for (const auto& p : ps) out.push_back(p.id);
        return out;
    };
    // With all three asked for, no copy would be left outside the request, so nothing may go.
    EXPECT_EQ(ids(DuplicateStore(db()).removable_copies({a, b, c}).value()), std::vector<std::int64_t>{});
    // b remains, so both may go, and they come back in the order asked for.
    EXPECT_EQ(ids(DuplicateStore(db()).removable_copies({c, a}).value()), (std::vector<std::int64_t>{c, a}));
    // An unknown id and a row without a hash are dropped from the answer without failing the call.
    EXPECT_EQ(ids(DuplicateStore(db()).removable_copies({b, 424242, unhashed}).value()), std::vector<std::int64_t>{b});
    ASSERT_TRUE(PhotoStore(db()).mark_removed(a));
    ASSERT_TRUE(PhotoStore(db()).mark_removed(b));
    // a and b are missing, and a missing row does not count as the copy that remains. c is the
    // last one present and must stay.
    EXPECT_EQ(ids(DuplicateStore(db()).removable_copies({a, c}).value()), std::vector<std::int64_t>{});
}

TEST_F(DupFlags, StatusCountsWaitingWorkGroupsAndHiddenCopies) {
    const auto a = copy("/lib/a.mov", "h", std::nullopt, 5000, MediaKind::Video);
    const auto b = copy("/lib/b.mov", "h", std::nullopt, 5000, MediaKind::Video);
    exec("UPDATE photos SET quick_key = 'q' WHERE id IN (" + std::to_string(a) + "," + std::to_string(b) + ")");
    copy("/lib/c.jpg", "c");
    const auto waiting_photo = copy("/lib/d.jpg", "d");
    exec("UPDATE photos SET hash = NULL WHERE id = " + std::to_string(waiting_photo));
    const auto unreadable = copy("/lib/e.jpg", "e");
    // The marker in quick_key counts as finished work although there is no hash.
    exec("UPDATE photos SET hash = NULL, quick_key = '!unreadable' WHERE id = " + std::to_string(unreadable));
    const auto unkeyed_video = copy("/lib/f.mov", "f", std::nullopt, 1, MediaKind::Video);
    exec("UPDATE photos SET hash = NULL WHERE id = " + std::to_string(unkeyed_video));
    const auto source_item = copy("/lib/g.jpg", "g");
    exec("UPDATE photos SET hidden = 2 WHERE id = " + std::to_string(source_item));
    ASSERT_TRUE(DuplicateStore(db()).refresh_dup_flags());
    auto s = DuplicateStore(db()).dup_status();
    ASSERT_TRUE(s) << s.error().log_form();
    // Six items count; the one with hidden = 2 is left out. Four are done: a, b and c by their
    // hashes and the unreadable one by its marker. The photo without a hash and the video without
    // a quick key are waiting. a and b form the one group, where a single copy of 5000 bytes can
    // go.
    EXPECT_EQ(*s, (core::DupStatus{4, 6, 1, 1, 5000, 1, false, false}));
}

// Videos on disk for the finder.
class Finder : public DupFlags {
protected:
    // Writes the bytes to disk and adds a row for them with neither quick key nor hash, which are
    // left for the finder to fill in. folder_ is shared with copy, so whichever of the two runs
    // first decides the folder.
    std::int64_t video(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const auto path = dir_ / "lib" / name;
        write_file(path, bytes);
        if (!folder_) folder_ = folder((dir_ / "lib").string());
        core::PhotoMeta m;
        m.kind = MediaKind::Video;
        auto id = PhotoStore(db()).upsert_photo(folder_, path.string(), std::int64_t(bytes.size()), 1000, m);
        EXPECT_TRUE(id);
        return *id;
    }
    // An SQL NULL comes back as an empty optional, which lets a test tell a missing hash from a
    // present one.
    std::optional<std::string> text(const std::string& sql) {
        auto c = test_writer(db());
        return c->query_text(sql).value();
    }
    // The interrupt flag for runs that are to go through to the end.
    std::atomic<bool> never{false};
};

TEST_F(Finder, VideosGetQuickKeysFirstAndContentHashesOnlyWhenTheyCollide) {
    const auto a = noise(300000, 3);
    auto b = a;
    b[150000] ^= 1;
    const auto va = video("a.mov", a);
    const auto vb = video("b.mov", b);
    const auto same = video("sub/a.mov", a);
    const auto unique = video("u.mov", noise(1000, 4));
    const auto gone = video("gone.mov", noise(300000, 5));
    std::filesystem::remove(dir_ / "lib" / "gone.mov");

    // All five rows count, also the one whose file is gone: being marked is a result too.
    EXPECT_EQ(dupes::work_once(db(), never, MediaKind::Video), 5) << "quick keys alone in the first batch";
    EXPECT_EQ(scalar("SELECT count(*) FROM photos WHERE hash IS NOT NULL"), 0);
    EXPECT_EQ(text("SELECT quick_key FROM photos WHERE id = " + std::to_string(gone)), "!unreadable");
    // a.mov, b.mov and sub/a.mov share a quick key, as b differs just in the undigested middle.
    // u.mov collides with nothing and is never read in full.
    EXPECT_EQ(dupes::work_once(db(), never, MediaKind::Video), 3);
    EXPECT_EQ(text("SELECT hash FROM photos WHERE id = " + std::to_string(va)), dupes::full_hash_bytes(a));
    EXPECT_EQ(text("SELECT hash FROM photos WHERE id = " + std::to_string(vb)), dupes::full_hash_bytes(b));
    EXPECT_EQ(text("SELECT hash FROM photos WHERE id = " + std::to_string(unique)), std::nullopt);
    EXPECT_EQ(dupes::work_once(db(), never, MediaKind::Video), 0);
    ASSERT_TRUE(DuplicateStore(db()).refresh_dup_flags());
    // Same hash as a.mov but a longer path. b.mov shared the quick key and not the hash, so it
    // stays unflagged.
    EXPECT_EQ(dup(same), 1);
    EXPECT_EQ(dup(va), 0);
    EXPECT_EQ(dup(vb), 0);
    auto s = DuplicateStore(db()).dup_status().value();
    // u.mov counts as done without a content hash, because its quick key is unique.
    EXPECT_EQ(s.done, s.total);

    // A file that goes between its quick key and its hash is marked and not tried again.
    const auto c = noise(300000, 6);
    auto d = c;
    // Offset 100000 is outside both spans, so c.mov and d.mov get equal quick keys and both need a
    // hash.
    d[100000] ^= 1;
    const auto vc = video("c.mov", c);
    video("d.mov", d);
    EXPECT_EQ(dupes::work_once(db(), never, MediaKind::Video), 2);
    std::filesystem::remove(dir_ / "lib" / "c.mov");
    // The vanished file is counted as well; its quick key gives way to the marker.
    EXPECT_EQ(dupes::work_once(db(), never, MediaKind::Video), 2);
    // Without coalesce the NULL hash would make the whole string NULL.
    EXPECT_EQ(text("SELECT coalesce(hash, 'none') || ' ' || quick_key FROM photos WHERE id = " + std::to_string(vc)),
              "none !unreadable");

    std::atomic<bool> interrupted{true};
    video("e.mov", noise(10, 7));
    // A video is waiting, so 0 shows that the flag is looked at before any file is worked on.
    EXPECT_EQ(dupes::work_once(db(), interrupted, MediaKind::Video), 0);
}

// The statuses the finder sends, one after another.
struct Statuses {
    // Guards seen, which is appended to from the service's side and, on set_paused, from the
    // test's own thread.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<core::DupStatus> seen;
    // The returned function keeps a pointer to this object, so the object has to outlive the
    // service that calls it.
    dupes::StatusSink sink() {
        return [this](const core::DupStatus& s) {
            std::lock_guard lock(mu);
            seen.push_back(s);
            cv.notify_all();
        };
    }
    // Waits until `n` statuses came (false after 10 s).
    bool wait_for(std::size_t n) {
        std::unique_lock lock(mu);
        // The condition is checked before sleeping, so statuses that came earlier count too. n is
        // a total since the start, which is why callers pass an old size plus one.
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= n; });
    }
    // Returns a copy taken under the lock, so a test can read it while the service goes on adding.
    std::vector<core::DupStatus> copy() {
        std::lock_guard lock(mu);
        return seen;
    }
};

TEST_F(Finder, TheServiceKeysRefreshesAndSendsOneHeldStatusWhileAScanRuns) {
    const auto a = noise(200000, 8);
    video("a.mov", a);
    const auto b = video("sub/a.mov", a);
    // Atomic because the service asks for it through the callback while the test changes it.
    std::atomic<bool> scanning{false};
    Statuses statuses;
    auto service = dupes::DupeService::start(
        db(), [&] { return scanning.load(); }, statuses.sink());
    ASSERT_TRUE(service);
    // Waits up to 200 x 50 ms = 10 s for the end state and not for a number of statuses, as the
    // count of those sent on the way is not fixed.
    for (int i = 0; i < 200; ++i) {
        auto seen = statuses.copy();
        if (!seen.empty() && seen.back().hidden == 1 && seen.back().done == 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    auto seen = statuses.copy();
    ASSERT_FALSE(seen.empty());
    // Two videos of 200000 bytes with the same content: both done, one group, and one copy hidden.
    EXPECT_EQ(seen.back(), (core::DupStatus{2, 2, 1, 1, 200000, 1, false, false}));
    EXPECT_EQ(dup(b), 1);

    scanning = true;
    ASSERT_TRUE(statuses.wait_for(seen.size() + 1));
    // Leaves time for a repeated status to show up, which the count below would catch.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto held = statuses.copy();
    ASSERT_EQ(held.size(), seen.size() + 1) << "one status when the hold begins";
    EXPECT_TRUE(held.back().held);
    EXPECT_EQ(held.back().hidden, 1);
    scanning = false;
    ASSERT_TRUE(statuses.wait_for(held.size() + 1));
    EXPECT_FALSE(statuses.copy().back().held);

    const auto before = statuses.copy().size();
    (*service)->set_paused(true);
    // No wait is needed, as the status has arrived by the time set_paused returns.
    EXPECT_EQ(statuses.copy().size(), before + 1) << "sent at once, on this thread";
    EXPECT_TRUE(statuses.copy().back().paused);
    EXPECT_TRUE((*service)->is_paused());

    (*service)->set_enabled(false);
    // Read without waiting: the flags are cleared before set_enabled returns.
    EXPECT_EQ(dup(b), 0) << "off shows every copy";
    (*service)->set_paused(false);
    (*service)->set_enabled(true);
    // Switching on is followed by a refresh in the background, so the flag is polled for up to 100
    // x 50 ms = 5 s.
    for (int i = 0; i < 100 && dup(b) != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(dup(b), 1) << "on refreshes at once";
    // Ends the service while statuses and scanning, which its callbacks refer to, still exist.
    service->reset();  // joins
}

}  // namespace
}  // namespace vexlo::index
