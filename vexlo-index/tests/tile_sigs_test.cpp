/*
 * Checks which photos may serve as mosaic tiles and how their stored signatures are written, read
 * back and found out of date. The tests put photos in a library, ask tile_candidates for the
 * usable ones, pass those to tiles_without_sig, store signatures with set_tile_sigs and read them
 * with tile_sigs. A signature carries the mtime and size its photo had, so a later change to the
 * photo row makes it count as missing.
 */
#include "vexlo/index/creations/mosaic.hpp"
#include "vexlo/index/storage/photo_store.hpp"

#include "test_library.hpp"

namespace vexlo::index {
namespace {

using mosaic::TileCandidate;
using mosaic::TileSig;
using mosaic::TileSource;

class TileSigs : public testing::LibraryTest {
protected:
    std::vector<std::int64_t> ids_of(const std::vector<TileCandidate>& c) {
        std::vector<std::int64_t> out;
        for (const auto& t : c) out.push_back(t.id);
        return out;
    }
    std::vector<std::int64_t> sig_ids(const std::vector<TileSig>& s) {
        std::vector<std::int64_t> out;
        for (const auto& t : s) out.push_back(t.photo_id);
        return out;
    }
    // Takes mtime and size from the photo's present row, so the result counts as current until
    // that row changes. The id must belong to a stored photo, because the row is dereferenced
    // straight after the check.
    TileSig sig(std::int64_t id, std::uint8_t v) {
        auto p = PhotoStore(db()).get_photo(id);
        EXPECT_TRUE(p && *p);
        return {id, (*p)->mtime, (*p)->size, {v, v, v}, std::vector<std::uint8_t>(432, v)};
    }
};

TEST_F(TileSigs, CandidatesAreShownPresentPrivateFreeStills) {
    const auto f = folder();
    const auto plain = photo(f, "plain.jpg", 100);
    const auto video = photo(f, "clip.mp4", 100, core::MediaKind::Video);
    const auto hidden = photo(f, "hidden.jpg", 100);
    const auto priv = photo(f, "private.jpg", 100);
    const auto dup = photo(f, "dup.jpg", 100);
    const auto gone = photo(f, "gone.jpg", 100);
    const auto synced = photo(f, "synced.jpg", 100);
    exec("UPDATE photos SET hidden = 1 WHERE id = " + std::to_string(hidden));
    exec("UPDATE photos SET share = 3 WHERE id = " + std::to_string(priv));
    exec("UPDATE photos SET dup = 1 WHERE id = " + std::to_string(dup));
    exec("UPDATE photos SET missing = 1 WHERE id = " + std::to_string(gone));
    exec("UPDATE photos SET share = 4 WHERE id = " + std::to_string(synced));
    // A default source stands for the whole library. Five of the seven photos drop out: the video,
    // the hidden one, share 3, dup 1 and missing 1. Share 4 does not exclude a photo.
    auto all = mosaic::tile_candidates(db(), TileSource{});
    ASSERT_TRUE(all);
    EXPECT_EQ(ids_of(*all), (std::vector<std::int64_t>{plain, synced}));
    // An id list goes through the same filter: the video is dropped and the unknown id 999 is no
    // error. The result does not follow the list's order, as plain comes before synced.
    auto some = mosaic::tile_candidates(db(), TileSource{std::vector<std::int64_t>{synced, video, plain, 999}});
    ASSERT_TRUE(some);
    EXPECT_EQ(ids_of(*some), (std::vector<std::int64_t>{plain, synced}));
    // An empty list is not the same as no list: it selects nothing instead of the whole library.
    auto none = mosaic::tile_candidates(db(), TileSource{std::vector<std::int64_t>{}});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(TileSigs, StoredReadAndStale) {
    const auto f = folder();
    const auto a = photo(f, "a.jpg", 1), b = photo(f, "b.jpg", 2), c = photo(f, "c.jpg", 3), d = photo(f, "d.jpg", 4);
    auto cands = mosaic::tile_candidates(db(), TileSource{});
    ASSERT_TRUE(cands);
    auto missing = mosaic::tiles_without_sig(db(), *cands);
    ASSERT_TRUE(missing);
    EXPECT_EQ(ids_of(*missing), (std::vector<std::int64_t>{a, b, c, d}));

    // The photo d is left out on purpose, so that it still has no signature further down.
    ASSERT_TRUE(mosaic::set_tile_sigs(db(), {sig(a, 10), sig(b, 20), sig(c, 30)}));
    // A file changed since: same size, another time.
    exec("UPDATE photos SET mtime = mtime + 1 WHERE id = " + std::to_string(b));
    cands = mosaic::tile_candidates(db(), TileSource{});
    missing = mosaic::tiles_without_sig(db(), *cands);
    ASSERT_TRUE(missing);
    // The signature of b holds the old mtime, so b is due again although its size is the same; d
    // never had one.
    EXPECT_EQ(ids_of(*missing), (std::vector<std::int64_t>{b, d}));

    // Order of the ids, each once, absent ones skipped; a short avg reads as black.
    exec("UPDATE tile_sigs SET avg = x'0102' WHERE photo_id = " + std::to_string(c));
    // The second c adds nothing, and d has no stored row, which leaves c and a in the order asked
    // for.
    auto sigs = mosaic::tile_sigs(db(), {c, a, c, d});
    ASSERT_TRUE(sigs);
    EXPECT_EQ(sig_ids(*sigs), (std::vector<std::int64_t>{c, a}));
    EXPECT_EQ((*sigs)[0].avg, (std::array<std::uint8_t, 3>{0, 0, 0}));
    EXPECT_EQ((*sigs)[1].avg, (std::array<std::uint8_t, 3>{10, 10, 10}));
    EXPECT_EQ((*sigs)[1].tiny.size(), 432u);

    // A replaced row, and a photo that left the library meanwhile.
    TileSig ghost = sig(d, 5);
    ghost.photo_id = 424242;
    ASSERT_TRUE(mosaic::set_tile_sigs(db(), {sig(a, 99), ghost}));
    // Still a, b and c: the row of a was replaced in place, and the ghost was skipped without
    // failing the call.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM tile_sigs"), 3);
    // The value 99 is 0x63, so the three bytes read 636363 in hex.
    EXPECT_EQ(scalar("SELECT hex(avg) = '636363' FROM tile_sigs WHERE photo_id = " + std::to_string(a)), 1);
    ASSERT_TRUE(mosaic::set_tile_sigs(db(), {}));
}

}  // namespace
}  // namespace vexlo::index
