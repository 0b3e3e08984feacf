// Live pairs (the pair test, the pairing pass, the clip of a still) and
// bursts (the frame rules and the grouping).
#include "test_library.hpp"
#include "test_writer.hpp"
#include "vexlo/index/browse/pick_store.hpp"
#include "vexlo/index/duplicates/bursts.hpp"
#include "vexlo/index/duplicates/duplicate_store.hpp"
#include "vexlo/index/duplicates/live_pairs.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::index {
namespace {

using core::MediaKind;

// The difference may be any of the whole hours tried here, give or take one second, so a still
// stamped in local time can match a clip stamped in UTC. For example 3599 and 3601 pass as one
// hour, while 3602 is two seconds off and 1800 is half an hour.
TEST(LivePairs, TimesAWholeNumberOfHoursApartWithinASecondAndTheSameCamera) {
    const auto pairs = [](std::int64_t d, std::optional<std::string> a = "iPhone 12",
                          std::optional<std::string> b = "iPhone 12") {
        // Asked in both orders, so a pair has to hold whichever of the two comes first.
        return live::is_pair({T + d, a}, {T, b}) && live::is_pair({T, b}, {T + d, a});
    };
    for (const std::int64_t d : {0, 1, 3600, 3601, 3599, 50401, -50401, 7200 - 1}) EXPECT_TRUE(pairs(d)) << d;
    for (const std::int64_t d : {2, 3602, 1800, 50402, -50402}) EXPECT_FALSE(pairs(d)) << d;
    EXPECT_TRUE(pairs(0, "iPhone 12", "IPHONE 12"));
    EXPECT_FALSE(pairs(0, "iPhone 12", "iPhone 13"));
    // A camera that is missing or empty is no contradiction and does not stop a pair. A missing
    // time does, as the last case shows.
    EXPECT_TRUE(pairs(0, std::nullopt, "iPhone 13"));
    EXPECT_TRUE(pairs(0, "", "iPhone 13"));
    EXPECT_FALSE(live::is_pair({std::nullopt, {}}, {T, {}}));

    EXPECT_EQ(live::stem_of("/a/IMG_1234.HEIC"), "img_1234");
    // Only the last extension is cut off, and a name that is nothing but a leading dot and letters
    // is kept whole. Lower-casing reaches beyond ASCII: "ÉTÉ" becomes "été".
    EXPECT_EQ(live::stem_of("/a/clip.tar.mov"), "clip.tar");
    EXPECT_EQ(live::stem_of("/a/.mov"), ".mov");
    EXPECT_EQ(live::stem_of("/a/ÉTÉ.HEIC"), "été");
    // In SQL LIKE "_" and "%" are wildcards, so they and the backslash itself are escaped before a
    // stem is used as a pattern.
    EXPECT_EQ(live::like_name(R"(a_b%c\d)"), R"(a\_b\%c\\d)");
}

// Stores stills and clips as rows without files on disk. All of them name the same camera, so the
// pairing in these tests turns on stem, kind, extension, time and length.
class Live : public testing::LibraryTest {
protected:
    std::int64_t item(const std::string& path, std::optional<std::int64_t> taken, MediaKind kind,
                      std::optional<std::int64_t> duration = std::nullopt) {
        // The folder is registered by the first item and shared by the rest of the test.
        if (!folder_) folder_ = folder("/lib");
        core::PhotoMeta m;
        m.taken_at = taken;
        m.kind = kind;
        m.duration_ms = duration;
        m.camera = "iPhone 12";
        auto id = PhotoStore(db()).upsert_photo(folder_, path, 100, 1000, m);
        EXPECT_TRUE(id);
        return *id;
    }
    std::int64_t clip(const std::string& path, std::int64_t taken, std::optional<std::int64_t> ms = 3000) {
        return item(path, taken, MediaKind::Video, ms);
    }
    // Gives both flags in one text: "1/1" is marked as a live clip and hidden, "0/0" is neither.
    std::string state(std::int64_t id) {
        auto c = test_writer(db());
        return c->query_text("SELECT live || '/' || hidden FROM photos WHERE id = " + std::to_string(id))->value();
    }
    // A failed query and a still without a clip both return nothing, but the failure is also
    // recorded as a test failure.
    std::optional<std::int64_t> clip_of(std::int64_t still) {
        auto found = DuplicateStore(db()).live_clip_of(still);
        EXPECT_TRUE(found);
        return found && *found ? std::optional((*found)->id) : std::nullopt;
    }
    std::int64_t folder_ = 0;
};

TEST_F(Live, AShortMovClipOfAStillsStemIsMarkedAndHiddenAndFoundFromTheStill) {
    const auto still = item("/lib/IMG_1234.HEIC", T, MediaKind::Photo);
    // In another directory and an hour later, but still a clip of the first still.
    const auto near = clip("/lib/other/IMG_1234.MOV", T + 3600);
    const auto far_still = item("/lib/IMG_2000.HEIC", T, MediaKind::Photo);
    const auto far = clip("/lib/IMG_2000.MOV", T + 3602);
    // Right stem and time, but .mp4 is not .mov. The clips after it try the length limit, where
    // 4000 ms passes and 4001 ms or an unknown length does not, and a name that merely ends in the
    // stem.
    const auto mp4 = clip("/lib/IMG_1234.mp4", T);
    const auto four = clip("/lib/b/IMG_1234.mov", T, 4000);
    const auto long_one = clip("/lib/c/IMG_1234.mov", T, 4001);
    const auto no_length = clip("/lib/d/IMG_1234.mov", T, std::nullopt);
    const auto suffix = clip("/lib/x_img_1234.mov", T);
    // Picked before the pass, to show that hiding a clip also takes its pick away.
    ASSERT_TRUE(PickStore(db()).set_pick(near, true));

    EXPECT_EQ(DuplicateStore(db()).pair_live_clips().value(), 2);
    EXPECT_EQ(state(near), "1/1");
    EXPECT_EQ(state(four), "1/1");
    for (const auto id : {far, mp4, long_one, no_length, suffix}) EXPECT_EQ(state(id), "0/0") << id;
    EXPECT_EQ(scalar("SELECT count(*) FROM picks"), 0) << "a hidden clip is no pick";
    // The return value counts newly marked clips, so a second pass over the same rows gives 0.
    EXPECT_EQ(DuplicateStore(db()).pair_live_clips().value(), 0) << "nothing new";

    const auto found = clip_of(still);
    ASSERT_TRUE(found);
    // Two clips fit this still, and either one is a valid answer.
    EXPECT_TRUE(*found == near || *found == four);
    EXPECT_EQ(clip_of(far_still), std::nullopt);
    EXPECT_EQ(clip_of(near), std::nullopt) << "a video has no clip";
    EXPECT_EQ(clip_of(987654), std::nullopt);
}

TEST_F(Live, NamesMatchByTheirExactStemAndOnlyAsciiLettersFoldInTheNarrowing) {
    const auto under = item("/lib/a_b.heic", T, MediaKind::Photo);
    // As a LIKE pattern an unescaped "a_b" would match "axb", and the still would get a clip of
    // another name.
    clip("/lib/axb.mov", T);
    const auto accented = item("/lib/ÉTÉ.HEIC", T, MediaKind::Photo);
    const auto upper = clip("/lib/ÉTÉ.MOV", T);
    const auto lower = clip("/lib/x/été.mov", T);
    // The pairing pass compares fully lower-cased stems, so both spellings of the accented name
    // pair with the still.
    EXPECT_EQ(DuplicateStore(db()).pair_live_clips().value(), 2);
    EXPECT_EQ(state(upper), "1/1");
    EXPECT_EQ(state(lower), "1/1");
    EXPECT_EQ(clip_of(under), std::nullopt) << "'_' is no wildcard";
    // The search from the still first narrows by LIKE, which in SQLite folds ASCII letters only.
    // The pattern "été" therefore finds "été.mov" but not "ÉTÉ.MOV", although both are marked.
    EXPECT_EQ(clip_of(accented), lower);
}

TEST_F(Live, AClipWhoseHidingFailsIsNotLeftMarked) {
    item("/lib/IMG_1.HEIC", T, MediaKind::Photo);
    const auto c = clip("/lib/IMG_1.MOV", T);
    // Makes each update of the hidden column fail. A TEMP trigger belongs to the connection that
    // made it, so this has to run on the connection the pairing writes through.
    exec(
        "CREATE TEMP TRIGGER refuse_hiding BEFORE UPDATE OF hidden ON photos BEGIN SELECT RAISE(ABORT, 'no hiding'); "
        "END");
    EXPECT_FALSE(DuplicateStore(db()).pair_live_clips());
    // The mark has to be undone along with the failed hiding. A clip left marked but visible would
    // no longer count as new in the next pass.
    EXPECT_EQ(state(c), "0/0") << "marked and hidden together, or neither";
    exec("DROP TRIGGER refuse_hiding");
    EXPECT_EQ(DuplicateStore(db()).pair_live_clips().value(), 1) << "the next pass pairs it";
    EXPECT_EQ(state(c), "1/1");
}

TEST(Bursts, EditedCopiesAndMillisecondStamps) {
    // Stems are given in lower case, as stem_of returns them. The forms covered are a bracketed
    // note or number, a word after a dash, an underscore or a space, an "e" before the digits, and
    // "-e" with six characters after it.
    for (const char* s : {"beach (edited 2)", "beach (edit)", "img_0042-edited", "img_0042_edited", "img_0042-edit",
                          "img_0042-effects", "img_0042-collage", "img_0042-mix", "img_0042-animation", "img_0042 copy",
                          "img_0042-copy", "img_0042_copy", "img_e0042", "img_0042-e1a2b3c", "img_0042 (2)"})
        EXPECT_TRUE(bursts::is_edit_copy(s)) << s;
    // Near misses: no digits after the "e", a letter after the digits, brackets with a letter or
    // nothing in them, no name before the suffix, and five characters after "-e" where six are
    // needed.
    for (const char* s : {"img_e", "img_e12a", "beach (a)", "beach ()", "img_0042", "-e1a2b3c", "img_0042-e1a2b3"})
        EXPECT_FALSE(bursts::is_edit_copy(s)) << s;
    // The nine digits are hours, minutes, seconds and milliseconds, so 142301123 is 14:23:01.123
    // and gives 123.
    EXPECT_EQ(bursts::name_ms("/a/IMG_20230415_142301123.jpg"), 123);
    // The digits have to be followed by another character: this name ends with them and gives
    // nothing, while an "x" after them is enough.
    EXPECT_EQ(bursts::name_ms("/a/20230415_142301123"), std::nullopt);
    EXPECT_EQ(bursts::name_ms("/a/20230415_142301123x"), 123);
    EXPECT_EQ(bursts::name_ms("/a/IMG_0042.jpg"), std::nullopt);
}

// Builds a photo in memory, since the grouping rules work on plain values and need no database.
core::Photo shot(std::int64_t id, const std::string& path, std::optional<std::int64_t> t,
                 std::optional<std::string> camera = "Cam", std::int64_t folder = 1) {
    core::Photo p;
    p.id = id;
    p.folder_id = folder;
    p.path = path;
    p.meta.taken_at = t;
    p.meta.camera = std::move(camera);
    return p;
}

// Keeps the order of the runs and of the shots in them, so the comparisons below check order as
// well as membership.
std::vector<std::vector<std::int64_t>> ids_of(const std::vector<std::vector<core::Photo>>& bursts) {
    std::vector<std::vector<std::int64_t>> out;
    for (const auto& b : bursts) {
        out.emplace_back();
        for (const auto& p : b) out.back().push_back(p.id);
    }
    return out;
}

using Runs = std::vector<std::vector<std::int64_t>>;

TEST(Bursts, RunsAreQuickEnoughShotsOfOneCameraInOneDirectory) {
    constexpr std::int64_t t = 1'700'000'000;
    const auto group = [](std::vector<core::Photo> ps) { return ids_of(bursts::group_bursts(std::move(ps))); };
    // The rate is the number of gaps over the time they span: 2 gaps in 2 s give 1.0, which is too
    // slow. In the next case 2 gaps in 1 s give 2.0, and the three make a burst.
    EXPECT_EQ(group({shot(1, "/d/a.jpg", t), shot(2, "/d/b.jpg", t + 1), shot(3, "/d/c.jpg", t + 2)}), Runs{})
        << "1.0 shots a second";
    EXPECT_EQ(group({shot(1, "/d/a.jpg", t), shot(2, "/d/b.jpg", t + 1), shot(3, "/d/c.jpg", t + 1)}),
              (Runs{{1, 2, 3}}));
    // Shots 4 and 5 lie one second apart by their stored times, a step that joined in the case
    // above. The milliseconds in their names put them 601 ms apart, and these decide. Shot 5 is
    // then alone and forms no run.
    EXPECT_EQ(group({shot(1, "/d/IMG_20230415_142301000.jpg", t), shot(2, "/d/IMG_20230415_142301500.jpg", t),
                     shot(3, "/d/IMG_20230415_142302000.jpg", t + 1), shot(4, "/d/IMG_20230415_142302500.jpg", t + 1),
                     shot(5, "/d/IMG_20230415_142303101.jpg", t + 2)}),
              (Runs{{1, 2, 3, 4}}))
        << "named 500 ms apart whatever the rate; 600 ms joins, 601 does not";
    // The two-second gap ends the first run, and three shots at one moment are enough for a run on
    // each side.
    EXPECT_EQ(group({shot(1, "/d/a.jpg", t), shot(2, "/d/b.jpg", t), shot(3, "/d/c.jpg", t), shot(4, "/d/d.jpg", t + 2),
                     shot(5, "/d/e.jpg", t + 2), shot(6, "/d/f.jpg", t + 2)}),
              (Runs{{1, 2, 3}, {4, 5, 6}}));
    std::vector<core::Photo> long_run;
    // Two shots a second: the first 62 cover seconds 0 to 30. The cap of 31 puts the last three
    // into one second, so that the rest is large enough to be a run of its own.
    for (int i = 0; i < 65; ++i)
        long_run.push_back(shot(i + 1, "/d/" + std::to_string(100 + i) + ".jpg", t + std::min(i / 2, 31)));
    const auto long_groups = group(long_run);
    ASSERT_EQ(long_groups.size(), 2u) << "a run ends 30 s after its first shot";
    EXPECT_EQ(long_groups[0].size(), 62u);
    EXPECT_EQ(long_groups[1], (std::vector<std::int64_t>{63, 64, 65}));

    // The shot from the other directory drops out, and the two that are left are too few.
    EXPECT_EQ(group({shot(1, "/d/a.jpg", t), shot(2, "/e/b.jpg", t), shot(3, "/d/c.jpg", t)}), Runs{});
    // Unlike in live pairs, a missing camera does not match a named one here.
    EXPECT_EQ(group({shot(1, "/d/a.jpg", t), shot(2, "/d/b.jpg", t, std::nullopt), shot(3, "/d/c.jpg", t)}), Runs{});
    EXPECT_EQ(group({shot(1, "/D/a.jpg", t), shot(2, "/d/b.jpg", t), shot(3, "/d/c.jpg", t)}), (Runs{{1, 2, 3}}))
        << "directories differing in case are one";
    EXPECT_EQ(group({shot(1, "/d/a.jpg", t, "A"), shot(2, "/d/b.jpg", t, "B"), shot(3, "/d/c.jpg", t, "A"),
                     shot(4, "/d/d.jpg", t, "B"), shot(5, "/d/e.jpg", t, "A"), shot(6, "/d/f.jpg", t, "B")}),
              (Runs{{1, 3, 5}, {2, 4, 6}}))
        << "interleaved cameras each make their own";

    // Id 2 has the directory and stem of id 1 in another format, and ids 3, 4 and 5 are edited or
    // numbered copies. Id 6 stays because "(a)" is not a copy's mark, and id 7 because it lies in
    // another directory.
    const auto frames = bursts::frames_only({shot(1, "/d/IMG_0042.HEIC", t), shot(2, "/d/IMG_0042.JPG", t),
                                             shot(3, "/d/IMG_0042 copy.jpg", t), shot(4, "/d/IMG_E0042.JPG", t),
                                             shot(5, "/d/IMG_0042 (2).jpg", t), shot(6, "/d/IMG_0042 (a).jpg", t),
                                             shot(7, "/e/img_0042.jpg", t)});
    std::vector<std::int64_t> kept;
    for (const auto& p : frames) kept.push_back(p.id);
    EXPECT_EQ(kept, (std::vector<std::int64_t>{1, 6, 7}));
}

TEST_F(Live, BurstsAreReadFromDatedVisibleStillsNewestFirst) {
    // The present is passed in, so the upper limit on dates does not depend on the clock of the
    // machine.
    constexpr std::int64_t now = T + 1000;
    const auto f = folder("/burst");
    const auto add = [&](const std::string& name, std::optional<std::int64_t> t, MediaKind kind = MediaKind::Photo) {
        // No camera is set, and the shots still form runs: shots that all lack one count as the
        // same camera.
        core::PhotoMeta m;
        m.taken_at = t;
        m.kind = kind;
        return PhotoStore(db()).upsert_photo(f, "/burst/" + name, 100, 1000, m).value();
    };
    const auto a1 = add("a1.jpg", T), a2 = add("a2.jpg", T), a3 = add("a3.jpg", T);
    const auto b1 = add("b/1.jpg", T + 100), b2 = add("b/2.jpg", T + 100), b3 = add("b/3.jpg", T + 100);
    // This row and the next two share the second b run's directory and time, so they would join it
    // if hidden rows, flagged duplicates or videos were read.
    const auto hidden = add("b/4.jpg", T + 100);
    exec("UPDATE photos SET hidden = 1 WHERE id = " + std::to_string(hidden));
    const auto flagged = add("b/5.jpg", T + 100);
    exec("UPDATE photos SET dup = 1 WHERE id = " + std::to_string(flagged));
    add("b/6.mov", T + 100, MediaKind::Video);
    // One second before 1990 in UTC, and a day after now. Each time gets three shots, enough for a
    // run, so their absence shows that implausible dates are left out.
    for (const auto t : {std::int64_t{631151999}, now + 86400}) {
        add("c/" + std::to_string(t) + "a.jpg", t);
        add("c/" + std::to_string(t) + "b.jpg", t);
        add("c/" + std::to_string(t) + "c.jpg", t);
    }
    const auto found = DuplicateStore(db()).bursts(now);
    ASSERT_TRUE(found) << found.error().log_form();
    // The b run is 100 s later than the a run and comes first; within each run the shots stay in
    // the order they were added.
    EXPECT_EQ(ids_of(*found), (Runs{{b1, b2, b3}, {a1, a2, a3}}));
}

}  // namespace
}  // namespace vexlo::index
