// Pages deep in a view are read from remembered boundaries; counts and day
// groups are remembered with them. Every answer must equal the view's full
// ordered id list (pages, positions), also after rows change under a remembered boundary.
#include <algorithm>

#include "test_library.hpp"
#include "browse/view_facts.hpp"
#include "test_writer.hpp"
#include "vexlo/index/browse/browse_store.hpp"

namespace vexlo::index {
namespace {

class DeepPages : public testing::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        folder_ = folder();
        other_ = folder("/other");
        auto c = test_writer(db());
        ASSERT_TRUE(c->exec("BEGIN"));
        auto st = c->prepare(
            "INSERT INTO photos(folder_id, path, size, mtime, taken_at, kind) VALUES (?1, ?2, 1, 1, ?3, ?4)");
        ASSERT_TRUE(st);
        // Bursts of equal times, undated items among them, two folders, some videos.
        for (std::int64_t i = 0; i < 3 * kStride + 300; ++i) {
            const std::optional<std::int64_t> taken =
                i % 37 == 0 ? std::nullopt : std::optional<std::int64_t>{1'600'000'000 + (i * 7919) % 2000 * 3600};
            ASSERT_TRUE(st->bind_many(i % 5 == 0 ? other_ : folder_, "/p/" + std::to_string(i), taken,
                                      std::int64_t{i % 9 == 0 ? 1 : 0}));
            ASSERT_TRUE(st->run());
            st->reset();
        }
        ASSERT_TRUE(c->exec("COMMIT"));
    }

    // Pages at offsets around every boundary, the count and the day groups,
    // against the full id list of the view.
    void expect_pages(const ViewFilter& view, const std::string& when) {
        auto all = BrowseStore(db()).photo_ids_in(view);
        ASSERT_TRUE(all);
        const auto n = std::int64_t(all->size());
        EXPECT_EQ(BrowseStore(db()).count_photos_in(view).value_or(-1), n) << when;
        for (const std::int64_t offset :
             {std::int64_t{0}, kStride - 1, kStride, kStride + 5, 2 * kStride - 3, 3 * kStride, n - 150, n - 1, n}) {
            auto page = BrowseStore(db()).list_photos_in(view, offset, 200);
            ASSERT_TRUE(page) << when;
            std::vector<std::int64_t> got;
            for (const auto& p : *page) got.push_back(p.id);
            const auto from = std::clamp<std::int64_t>(offset, 0, n);
            const std::vector<std::int64_t> want(all->begin() + from, all->begin() + std::min(n, from + 200));
            EXPECT_EQ(got, want) << when << " at offset " << offset;
        }
        // Positions on both sides of every boundary, and a spread between.
        std::vector<std::int64_t> positions{n - 1};
        for (std::int64_t pos = 0; pos < n; pos += 97) positions.push_back(pos);
        for (std::int64_t b = kStride; b < n; b += kStride) positions.insert(positions.end(), {b - 1, b});
        for (const auto pos : positions) {
            if (pos < 0) continue;
            EXPECT_EQ(BrowseStore(db()).position_of(view, (*all)[std::size_t(pos)]).value(), pos)
                << when << " at " << pos;
        }
        // Day groups as a walk over the listed items makes them.
        auto days = BrowseStore(db()).day_groups(view);
        ASSERT_TRUE(days);
        std::int64_t index = 0;
        for (const auto& d : *days) {
            EXPECT_EQ(d.first_index, index) << when;
            index += d.count;
        }
        EXPECT_EQ(index, n) << when;
    }

    std::int64_t folder_ = 0, other_ = 0;
};

TEST_F(DeepPages, PagesCountsAndDaysFollowEveryChangeUnderARememberedBoundary) {
    std::vector<ViewFilter> views(4);
    views[1].order = core::SortOrder::Oldest;
    views[2].folder_id = folder_;
    views[3].kind = core::MediaKind::Photo;
    views[3].order = core::SortOrder::Oldest;
    for (const auto& v : views) expect_pages(v, "as made");

    // The item at the second boundary of the newest-first view, and one just before it.
    auto at = BrowseStore(db()).list_photos_in({}, 2 * kStride, 1);
    ASSERT_TRUE(at && at->size() == 1);
    const std::string boundary = std::to_string(at->front().id);
    auto before = BrowseStore(db()).list_photos_in({}, 2 * kStride - 10, 1);
    ASSERT_TRUE(before && before->size() == 1);
    const std::string earlier = std::to_string(before->front().id);

    const std::pair<const char*, std::string> changes[] = {
        {"the boundary item moved in time", "UPDATE photos SET taken_at = 1500000000 WHERE id = " + boundary},
        {"an item before it was hidden", "UPDATE photos SET hidden = 1 WHERE id = " + earlier},
        {"the boundary item went missing", "UPDATE photos SET missing = 1 WHERE id = " + boundary},
        {"a newer item came", "INSERT INTO photos(folder_id, path, size, mtime, taken_at) VALUES (" +
                                  std::to_string(folder_) + ", '/p/new', 1, 1, 1900000000)"},
        {"an item became undated", "UPDATE photos SET taken_at = NULL WHERE id = " + earlier},
        {"an item was flagged a copy", "UPDATE photos SET dup = 1 WHERE id = (SELECT MAX(id) FROM photos)"},
        {"an item moved folder", "UPDATE photos SET folder_id = " + std::to_string(other_) + " WHERE id = " + boundary},
        {"an item was deleted", "DELETE FROM photos WHERE id = " + earlier},
        {"a folder became an import source", "UPDATE folders SET kind = 'source' WHERE id = " + std::to_string(other_)},
    };
    for (const auto& [what, sql] : changes) {
        exec(sql);
        for (const auto& v : views) expect_pages(v, what);
    }
    BrowseStore(db()).set_show_hidden(true);
    for (const auto& v : views) expect_pages(v, "with hidden items shown");
}

}  // namespace
}  // namespace vexlo::index
