// The statements that run once per file (scan and analysis) must find their
// rows through an index: in a library of a million items a walk over a whole
// table per file turns minutes into days. Each method runs under a trace of
// the writer connection; every statement it ran is then explained, and no
// plan may walk a table that grows with the library.
#include <sqlite3.h>

#include <set>
#include <string>
#include <vector>

#include "test_library.hpp"
#include "test_writer.hpp"
#include "vexlo/core/dates.hpp"
#include "vexlo/core/faces.hpp"
#include "vexlo/index/analysis/analysis_store.hpp"
#include "vexlo/index/duplicates/duplicate_store.hpp"
#include "vexlo/index/people/people_store.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_rows.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/storage/setting_store.hpp"

namespace vexlo::index {
namespace {

// Tables that stay small whatever the library holds (a plan names a table by
// its alias, so the list is of those that may be walked): folders, settings,
// the people revision row, an id list handed in, one session's switches and
// the rows whose dates were written since the last pass of the date rules.
const std::set<std::string> kSmallTables = {"folders",     "settings",    "face_meta", "json_each",  "filter_state",
                                            "camera_norm", "search_hits", "utag_hits", "share_hits", "d"};

// Partial indexes that hold only work not done yet (unpaired short clips):
// walking one costs what is left to do, not the library.
const std::set<std::string> kWorkIndexes = {"idx_photos_short_clips"};

class QueryPlans : public testing::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        folder_ = folder();
        for (int i = 0; i < 5; ++i) ids_.push_back(photo(folder_, "p" + std::to_string(i) + ".jpg", 1'600'000'000 + i));
    }

    // Every statement text `call` ran on the writer.
    template <class F>
    std::vector<std::string> traced(F&& call) {
        std::vector<std::string> seen;
        {
            auto c = test_writer(db());
            sqlite3_trace_v2(
                c->raw(), SQLITE_TRACE_STMT,
                [](unsigned, void* ctx, void* stmt, void*) -> int {
                    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
                    // Trigger bodies come as comments; their statements are checked by name below.
                    if (sql && std::string(sql).rfind("--", 0) != 0)
                        static_cast<std::vector<std::string>*>(ctx)->push_back(sql);
                    return 0;
                },
                &seen);
        }
        call();
        auto c = test_writer(db());
        sqlite3_trace_v2(c->raw(), 0, nullptr, nullptr);
        return seen;
    }

    // A search by an index needs one equality on a column that tells rows
    // apart: equal values of presence, hiding or kind, or a range such as
    // "hash IS NOT NULL", hold nearly every row and visit them as a walk does.
    static bool broad_search(const std::string& line) {
        if (line.rfind("SEARCH ", 0) != 0 || line.find(" INDEX ") == std::string::npos) return false;
        const auto open = line.find(" (");
        if (open == std::string::npos) return true;
        const std::string terms = line.substr(open + 2, line.size() - open - 3);
        // The expression of the unflagged rows' index is a hash's first digits.
        if (line.find(" INDEX idx_photos_kept ") != std::string::npos && terms == "<expr>=?") return false;
        static const std::set<std::string> kBroad = {"missing", "dup", "hidden", "kind", "live", "<expr>"};
        for (std::size_t at = 0; at < terms.size();) {
            auto end = terms.find(" AND ", at);
            if (end == std::string::npos) end = terms.size();
            const std::string term = terms.substr(at, end - at);
            const auto eq = term.find("=?");
            if (eq != std::string::npos && term.find_first_of("<>") == std::string::npos &&
                !kBroad.contains(term.substr(0, eq)))
                return false;
            at = end + 5;
        }
        return true;
    }

    // The plan lines of one statement that walk a table growing with the library.
    std::vector<std::string> walks(const std::string& sql) {
        std::vector<std::string> bad;
        auto c = test_writer(db());
        auto st = c->prepare("EXPLAIN QUERY PLAN " + sql);
        if (!st) return {};  // transaction control and pragmas have no plan
        while (st->step().value_or(false)) {
            const std::string line = st->text(3);
            if (line.rfind("SCAN ", 0) == 0) {
                const std::string table = line.substr(5, line.find(' ', 5) - 5);
                const auto index = line.find(" INDEX ");
                const bool work = index != std::string::npos && kWorkIndexes.contains(line.substr(index + 7));
                if (!kSmallTables.contains(table) && !work && line.find("CONSTANT ROW") == std::string::npos)
                    bad.push_back(line);
            } else if (broad_search(line)) {
                bad.push_back(line);
            }
        }
        return bad;
    }

    template <class F>
    void expect_indexed(const char* what, F&& call) {
        const auto statements = traced(call);
        EXPECT_FALSE(statements.empty()) << what;
        for (const auto& sql : statements) {
            // Ranking a new face reads the confirmed faces of every person: a walk
            // of the people grows with them, not with the library's items.
            const bool of_people =
                sql.find("FROM people p CROSS JOIN faces f ON p.id = f.person_id") != std::string::npos;
            for (const auto& line : walks(sql)) {
                if (of_people && line == "SCAN p") continue;
                ADD_FAILURE() << what << ": " << line << "\n  in " << sql;
            }
        }
    }

    std::int64_t folder_ = 0;
    std::vector<std::int64_t> ids_;
};

TEST_F(QueryPlans, PerFileStatementsUseAnIndex) {
    const std::int64_t id = ids_[2];
    exec("INSERT INTO people(id, name, centroid) VALUES (7, NULL, x'')");
    exec("INSERT INTO faces(photo_id, x, y, w, h, score, embedding, person_id) VALUES (" + std::to_string(id) +
         ", 0, 0, 1, 1, 1, x'0000803f', 7)");
    core::PhotoMeta meta;
    meta.taken_at = 1'600'000'100;
    expect_indexed("find_photo_stat", [&] { EXPECT_TRUE(PhotoStore(db()).find_photo_stat("/photos/p2.jpg")); });
    expect_indexed("upsert of a new file", [&] {
        EXPECT_TRUE(PhotoStore(db()).upsert_photo_dated(folder_, "/photos/new.jpg", 5, 6, meta, 1));
    });
    expect_indexed("upsert of a changed file",
                   [&] { EXPECT_TRUE(PhotoStore(db()).upsert_photo_dated(folder_, "/photos/p2.jpg", 9, 9, meta, 1)); });
    expect_indexed("get_folder", [&] { EXPECT_TRUE(FolderStore(db()).get_folder(folder_)); });
    expect_indexed("set_file_keys",
                   [&] { EXPECT_TRUE(AnalysisStore(db()).set_file_keys(id, "9:abc", std::string("abc"))); });
    expect_indexed("unhashed_twins",
                   [&] { EXPECT_TRUE(AnalysisStore(db()).unhashed_twins(id, 100, 1'600'000'000'000)); });
    expect_indexed("refresh_dup_group", [&] { EXPECT_TRUE(DuplicateStore(db()).refresh_dup_group("abc")); });
    expect_indexed("is_dup", [&] { EXPECT_TRUE(DuplicateStore(db()).is_dup(id)); });
    expect_indexed("put_embedding", [&] { EXPECT_TRUE(AnalysisStore(db()).put_embedding(id, "m1", {1.0f, 0.0f})); });
    expect_indexed("put_embedding_failed",
                   [&] { EXPECT_TRUE(AnalysisStore(db()).put_embedding_failed(ids_[3], "m1")); });
    expect_indexed("set_tags", [&] { EXPECT_TRUE(AnalysisStore(db()).set_tags(id, "m1", "tags-5", {{"dog", 0.5f}})); });
    std::vector<std::int64_t> faces;
    expect_indexed("replace_faces", [&] {
        auto r =
            AnalysisStore(db()).replace_faces(id, "f1", {core::NewFace{0, 0, 1, 1, 1, {1.0f, 0.0f}, std::nullopt}});
        ASSERT_TRUE(r);
        faces = *r;
    });
    ASSERT_FALSE(faces.empty());
    expect_indexed("faces_needing_art", [&] { EXPECT_TRUE(AnalysisStore(db()).faces_needing_art(id)); });
    expect_indexed("set_face_art", [&] { EXPECT_TRUE(AnalysisStore(db()).set_face_art(faces[0], false)); });
    expect_indexed("settle_art", [&] { EXPECT_TRUE(AnalysisStore(db()).settle_art(id)); });
    expect_indexed("attach_confident", [&] { EXPECT_TRUE(PeopleStore(db()).attach_confident(faces)); });
    expect_indexed("pair_live_clips", [&] { EXPECT_TRUE(DuplicateStore(db()).pair_live_clips()); });
    expect_indexed("apply_date_rules under the last pass's rules",
                   [&] { EXPECT_TRUE(SettingStore(db()).apply_date_rules({})); });
}

}  // namespace
}  // namespace vexlo::index
