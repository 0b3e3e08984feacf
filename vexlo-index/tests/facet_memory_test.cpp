// Remembered facet counts are those a fresh count gives, through every change
// of what the counts read.
#include <fmt/format.h>
#include <sqlite3.h>

#include <functional>
#include <mutex>
#include <string_view>

#include "facets/facet_columns.hpp"
#include "test_library.hpp"
#include "test_writer.hpp"
#include "vexlo/core/user_tags.hpp"
#include "vexlo/index/browse/browse_store.hpp"
#include "vexlo/index/facets/facet_store.hpp"
#include "vexlo/index/facets/facets.hpp"

namespace vexlo::index {
namespace {

class FacetMemoryTest : public testing::LibraryTest {
protected:
    // The counts of a handle that remembers nothing yet.
    core::FacetCounts fresh(const ViewFilter& view, const FacetRequest& req) {
        auto other = Db::open(dir_ / "vexlo.db");
        EXPECT_TRUE(other);
        BrowseStore(*other).set_show_hidden(BrowseStore(db()).show_hidden());
        auto counts = FacetStore(*other).facet_counts(view, req);
        EXPECT_TRUE(counts);
        return counts ? *counts : core::FacetCounts{};
    }

    // After each change, this handle's counts are those of a fresh one, also when asked again.
    void follow(const std::vector<std::pair<const char*, std::string>>& changes,
                const std::vector<std::pair<ViewFilter, FacetRequest>>& asks) {
        for (const auto& [what, sql] : changes) {
            exec(sql);
            for (const auto& [view, req] : asks) {
                auto kept = FacetStore(db()).facet_counts(view, req);
                ASSERT_TRUE(kept);
                EXPECT_EQ(*kept, fresh(view, req)) << what;
                EXPECT_EQ(*FacetStore(db()).facet_counts(view, req), *kept) << what << ", asked again";
            }
        }
    }
};

TEST_F(FacetMemoryTest, RememberedCountsFollowEveryChangeOfWhatTheyRead) {
    const auto a = folder("/a");
    const auto b = folder("/b");
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 12; ++i) {
        ids.push_back(photo(i % 2 ? a : b, fmt::format("p{}.jpg", i), 1'600'000'000 + i * 86'400,
                            i % 3 ? core::MediaKind::Photo : core::MediaKind::Video, 40.0 + i, i % 4 ? 5.0 : 0.0));
    }
    exec("INSERT INTO people(id, name, centroid) VALUES (1, 'Ann', x'')");
    exec(fmt::format("UPDATE photos SET camera = 'NIKON D750' WHERE id IN ({}, {})", ids[1], ids[2]));
    FacetRequest plain;
    plain.tag_groups = {{"dog", "cat"}};
    plain.trip_windows = {{1'600'000'000, 1'600'000'000 + 5 * 86'400}};
    plain.recent_since = 1'600'000'000 + 6 * 86'400;
    FacetRequest switched = plain;
    switched.tag = "dog";
    switched.share = "new";
    switched.utag = core::UserTagFilter::picked();
    const std::vector<std::pair<ViewFilter, FacetRequest>> asks = {
        {{}, plain}, {{}, switched}, {{.folder_id = a}, plain}};
    const auto id = [&](int i) { return std::to_string(ids[std::size_t(i)]); };
    const std::vector<std::pair<const char*, std::string>> changes = {
        {"as made", "SELECT 1"},
        {"a machine tag", "INSERT INTO photo_tags(photo_id, tag, score) VALUES (" + id(1) + ", 'dog', 0.5)"},
        {"a face of a person", "INSERT INTO faces(photo_id, x, y, w, h, score, embedding, person_id) VALUES (" + id(3) +
                                   ", 0, 0, 1, 1, 1, x'', 1)"},
        {"a pick", "INSERT INTO picks(photo_id, picked_at) VALUES (" + id(1) + ", 1)"},
        {"a user tag", "INSERT INTO user_tags(photo_id, tag) VALUES (" + id(5) + ", 'trip')"},
        {"a hidden item", "UPDATE photos SET hidden = 1 WHERE id = " + id(7)},
        {"a new camera", "UPDATE photos SET camera = 'Canon EOS R' WHERE id = " + id(4)},
        {"a sync folder", "INSERT INTO settings(key, value) VALUES ('master_folder', '/sync')"},
        {"a folder feeding it", "UPDATE folders SET feeds_master = 1 WHERE id = " + std::to_string(a)},
        {"a private item", "UPDATE photos SET share = 3 WHERE id = " + id(9)},
        {"a face given to nobody", "UPDATE faces SET person_id = NULL"},
        {"a tag taken off", "DELETE FROM photo_tags"},
        {"an item gone", "DELETE FROM photos WHERE id = " + id(11)},
    };
    follow(changes, asks);
}

// The counts' copy of the rows follows the changes it reads from the facet
// log, also where they make it read everything again or pack its rows anew.
TEST_F(FacetMemoryTest, TheCopyOfTheRowsFollowsEveryKindOfChange) {
    const auto a = folder("/a");
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 10; ++i)
        ids.push_back(
            photo(a, fmt::format("p{}.jpg", i), 1'600'000'000 + i * 86'400, core::MediaKind::Photo, 40.0, 5.0));
    const auto id = [&](int i) { return std::to_string(ids[std::size_t(i)]); };
    exec("INSERT INTO people(id, name, centroid) VALUES (1, 'Ann', x'')");
    exec("INSERT INTO photo_tags(photo_id, tag, score) VALUES (" + id(1) + ", 'dog', 0.5), (" + id(2) +
         ", 'cat', 0.5)");
    exec("INSERT INTO settings(key, value) VALUES ('master_folder', '/sync')");
    exec("UPDATE folders SET feeds_master = 1");
    FacetRequest plain;
    plain.tag_groups = {{"dog", "cat"}};
    FacetRequest switched = plain;
    switched.tag = "dog";
    switched.utag = core::UserTagFilter::tag("Trip");
    switched.share = "new";
    const std::vector<std::pair<ViewFilter, FacetRequest>> asks = {
        {{}, plain}, {{}, switched}, {{.folder_id = a}, plain}};
    const auto insert = [&](const std::string& id_sql, const std::string& name) {
        return "INSERT INTO photos(id, folder_id, path, size, mtime, taken_at, kind) VALUES (" + id_sql + ", " +
               std::to_string(a) + ", '/photos/" + name + "', 1, 1, 1600000000, 0)";
    };
    const std::vector<std::pair<const char*, std::string>> changes = {
        {"as made", "SELECT 1"},
        {"tags, faces and user tags of items the copy holds",
         "INSERT INTO photo_tags(photo_id, tag, score) VALUES (" + id(3) +
             ", 'dog', 0.5);"
             "INSERT INTO faces(photo_id, x, y, w, h, score, embedding, person_id) VALUES (" +
             id(1) +
             ", 0, 0, 1, 1, 1, x'', 1);"
             "INSERT INTO user_tags(photo_id, tag) VALUES (" +
             id(1) + ", 'trip'), (" + id(3) + ", 'TRIP')"},
        {"an item put in below every other, beside those changes",
         insert("-5", "first.jpg") + "; INSERT INTO photo_tags(photo_id, tag, score) VALUES (-5, 'dog', 0.5);"
                                     "INSERT INTO user_tags(photo_id, tag) VALUES (-5, 'Trip')"},
        {"an item deleted", "DELETE FROM photos WHERE id IN (-5, " + id(3) + ")"},
        {"the deleted item back with its id", insert(id(3), "back.jpg") +
                                                  "; INSERT INTO photo_tags(photo_id, tag, score) VALUES (" + id(3) +
                                                  ", 'cat', 0.5)"},
        {"a new item", insert("NULL", "moved.jpg")},
        {"the new item's id changed", "UPDATE photos SET id = 5000 WHERE path = '/photos/moved.jpg'"},
        {"more items than a reread",
         "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 2000) "
         "INSERT INTO photos(folder_id, path, size, mtime, taken_at, kind) SELECT " +
             std::to_string(a) + ", '/bulk/' || x, 1, 1, 1600000000 + x, x % 2 FROM n"},
        {"log entries the copy had not read dropped",
         "UPDATE photos SET hidden = 1 WHERE id = " + id(4) + "; UPDATE photos SET share = 3 WHERE id = " + id(5) +
             "; DELETE FROM facet_log WHERE seq < (SELECT MAX(seq) FROM facet_log)"},
    };
    follow(changes, asks);
    // Writing back the values a row has already changes nothing the counts read.
    const auto last = scalar("SELECT MAX(seq) FROM facet_log");
    exec("UPDATE photos SET missing = missing, hidden = hidden, taken_at = taken_at");
    EXPECT_EQ(scalar("SELECT MAX(seq) FROM facet_log"), last);
}

// A new handle's first count reads the copy kept in the file while it holds,
// and follows the log from there; a copy that does not hold is passed over
// for the rows themselves. Whether a handle read the copy shows in one change
// the log does not name: only the rows know it.
TEST_F(FacetMemoryTest, TheCopyKeptInTheFileStandsInForTheRowsOnlyWhileItHolds) {
    const auto a = folder("/a");
    const auto b = folder("/b");
    for (int i = 0; i < 8; ++i)
        photo(i % 2 ? a : b, fmt::format("p{}.jpg", i), 1'600'000'000 + i * 86'400, core::MediaKind::Photo, 40.0 + i,
              5.0);
    // Values beyond the usual: ids below zero and far above, a kind, hidden and
    // share codes nothing writes, times far out, half a position, an empty camera.
    exec(fmt::format(
        "INSERT INTO photos(id, folder_id, path, size, mtime, taken_at, camera, gps_lat, gps_lon, kind, hidden, share) "
        "VALUES (-7, {0}, '/x/1.jpg', 1, 1, -2000000000, 'NIKON D750', -33.5, 151.25, 5, 9, -4),"
        " (1000000000000, {1}, '/x/2.jpg', 1, 1, 4000000000000, '', NULL, 7.5, 1, -2, 2),"
        " (1000000000001, {0}, '/x/3.jpg', 1, 1, NULL, 'Canon EOS R', 1.0, 2.0, 0, 1, 3)",
        a, b));
    exec("INSERT INTO people(id, name, centroid) VALUES (1, 'Ann', x''), (-2, 'Bo', x'')");
    exec(
        "INSERT INTO photo_tags(photo_id, tag, score) SELECT id, CASE WHEN id % 2 THEN 'dog' ELSE 'cat' END, 0.5 "
        "FROM photos; INSERT INTO photo_tags(photo_id, tag, score) VALUES (-7, 'beach', 0.5)");
    exec(
        "INSERT INTO faces(photo_id, x, y, w, h, score, embedding, person_id) SELECT id, 0, 0, 1, 1, 1, x'', "
        "CASE WHEN id % 3 THEN 1 ELSE -2 END FROM photos");
    exec(
        "INSERT INTO user_tags(photo_id, tag) VALUES (-7, 'Trip'), (1000000000000, 'trip'); "
        "INSERT INTO picks(photo_id, picked_at) VALUES (1000000000001, 1)");
    exec("UPDATE photos SET camera = 'Nikon D850' WHERE id IN (SELECT id FROM photos WHERE id > 0 LIMIT 3)");
    exec("INSERT INTO settings(key, value) VALUES ('master_folder', '/sync'); UPDATE folders SET feeds_master = 1");
    FacetRequest plain;
    plain.tag_groups = {{"dog", "beach"}};
    plain.trip_windows = {{1'600'000'000, 1'600'000'000 + 4 * 86'400}};
    plain.recent_since = 1'600'000'000;
    FacetRequest switched = plain;
    switched.tag = "dog";
    switched.camera = "vendor:Nikon";
    switched.missing = "location";
    FacetRequest shared = plain;
    shared.person = -2;
    shared.utag = core::UserTagFilter::tag("TRIP");
    shared.share = "new";
    const std::vector<std::pair<ViewFilter, FacetRequest>> asks = {
        {{}, plain}, {{}, switched}, {{}, shared}, {{.folder_id = a}, plain}, {{.folder_id = b}, switched}};
    const auto counts = [&] {
        std::vector<core::FacetCounts> out;
        for (const auto& [view, req] : asks) out.push_back(fresh(view, req));
        return out;
    };

    // An open applies the date rules to the rows written since the last one: done here, before anything is kept.
    const auto settle = [&] { ASSERT_TRUE(Db::open(dir_ / "vexlo.db")); };
    settle();

    // Kept in parts of a few bytes, so that parts can go missing.
    FacetColumns keeper({.rows_per_part = 2});
    const auto open = [file = (dir_ / "vexlo.db").string()] {
        return sql::Connection::open(file, sql::OpenMode::ReadOnly);
    };
    auto conn = open();
    ASSERT_TRUE(conn);
    const FacetColumns::Lender writer = [&](const auto& work) {
        auto c = test_writer(db());
        return work(*c);
    };
    ASSERT_TRUE(keeper.refresh(*conn, open));
    const auto first = keeper.to_keep(1);
    ASSERT_TRUE(first);
    ASSERT_GT(first->parts.size(), 4u);
    ASSERT_TRUE(FacetColumns::write(*first, writer));
    // One item hidden: the next copy differs from the first in one byte.
    exec("UPDATE photos SET hidden = 1 WHERE id = 2");
    ASSERT_TRUE(keeper.refresh(*conn, open));
    const auto keep = keeper.to_keep(1);
    ASSERT_TRUE(keep);
    ASSERT_EQ(keep->parts.size(), first->parts.size());
    for (std::size_t k = 1; k < keep->parts.size(); ++k) ASSERT_EQ(keep->parts[k].size(), first->parts[k].size());
    ASSERT_TRUE(FacetColumns::write(*keep, writer));
    // Changes the log names, for the handles to follow from the kept copy.
    exec(
        "UPDATE photos SET hidden = 1 WHERE id = -7; DELETE FROM photo_tags WHERE tag = 'cat';"
        "INSERT INTO photos(id, folder_id, path, size, mtime, taken_at, kind) VALUES (-9, " +
        std::to_string(b) +
        ", '/x/4.jpg', 1, 1, 5, 1); UPDATE photos SET id = 2000000000000 WHERE id = -9;"
        "DELETE FROM photos WHERE id = 1000000000001");
    settle();
    // The kept copy and the log as they stand, each case spoiling one of them afresh.
    exec("CREATE TEMP TABLE kept AS SELECT * FROM facet_copy; CREATE TEMP TABLE log AS SELECT * FROM facet_log");
    const auto as_kept = [&](const std::function<void()>& spoil) {
        exec(
            "DELETE FROM facet_copy; INSERT INTO facet_copy SELECT * FROM temp.kept;"
            "DELETE FROM facet_log; INSERT INTO facet_log SELECT * FROM temp.log");
        spoil();
    };
    const auto sql = [&](std::string text) { return [&, text] { exec(text); }; };
    // The change only the rows know, of items the log does not name since the copy was kept.
    const auto unlogged =
        sql("UPDATE photos SET kind = 1 WHERE id BETWEEN 1 AND 999 AND id % 2 = 1;"
            "DELETE FROM facet_log WHERE seq > (SELECT MAX(seq) FROM temp.log)");
    as_kept(sql("DELETE FROM facet_copy"));
    const auto followed = counts();
    unlogged();
    const auto from_rows = counts();
    ASSERT_NE(followed, from_rows);

    // The parts of the first copy under what the second's part 0 says.
    FacetColumns::Keep mixed = *first;
    mixed.parts[0] = keep->parts[0];
    const struct {
        const char* what;
        std::function<void()> spoil;
        bool holds;
    } cases[] = {
        {"as kept", [] {}, true},
        {"a part changed", sql("UPDATE facet_copy SET data = zeroblob(length(data)) WHERE part = 2"), false},
        {"the last part cut short",
         sql("UPDATE facet_copy SET data = substr(data, 1, length(data) - 1) WHERE part = (SELECT MAX(part) FROM "
             "facet_copy)"),
         false},
        {"two parts swapped",
         sql("UPDATE facet_copy SET part = -part WHERE part IN (1, 2); UPDATE facet_copy SET part = 3 + part WHERE "
             "part < 0"),
         false},
        {"a part gone", sql("DELETE FROM facet_copy WHERE part = 3"), false},
        {"a part too many", sql("INSERT INTO facet_copy(part, data) SELECT MAX(part) + 1, x'00' FROM facet_copy"),
         false},
        {"what the parts hold gone", sql("DELETE FROM facet_copy WHERE part = 0"), false},
        {"a name in part 0 changed",
         sql("UPDATE facet_copy SET data = CAST(replace(CAST(data AS TEXT), 'beach', 'beech') AS BLOB) WHERE part = 0"),
         false},
        {"the parts of an earlier copy", [&] { ASSERT_TRUE(FacetColumns::write(mixed, writer)); }, false},
        {"a write broken off",
         [&] {
             int loans = 0;
             EXPECT_FALSE(FacetColumns::write(*first, [&](const auto& work) -> core::Status {
                 if (++loans == 3) return core::fail(sql::db_err("broken off"));
                 return writer(work);
             }));
         },
         false},
        {"the log no longer reaching back to it",
         sql("INSERT INTO facet_log(seq) SELECT MAX(seq) + 2 FROM facet_log; "
             "DELETE FROM facet_log WHERE seq < (SELECT MAX(seq) FROM facet_log)"),
         false},
        {"the schema changed since", sql("CREATE INDEX spoiler ON photos(size)"), false},  // last: it stays
    };
    for (const auto& c : cases) {
        as_kept(c.spoil);
        unlogged();
        EXPECT_EQ(counts(), c.holds ? followed : from_rows) << c.what;
    }
}

// A first read of the rows goes in id ranges, each in a read of its own: rows
// written after one range was read and before another are followed from the
// log, whichever range each change lands in. Each reader here writes the next
// change just after its read has begun, so that its own range misses it.
TEST_F(FacetMemoryTest, ChangesWrittenWhileTheRangesAreReadAreFollowed) {
    const auto a = folder("/a");
    const auto b = folder("/b");
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 40; ++i)
        ids.push_back(photo(i % 2 ? a : b, fmt::format("p{}.jpg", i), 1'600'000'000 + i * 86'400,
                            core::MediaKind::Photo, 40.0, 5.0));
    const auto id = [&](int i) { return std::to_string(ids[std::size_t(i)]); };
    exec("INSERT INTO photo_tags(photo_id, tag, score) SELECT id, 'dog', 0.5 FROM photos WHERE id % 3 = 0");
    // Each change touches every range.
    const auto every_range = [&](int first) {
        return id(first) + ", " + id(first + 10) + ", " + id(first + 20) + ", " + id(first + 30);
    };
    const std::vector<std::string> changes = {
        "UPDATE photos SET hidden = 1 WHERE id IN (" + every_range(0) + ")",
        "DELETE FROM photos WHERE id IN (" + every_range(9) + ")",
        "INSERT INTO photos(id, folder_id, path, size, mtime, taken_at, kind) VALUES (-3, " + std::to_string(a) +
            ", '/photos/low.jpg', 1, 1, 1600000000, 1); INSERT INTO photo_tags(photo_id, tag, score) VALUES (-3, "
            "'dog', 0.5);"
            "UPDATE photos SET kind = 1 WHERE id IN (" +
            every_range(5) + ")",
        "DELETE FROM photo_tags WHERE photo_id IN (" + every_range(3) +
            "); INSERT INTO photos(folder_id, path, size, "
            "mtime, taken_at, kind) VALUES (" +
            std::to_string(b) + ", '/photos/high.jpg', 1, 1, NULL, 0)",
    };
    struct Writes {
        std::function<void(const std::string&)> write;
        const std::vector<std::string>* changes;
        std::mutex mutex;
        std::size_t next = 0;
    } writes{[this](const std::string& sql) { exec(sql); }, &changes};
    const auto file = (dir_ / "vexlo.db").string();
    const FacetColumns::Opener open = [&]() -> core::Result<sql::Connection> {
        auto c = sql::Connection::open(file, sql::OpenMode::ReadOnly);
        if (!c) return c;
        // The range's rows are read after its read transaction has seen the log.
        sqlite3_trace_v2(
            c->raw(), SQLITE_TRACE_STMT,
            [](unsigned, void* ctx, void* stmt, void*) -> int {
                const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
                if (!text || !std::string_view(text).starts_with("SELECT id, folder_id")) return 0;
                auto& w = *static_cast<Writes*>(ctx);
                std::lock_guard lock(w.mutex);
                if (w.next < w.changes->size()) w.write((*w.changes)[w.next++]);
                return 0;
            },
            &writes);
        return c;
    };
    FacetColumns columns({.ids_per_read = 4});
    auto conn = sql::Connection::open(file, sql::OpenMode::ReadOnly);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(columns.refresh(*conn, open));
    ASSERT_GE(writes.next, 2u) << "the ranges were read side by side";
    FacetRequest plain;
    plain.tag_groups = {{"dog"}};
    FacetRequest switched = plain;
    switched.tag = "dog";
    for (const auto& [view, req] :
         std::vector<std::pair<ViewFilter, FacetRequest>>{{{}, plain}, {{}, switched}, {{.folder_id = a}, plain}}) {
        const Filter f =
            FacetBase::make(view, {}, {req.tag, req.person, req.camera, req.utag, req.missing, req.share}, false)
                .filter;
        EXPECT_EQ(columns.count(f, req), fresh(view, req));
    }
}

}  // namespace
}  // namespace vexlo::index
