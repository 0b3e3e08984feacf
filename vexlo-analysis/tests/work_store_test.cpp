// Choosing analysis work and storing its results, on a real library file.
#include <algorithm>
#include <cmath>
#include <map>

#include "analysis_fixture.hpp"
#include "test_writer.hpp"
#include "vexlo/core/faces.hpp"
#include "vexlo/index/analysis/analysis_store.hpp"
#include "vexlo/index/people/people_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/storage/sqlite.hpp"
#include "vexlo/index/storage/vector_blob.hpp"
#include "vexlo/index/analysis/work_item.hpp"

namespace vexlo::analysis {
namespace {

// The helpers put rows into the library in a chosen state, partly by plain SQL, so a test can
// begin from columns that the store calls used here do not set.
class WorkStoreTest : public testing::AnalysisTest {
protected:
    // A photo row; `extra` is SQL assignments applied afterwards ("kind = 1, live = 1").
    std::int64_t row(const std::string& name, const std::string& extra = "") {
        core::PhotoMeta meta;
        // Rows start with size 100, mtime 1000 and no hash, and the twin test relies on these
        // numbers. The path is made from the name, so separate rows need different names.
        auto id = index::PhotoStore(db()).upsert_photo(folder(), (photos_dir() / name).string(), 100, 1000, meta);
        // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
        EXPECT_TRUE(id);
        if (!extra.empty()) exec("UPDATE photos SET " + extra + " WHERE id = " + std::to_string(*id));
        return *id;
    }
    // Written straight to the table; the face has no person and is not confirmed unless `extra`
    // says so.
    std::int64_t face(std::int64_t photo, const std::vector<float>& v, const std::string& extra = "") {
        auto ids = test_writer(db());
        auto st = ids->prepare(
            "INSERT INTO faces(photo_id, x, y, w, h, score, embedding) VALUES (?1, 0, 0, 0.1, 0.1, 0.9, ?2)");
        EXPECT_TRUE(st);
        EXPECT_TRUE(st->bind(1, photo));
        EXPECT_TRUE(st->bind(2, index::sql::Value{index::vector_blob(v)}));
        EXPECT_TRUE(st->run());
        // Read on the connection that made the insert and before it inserts anything else; SQLite
        // keeps this number per connection.
        const auto id = ids->last_insert_rowid();
        if (!extra.empty()) {
            EXPECT_TRUE(ids->exec("UPDATE faces SET " + extra + " WHERE id = " + std::to_string(id)));
        }
        return id;
    }
    // A confirmed person without a name.
    std::int64_t person() {
        exec("INSERT INTO people(name, centroid, confirmed) VALUES (NULL, x'', 1)");
        // The row just inserted has the highest id, since SQLite hands out one above the largest.
        return scalar("SELECT max(id) FROM people");
    }
};

// A unit vector whose dot product with e0 is `s`.
std::vector<float> at(float s) { return {s, std::sqrt(1 - s * s), 0}; }

TEST_F(WorkStoreTest, WorkIsChosenByWhatEachFileStillLacks) {
    struct Case {
        const char* name;
        const char* extra;
        bool hash, embed, faces, art;  // expected flags; all false: not chosen
    };
    // The quick_key values '!cloud' and '!unreadable' take away hashing alone, as a stored hash or
    // kind = 1 does; embedding and faces are still asked for. With live, missing, dup or hidden =
    // 2 the row drops out altogether, while hidden = 1 changes nothing.
    const std::vector<Case> cases{
        {"plain.jpg", "", true, true, true, false},
        {"hashed.jpg", "hash = 'h1', quick_key = '1:a'", false, true, true, false},
        {"cloud.jpg", "quick_key = '!cloud'", false, true, true, false},
        {"unreadable.jpg", "quick_key = '!unreadable'", false, true, true, false},
        {"video.mp4", "kind = 1", false, true, true, false},
        {"live.mov", "kind = 1, live = 1", false, false, false, false},
        {"missing.jpg", "missing = 1", false, false, false, false},
        {"copy.jpg", "dup = 1", false, false, false, false},
        {"source.jpg", "hidden = 2", false, false, false, false},
        {"user-hidden.jpg", "hidden = 1", true, true, true, false},
    };
    // Points into cases, which must therefore stay unchanged and alive while the map is in use.
    std::map<std::int64_t, const Case*> by_id;
    for (const auto& c : cases) by_id[row(c.name, c.extra)] = &c;
    // Done work of each kind on one file: a failed embedding and an empty face scan count as done.
    const auto done = row("done.jpg", "hash = 'h2'");
    // Stored under the same versions that the query names below. The row has its hash as well, so
    // nothing is left to ask for.
    ASSERT_TRUE(index::AnalysisStore(db()).put_embedding_failed(done, "img-1"));
    ASSERT_TRUE(index::AnalysisStore(db()).replace_faces(done, "face-1", {}));
    // Undecided faces ask for the artwork check, only while it is possible.
    const auto art = row("art.jpg", "hash = 'h3'");
    ASSERT_TRUE(index::AnalysisStore(db()).put_embedding(art, "img-1", at(1)));
    // The face carries no artwork decision yet, and the hash, the vector and the scan are in
    // place, so need_art is the one flag left.
    ASSERT_TRUE(
        index::AnalysisStore(db()).replace_faces(art, "face-1", {core::NewFace{0, 0, 1, 1, 1, at(1), std::nullopt}}));

    // The limit of 100 is well above the 12 rows, so a row that does not come back was left out by
    // choice.
    auto items = index::AnalysisStore(db()).photos_needing_work_with("img-1", "face-1", true, true, 100);
    ASSERT_TRUE(items) << items.error().log_form();
    std::vector<std::int64_t> ids;
    for (const auto& item : *items) {
        ids.push_back(item.photo.id);
        EXPECT_FALSE(item.need_index);
        // This row is not in by_id, so it is checked apart and skipped.
        if (item.photo.id == art) {
            EXPECT_TRUE(item.need_art && !item.need_hash && !item.need_embed && !item.need_faces);
            continue;
        }
        // The finished row is not in the map either, so returning it would stop the test here.
        ASSERT_TRUE(by_id.contains(item.photo.id)) << item.photo.path;
        const auto& c = *by_id[item.photo.id];
        EXPECT_EQ(item.need_hash, c.hash) << c.name;
        EXPECT_EQ(item.need_embed, c.embed) << c.name;
        EXPECT_EQ(item.need_faces, c.faces) << c.name;
        EXPECT_EQ(item.need_art, c.art) << c.name;
    }
    // The loop above sees only what came back; a wanted row that is absent, or one returned twice,
    // shows up here.
    for (const auto& [id, c] : by_id) {
        const bool wanted = c->hash || c->embed || c->faces || c->art;
        EXPECT_EQ(std::count(ids.begin(), ids.end(), id), wanted ? 1 : 0) << c->name;
    }
    EXPECT_EQ(std::count(ids.begin(), ids.end(), done), 0);
    // Sorted when read backwards means that the ids fall from first to last, and later rows have
    // larger ids.
    EXPECT_TRUE(std::is_sorted(ids.rbegin(), ids.rend())) << "newest rows first";

    // Without models only hashing is asked; the limit counts.
    auto hashing = index::AnalysisStore(db()).photos_needing_work_with(std::nullopt, std::nullopt, false, true, 2);
    ASSERT_TRUE(hashing);
    // These are plain.jpg and user-hidden.jpg, the rows whose hash flag is set in the table.
    ASSERT_EQ(hashing->size(), 2u);
    for (const auto& item : *hashing)
        EXPECT_TRUE(item.need_hash && !item.need_embed && !item.need_faces && !item.need_art);
}

// Takes three photos, one with a failed embedding and one hidden by the user, through tagging and
// counting. Each step builds on the state the earlier ones leave, so their order matters.
TEST_F(WorkStoreTest, EmbeddingsTagsAndCounts) {
    const auto a = row("a.jpg");
    const auto b = row("b.jpg");
    const auto c = row("c.jpg", "hidden = 1");
    ASSERT_TRUE(index::AnalysisStore(db()).put_embedding(a, "img-1", {1, 0, 0}));
    ASSERT_TRUE(index::AnalysisStore(db()).put_embedding_failed(b, "img-1"));
    ASSERT_TRUE(index::AnalysisStore(db()).put_embedding(c, "img-1", {0, 1, 0}));

    auto loaded = index::AnalysisStore(db()).load_embeddings("img-1");
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 2u) << "a failed embedding is never loaded";
    // The pair is the photos tried and the photos in all; the failed b and the hidden c count in
    // both.
    EXPECT_EQ(index::AnalysisStore(db()).embedding_counts("img-1").value(),
              (std::pair<std::int64_t, std::int64_t>{3, 3}));

    // Tags still to make: every stored vector until its tags are of the current version.
    EXPECT_EQ(index::AnalysisStore(db()).embeddings_needing_tags("img-1", "tags-5", 10)->size(), 2u);
    // Given with beach first, but tags_for returns the most probable first: dog at 0.9, then beach
    // at 0.5. Photo b needs no tags, as it has no vector to make them from.
    ASSERT_TRUE(index::AnalysisStore(db()).set_tags(a, "img-1", "tags-5", {{"beach", 0.5f}, {"dog", 0.9f}}));
    ASSERT_TRUE(index::AnalysisStore(db()).set_tags(c, "img-1", "tags-5", {{"dog", 0.4f}}));
    EXPECT_TRUE(index::AnalysisStore(db()).embeddings_needing_tags("img-1", "tags-5", 10)->empty());
    EXPECT_EQ(index::AnalysisStore(db()).tags_for(a).value(),
              (std::vector<std::pair<std::string, float>>{{"dog", 0.9f}, {"beach", 0.5f}}));
    // Photos the user hid are left out of the tag counts.
    EXPECT_EQ(index::AnalysisStore(db()).tag_counts().value(),
              (std::vector<std::pair<std::string, std::int64_t>>{{"beach", 1}, {"dog", 1}}));
    // Photo a carries both tags and counts once; the hidden c, tagged dog, is not counted.
    EXPECT_EQ(index::AnalysisStore(db()).photos_with_any_tag({"dog", "beach"}).value(), 1);
    // Asking for no tags finds no photos, not all of them.
    EXPECT_EQ(index::AnalysisStore(db()).photos_with_any_tag({}).value(), 0);

    // An empty list clears the tags and still records the version.
    ASSERT_TRUE(index::AnalysisStore(db()).set_tags(a, "img-1", "tags-6", {}));
    EXPECT_TRUE(index::AnalysisStore(db()).tags_for(a)->empty());
    EXPECT_EQ(text("SELECT tags_version FROM embeddings WHERE photo_id = " + std::to_string(a)), "tags-6");

    // A failing write leaves the earlier tags as they were.
    ASSERT_TRUE(index::AnalysisStore(db()).set_tags(c, "img-1", "tags-5", {{"cat", 0.7f}}));
    // One photo cannot have the same label twice, so this write fails. Tags and version have to be
    // kept or changed together: with the version alone at tags-7, the photo would pass as tagged
    // while still holding the old cat.
    EXPECT_FALSE(index::AnalysisStore(db()).set_tags(c, "img-1", "tags-7", {{"x", 0.1f}, {"x", 0.2f}}));
    EXPECT_EQ(index::AnalysisStore(db()).tags_for(c).value(),
              (std::vector<std::pair<std::string, float>>{{"cat", 0.7f}}));
    EXPECT_EQ(text("SELECT tags_version FROM embeddings WHERE photo_id = " + std::to_string(c)), "tags-5");

    // The counts are remembered between commits, never across one.
    EXPECT_EQ(index::AnalysisStore(db()).embedding_counts("img-1").value(),
              (std::pair<std::int64_t, std::int64_t>{3, 3}));
    const auto d = row("d.jpg");
    // The new row raises the total from 3 to 4, while the first number waits for the photo's
    // embedding.
    EXPECT_EQ(index::AnalysisStore(db()).embedding_counts("img-1").value(),
              (std::pair<std::int64_t, std::int64_t>{3, 4}));
    ASSERT_TRUE(index::AnalysisStore(db()).put_embedding(d, "img-1", {0, 0, 1}));
    EXPECT_EQ(index::AnalysisStore(db()).embedding_counts("img-1").value(),
              (std::pair<std::int64_t, std::int64_t>{4, 4}));
    // Nothing has been tried with img-2; the total does not depend on the version.
    EXPECT_EQ(index::AnalysisStore(db()).embedding_counts("img-2").value(),
              (std::pair<std::int64_t, std::int64_t>{0, 4}));
}

TEST_F(WorkStoreTest, ReplacingFacesRecomputesTheirPeopleAndRecordsTheScan) {
    const auto photo = row("a.jpg");
    const auto other = row("b.jpg");
    const auto named = person();
    exec("UPDATE people SET name = 'Ann' WHERE id = " + std::to_string(named));
    const auto unnamed = person();
    // The named person has a face in each photo, the unnamed one only in the photo whose faces are
    // about to be replaced.
    face(photo, at(1), "person_id = " + std::to_string(named));
    face(photo, at(1), "person_id = " + std::to_string(unnamed));
    face(other, at(0.9f), "person_id = " + std::to_string(named));
    // Read after the setup, so the checks below measure only what replace_faces changes.
    const auto rev = index::AnalysisStore(db()).face_rev().value();

    // An empty list removes both faces of the photo. The named person keeps the face in b.jpg, so
    // n is worked out again as 1; the other has neither a face nor a name left, and the row goes
    // too.
    auto ids = index::AnalysisStore(db()).replace_faces(photo, "face-1", {});
    ASSERT_TRUE(ids) << ids.error().log_form();
    EXPECT_TRUE(ids->empty());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM faces WHERE photo_id = " + std::to_string(photo)), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM people WHERE id = " + std::to_string(unnamed)), 0) << "unnamed and empty";
    EXPECT_EQ(scalar("SELECT n FROM people WHERE id = " + std::to_string(named)), 1);
    // One step for the whole replacement, although two people lost a face.
    EXPECT_EQ(index::AnalysisStore(db()).face_rev().value(), rev + 1);
    EXPECT_EQ(text("SELECT version FROM face_scans WHERE photo_id = " + std::to_string(photo)), "face-1");
    // One photo scanned out of two: a scan that found nothing still counts.
    EXPECT_EQ(index::AnalysisStore(db()).face_counts("face-1").value(), (std::pair<std::int64_t, std::int64_t>{1, 2}));

    // New faces come back in input order, with their video frame time.
    auto added =
        index::AnalysisStore(db()).replace_faces(photo, "face-1",
                                                 {core::NewFace{0.1f, 0.2f, 0.3f, 0.4f, 0.9f, at(1), std::nullopt},
                                                  core::NewFace{0.5f, 0.5f, 0.1f, 0.1f, 0.8f, at(0), 1500}});
    ASSERT_TRUE(added);
    ASSERT_EQ(added->size(), 2u);
    // The ids rise in input order, so the second one belongs to the face with the frame time 1500.
    EXPECT_LT((*added)[0], (*added)[1]);
    EXPECT_EQ(scalar("SELECT frame_ms FROM faces WHERE id = " + std::to_string((*added)[1])), 1500);
    // The photo had no faces left to remove, and the new ones belong to nobody.
    EXPECT_EQ(index::AnalysisStore(db()).face_rev().value(), rev + 1) << "no person lost a face this time";

    // Artwork decisions.
    auto undecided = index::AnalysisStore(db()).faces_needing_art(photo);
    ASSERT_TRUE(undecided);
    ASSERT_EQ(undecided->size(), 2u);
    // The box is x, y, width and height, so element 3 of the first face is its height, 0.4.
    EXPECT_FLOAT_EQ((*undecided)[0].second[3], 0.4f);
    // The first face is marked as artwork by hand; settle_art then has to turn the undecided one
    // into 0 and leave the 1 alone.
    ASSERT_TRUE(index::AnalysisStore(db()).set_face_art((*added)[0], true));
    ASSERT_TRUE(index::AnalysisStore(db()).settle_art(photo));
    EXPECT_EQ(scalar("SELECT art FROM faces WHERE id = " + std::to_string((*added)[0])), 1);
    EXPECT_EQ(scalar("SELECT art FROM faces WHERE id = " + std::to_string((*added)[1])), 0);
}

TEST_F(WorkStoreTest, NewFacesJoinAConfirmedPersonOnlyWhenTheMatchIsClear) {
    struct Case {
        const char* what;
        std::vector<float> people;  // one confirmed person per score: its anchor's similarity to the face
        bool assigned;
    };
    // The first two cases put the required similarity above 0.49 and at most at 0.52. The last two
    // have the same best score, 0.60, and differ in the lead over the second person: 0.03 is too
    // little, 0.20 is enough.
    const std::vector<Case> cases{
        {"one person at 0.52", {0.52f}, true},
        {"one person at 0.49", {0.49f}, false},
        {"two people 0.60 and 0.57", {0.60f, 0.57f}, false},
        {"two people 0.60 and 0.40", {0.60f, 0.40f}, true},
    };
    for (const auto& c : cases) {
        // People from an earlier case would compete for the new face. The photos stay, which is
        // why the file names below include the case's text.
        exec("DELETE FROM faces; DELETE FROM people;");
        const auto anchor_photo = row(std::string("anchors-") + c.what + ".jpg");
        std::vector<std::int64_t> people;
        for (const float s : c.people) {
            people.push_back(person());
            // With confirmed = 1 this face is the person's anchor. The new face is at(1), that is
            // {1, 0, 0}, so its dot product with the anchor is s itself.
            face(anchor_photo, at(s), "confirmed = 1, person_id = " + std::to_string(people.back()));
        }
        const auto photo = row(std::string("new-") + c.what + ".jpg");
        const auto f = face(photo, at(1));
        // Taken once the anchors and the new face are in place, so only attach_confident can move
        // it.
        const auto rev = index::AnalysisStore(db()).face_rev().value();
        auto n = index::PeopleStore(db()).attach_confident(std::vector<std::int64_t>{f});
        ASSERT_TRUE(n) << n.error().log_form();
        EXPECT_EQ(*n, c.assigned ? 1 : 0) << c.what;
        // coalesce turns a missing person into 0, which SQLite does not give out as an id here.
        const auto owner = scalar("SELECT coalesce(person_id, 0) FROM faces WHERE id = " + std::to_string(f));
        // The scores of a case are listed highest first, so the best match is the first person.
        EXPECT_EQ(owner, c.assigned ? people.front() : 0) << c.what;
        EXPECT_EQ(index::AnalysisStore(db()).face_rev().value(), rev + (c.assigned ? 1 : 0)) << c.what;
    }
    // An empty list is not an error; it attaches nothing.
    EXPECT_EQ(index::PeopleStore(db()).attach_confident(std::vector<std::int64_t>{}).value(), 0);
}

TEST_F(WorkStoreTest, UnhashedTwinsAreStillPhotosOfTheSameSizeAndTime) {
    // The rows after twin.jpg each fail in one respect: time, an existing hash, kind or size. An
    // mtime 1500 away is accepted and one 2001 away is not, so the times need to be near, not
    // equal. self.jpg fits its own size and time and has to be left out by its id.
    const auto self = row("self.jpg");
    const auto twin = row("twin.jpg", "mtime = 2500");
    row("late.jpg", "mtime = 3001");
    row("keyed.jpg", "hash = 'h'");
    row("clip.mp4", "kind = 1");
    row("other-size.jpg", "size = 101");
    auto twins = index::AnalysisStore(db()).unhashed_twins(self, 100, 1000);
    ASSERT_TRUE(twins);
    ASSERT_EQ(twins->size(), 1u);
    EXPECT_EQ(twins->front().first, twin);
}

}  // namespace
}  // namespace vexlo::analysis
