// The analysis work list answers from its indexes and to-do tables exactly
// what one walk over every item answers, through every change that can make
// an item lack work or stop lacking it.
#include <random>

#include "test_library.hpp"
#include "test_writer.hpp"
#include "vexlo/core/faces.hpp"
#include "vexlo/index/analysis/analysis_store.hpp"
#include "vexlo/index/analysis/work_item.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::index {
namespace {

// One question, put in the same form to the real work list and to the walk. Without a version for
// `embed` or `faces`, that kind of work is not asked for. The default limit is far above the
// number of items stored here.
struct Ask {
    std::optional<std::string> embed, faces;
    bool art = false, hashing = true;
    std::int64_t limit = 1000;
};

// The work list as one walk over every item computes it.
const char* kWalk =
    "SELECT id, need_hash, need_embed, need_faces, need_art FROM (SELECT p.*, "
    "(?5 AND p.kind = 0 AND p.hash IS NULL AND coalesce(substr(p.quick_key, 1, 1), '') != '!') AS need_hash, "
    "(?1 IS NOT NULL AND NOT EXISTS (SELECT 1 FROM embeddings e WHERE e.photo_id = p.id AND e.model_version = ?1)) "
    "AS need_embed, "
    "(?2 IS NOT NULL AND NOT EXISTS (SELECT 1 FROM face_scans s WHERE s.photo_id = p.id AND s.version = ?2)) "
    "AS need_faces, "
    "(?3 AND p.kind = 0 AND EXISTS (SELECT 1 FROM faces f WHERE f.photo_id = p.id AND f.art IS NULL)) AS need_art "
    "FROM photos p WHERE p.missing = 0 AND p.dup = 0 AND p.hidden < 2 AND (p.kind = 0 OR p.live = 0)) "
    "WHERE need_hash OR need_embed OR need_faces OR need_art ORDER BY id DESC LIMIT ?4";

using WorkRow = std::tuple<std::int64_t, bool, bool, bool, bool>;

// walked() and asked() both reduce an answer to the id and four need flags in the same order, so
// comparing the two lists also checks the order of the items and where the limit cuts.
class WorkQuery : public testing::LibraryTest {
protected:
    std::vector<WorkRow> walked(const Ask& a) {
        auto c = test_writer(db());
        auto st = c->prepare(kWalk);
        EXPECT_TRUE(st);
        // The limit is ?4 and hashing is ?5 in the statement, the reverse of the order in which
        // photos_needing_work_with() takes them.
        EXPECT_TRUE(st->bind_many(a.embed, a.faces, a.art, a.limit, a.hashing));
        std::vector<WorkRow> out;
        // A failed step ends the loop just as the last row does.
        while (st->step().value_or(false))
            out.emplace_back(st->int64(0), st->int64(1) != 0, st->int64(2) != 0, st->int64(3) != 0, st->int64(4) != 0);
        return out;
    }
    // An error is recorded as a test failure and gives an empty list, so the test can go on to the
    // next question.
    std::vector<WorkRow> asked(const Ask& a) {
        auto items = AnalysisStore(db()).photos_needing_work_with(a.embed, a.faces, a.art, a.hashing, a.limit);
        EXPECT_TRUE(items) << (items ? "" : items.error().log_form());
        std::vector<WorkRow> out;
        if (items)
            for (const auto& w : *items)
                out.emplace_back(w.photo.id, w.need_hash, w.need_embed, w.need_faces, w.need_art);
        return out;
    }
    void expect_same(const std::string& when) {
        // The questions switch each kind of work on and off, ask for a second embedding version,
        // and use limits of 2 and 3 that cut the list short. The last repeats the first, so it is
        // put once more after the others.
        const Ask asks[] = {
            {"m1", "f1", true, true, 1000},
            {"m1", "f1", true, true, 3},
            {"m1", std::nullopt, false, true, 1000},
            {std::nullopt, "f1", true, false, 1000},
            {std::nullopt, std::nullopt, false, true, 2},
            {"m2", "f1", false, false, 1000},
            {"m1", "f1", true, true, 1000},
        };
        for (const auto& a : asks) {
            EXPECT_EQ(asked(a), walked(a))
                << when << " (embed " << a.embed.value_or("-") << ", faces " << a.faces.value_or("-") << ", art "
                << a.art << ", limit " << a.limit << ")";
        }
    }
};

TEST_F(WorkQuery, AnswersAsAWalkOverEveryItemThroughEveryChange) {
    const auto f = folder();
    const auto source = folder("/source");
    exec("UPDATE folders SET kind = 'source' WHERE id = " + std::to_string(source));
    std::vector<std::int64_t> ids;
    // Items 3, 7 and 11 are videos and the other nine are photos, as the walk has separate rules
    // by kind.
    for (int i = 0; i < 12; ++i)
        ids.push_back(photo(f, "p" + std::to_string(i) + (i % 4 == 3 ? ".mov" : ".jpg"), 1'600'000'000 + i,
                            i % 4 == 3 ? core::MediaKind::Video : core::MediaKind::Photo));
    const auto id = [&](int i) { return std::to_string(ids[std::size_t(i)]); };
    expect_same("a new library");

    ASSERT_TRUE(AnalysisStore(db()).set_file_keys(ids[0], "1:a", std::string("a")));
    // A quick key starting with "!" takes the item off the hashing work although it has no hash.
    ASSERT_TRUE(AnalysisStore(db()).set_file_keys(ids[1], "!unreadable", std::nullopt));
    ASSERT_TRUE(AnalysisStore(db()).put_embedding(ids[2], "m1", {1.0f}));
    ASSERT_TRUE(AnalysisStore(db()).put_embedding_failed(ids[3], "m1"));
    // The walk looks for a row of the version asked for, so this item still lacks work under "m1"
    // but not under "m2".
    ASSERT_TRUE(AnalysisStore(db()).put_embedding(ids[4], "m2", {1.0f}));
    // A scan that found no faces still counts as done for "f1".
    ASSERT_TRUE(AnalysisStore(db()).replace_faces(ids[5], "f1", {}));
    ASSERT_TRUE(AnalysisStore(db()).replace_faces(ids[6], "f1", {core::NewFace{0, 0, 1, 1, 1, {1.0f}, std::nullopt}}));
    ASSERT_TRUE(AnalysisStore(db()).replace_faces(ids[7], "f0", {core::NewFace{0, 0, 1, 1, 1, {1.0f}, std::nullopt}}));
    expect_same("after results were stored");

    // Completes all twelve items for "m1" and "f1", and replaces the faces stored above with none.
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(AnalysisStore(db()).set_file_keys(ids[std::size_t(i)], "k", std::string("h") + id(i)));
        ASSERT_TRUE(AnalysisStore(db()).put_embedding(ids[std::size_t(i)], "m1", {1.0f}));
        ASSERT_TRUE(AnalysisStore(db()).replace_faces(ids[std::size_t(i)], "f1", {}));
    }
    // Checks the real list by itself, so that the comparison below is not the sole proof that it
    // is empty.
    EXPECT_TRUE(asked({"m1", "f1", true, true, 1000}).empty()) << "nothing left to do";
    expect_same("with nothing to do");

    // What makes an item lack work again, or leave the list.
    exec("DELETE FROM embeddings WHERE photo_id = " + id(8));
    exec("DELETE FROM face_scans WHERE photo_id = " + id(9));
    exec("UPDATE photos SET hidden = 1 WHERE id = " + id(10));
    // Item 8 has just lost its embedding, but a duplicate is left off the list.
    exec("UPDATE photos SET dup = 1 WHERE id = " + id(8));
    exec("UPDATE photos SET live = 1 WHERE id = " + id(3));
    // Item 3 loses its embedding while its live flag keeps it off the list, so the gap arises out
    // of sight.
    exec("DELETE FROM embeddings WHERE photo_id = " + id(3));
    exec("UPDATE photos SET missing = 1 WHERE id = " + id(9));
    expect_same("after rows were hidden, flagged or went missing");
    // Items 8 and 9 return still lacking an embedding and a face scan. Work that went missing
    // before or during their absence must not be forgotten.
    exec("UPDATE photos SET dup = 0, missing = 0 WHERE id IN (" + id(8) + ", " + id(9) + ")");
    exec("UPDATE photos SET live = 0 WHERE id = " + id(3));
    expect_same("after they came back");

    core::PhotoMeta meta;
    meta.taken_at = 1'700'000'000;
    // This is the path of item 0, stored again with other values, so it stands for a changed file,
    // not a new one.
    auto changed = PhotoStore(db()).upsert_photo_dated(f, "/photos/p0.jpg", 999, 999, meta, meta.taken_at);
    ASSERT_TRUE(changed) << changed.error().log_form();
    ASSERT_TRUE(PhotoStore(db()).upsert_photo_dated(f, "/photos/new.jpg", 5, 5, meta, meta.taken_at));
    // The walk has no condition on the folder's kind, so an item from a source folder has to be
    // listed like the rest.
    ASSERT_TRUE(PhotoStore(db()).upsert_photo_dated(source, "/source/s.jpg", 5, 5, meta, meta.taken_at))
        << "a source item";
    expect_same("after a changed, a new and a source file were stored");

    exec("UPDATE faces SET art = NULL WHERE photo_id = " + id(6));
    ASSERT_TRUE(AnalysisStore(db()).replace_faces(ids[11], "f1", {core::NewFace{0, 0, 1, 1, 1, {1.0f}, std::nullopt}}));
    expect_same("with undecided faces");
    // The item under /source belongs to the other folder, so the list need not be empty
    // afterwards.
    ASSERT_TRUE(FolderStore(db()).remove_folder(f));
    expect_same("after the folder was removed");
}

}  // namespace
}  // namespace vexlo::index
