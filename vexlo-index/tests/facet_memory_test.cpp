// Remembered facet counts are those a fresh count gives, through every change
// of what the counts read.
#include <fmt/format.h>

#include "test_library.hpp"
#include "vexlo/core/user_tags.hpp"
#include "vexlo/index/facets.hpp"

namespace vexlo::index {
namespace {

class FacetMemoryTest : public testing::LibraryTest {
protected:
    // The counts of a handle that remembers nothing yet.
    core::FacetCounts fresh(const ViewFilter& view, const FacetRequest& req) {
        auto other = Db::open(dir_ / "vexlo.db");
        EXPECT_TRUE(other);
        other->set_show_hidden(db().show_hidden());
        auto counts = other->facet_counts(view, req);
        EXPECT_TRUE(counts);
        return counts ? *counts : core::FacetCounts{};
    }

    // After each change, this handle's counts are those of a fresh one, also when asked again.
    void follow(const std::vector<std::pair<const char*, std::string>>& changes,
                const std::vector<std::pair<ViewFilter, FacetRequest>>& asks) {
        for (const auto& [what, sql] : changes) {
            exec(sql);
            for (const auto& [view, req] : asks) {
                auto kept = db().facet_counts(view, req);
                ASSERT_TRUE(kept);
                EXPECT_EQ(*kept, fresh(view, req)) << what;
                EXPECT_EQ(*db().facet_counts(view, req), *kept) << what << ", asked again";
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
    const std::vector<std::pair<ViewFilter, FacetRequest>> asks = {{{}, plain}, {{}, switched}, {{.folder_id = a}, plain}};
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
        ids.push_back(photo(a, fmt::format("p{}.jpg", i), 1'600'000'000 + i * 86'400, core::MediaKind::Photo, 40.0, 5.0));
    const auto id = [&](int i) { return std::to_string(ids[std::size_t(i)]); };
    exec("INSERT INTO people(id, name, centroid) VALUES (1, 'Ann', x'')");
    exec("INSERT INTO photo_tags(photo_id, tag, score) VALUES (" + id(1) + ", 'dog', 0.5), (" + id(2) + ", 'cat', 0.5)");
    exec("INSERT INTO settings(key, value) VALUES ('master_folder', '/sync')");
    exec("UPDATE folders SET feeds_master = 1");
    FacetRequest plain;
    plain.tag_groups = {{"dog", "cat"}};
    FacetRequest switched = plain;
    switched.tag = "dog";
    switched.utag = core::UserTagFilter::tag("Trip");
    switched.share = "new";
    const std::vector<std::pair<ViewFilter, FacetRequest>> asks = {{{}, plain}, {{}, switched}, {{.folder_id = a}, plain}};
    const auto insert = [&](const std::string& id_sql, const std::string& name) {
        return "INSERT INTO photos(id, folder_id, path, size, mtime, taken_at, kind) VALUES (" + id_sql + ", " +
               std::to_string(a) + ", '/photos/" + name + "', 1, 1, 1600000000, 0)";
    };
    const std::vector<std::pair<const char*, std::string>> changes = {
        {"as made", "SELECT 1"},
        {"tags, faces and user tags of items the copy holds",
         "INSERT INTO photo_tags(photo_id, tag, score) VALUES (" + id(3) + ", 'dog', 0.5);"
         "INSERT INTO faces(photo_id, x, y, w, h, score, embedding, person_id) VALUES (" + id(1) + ", 0, 0, 1, 1, 1, x'', 1);"
         "INSERT INTO user_tags(photo_id, tag) VALUES (" + id(1) + ", 'trip'), (" + id(3) + ", 'TRIP')"},
        {"an item put in below every other, beside those changes", insert("-5", "first.jpg") +
         "; INSERT INTO photo_tags(photo_id, tag, score) VALUES (-5, 'dog', 0.5);"
         "INSERT INTO user_tags(photo_id, tag) VALUES (-5, 'Trip')"},
        {"an item deleted", "DELETE FROM photos WHERE id IN (-5, " + id(3) + ")"},
        {"the deleted item back with its id", insert(id(3), "back.jpg") +
         "; INSERT INTO photo_tags(photo_id, tag, score) VALUES (" + id(3) + ", 'cat', 0.5)"},
        {"a new item", insert("NULL", "moved.jpg")},
        {"the new item's id changed", "UPDATE photos SET id = 5000 WHERE path = '/photos/moved.jpg'"},
        {"more items than a reread", "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 2000) "
         "INSERT INTO photos(folder_id, path, size, mtime, taken_at, kind) SELECT " + std::to_string(a) +
         ", '/bulk/' || x, 1, 1, 1600000000 + x, x % 2 FROM n"},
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

}  // namespace
}  // namespace vexlo::index
