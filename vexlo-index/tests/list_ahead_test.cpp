#include "scan/list_ahead.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan_fixtures.hpp"
#include "vexlo/index/scan/scanner.hpp"

namespace vexlo::index::scanner {
namespace {

using testing::TempTree;
namespace fs = std::filesystem;

bool is_jpeg(const walk::Entry& e) { return e.is_regular() && e.path.ends_with(".jpg"); }

// The items of a plain walk as text, with the size and time of the wanted files.
std::vector<std::string> plain(const fs::path& root) {
    std::vector<std::string> out;
    walk::Walk w(root, true);
    while (auto item = w.next()) {
        if (!*item) {
            out.push_back("!" + item->error().text());
            continue;
        }
        std::string line = (*item)->path + " " + std::to_string((*item)->mode);
        if (is_jpeg(**item)) {
            const auto st = stat_all({(*item)->path}, 1)[0];
            line += st ? " " + std::to_string(st->first) + "@" + std::to_string(st->second) : " ?";
        }
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> ahead(const fs::path& root) {
    std::vector<std::string> out;
    ListAhead listing(root, is_jpeg);
    while (auto listed = listing.next()) {
        if (!listed->item) {
            out.push_back("!" + listed->item.error().text());
            continue;
        }
        std::string line = listed->item->path + " " + std::to_string(listed->item->mode);
        if (is_jpeg(*listed->item)) {
            EXPECT_TRUE(listed->stat) << "a quick local file is read by the lister: " << listed->item->path;
            line += listed->stat
                        ? " " + std::to_string(listed->stat->first) + "@" + std::to_string(listed->stat->second)
                        : " ?";
        } else {
            EXPECT_FALSE(listed->stat) << listed->item->path;
        }
        out.push_back(line);
    }
    return out;
}

// The same items in the same order as the walk, sizes and times as a stat
// reads them, over more items than the lister holds ahead, with links, an
// unwanted kind and a folder that cannot be read.
TEST(ListAhead, GivesTheWalksItemsWithTheWantedSizes) {
    TempTree t;
    for (int d = 0; d < 3; ++d) {
        for (int i = 0; i < 2000; ++i)
            t.file("d" + std::to_string(d) + "/" + std::to_string(i) + (i % 7 == 0 ? ".mov" : ".jpg"),
                   std::string(i % 50, 'x'));
    }
    t.file("a.jpg", "abc");
    testing::set_mtime_ms(t.root() / "a.jpg", 1'600'000'000'123);
    fs::create_symlink(t.root() / "a.jpg", t.root() / "link.jpg");
    t.file("locked/inside.jpg");
    ::chmod((t.root() / "locked").c_str(), 0);
    const auto compare = [&] {
        const auto want = plain(t.root());
        const auto got = ahead(t.root());
        if (want != got)
            return std::string("differ: ") + std::to_string(want.size()) + " vs " + std::to_string(got.size());
        return std::string("same");
    };
    EXPECT_EQ(compare(), "same");
    if (const auto locked = testing::run_unprivileged(t.root(), compare)) {
        EXPECT_EQ(*locked, "same");
    }
}

TEST(ListAhead, StopsWhenDroppedBeforeTheEnd) {
    TempTree t;
    for (int i = 0; i < 6000; ++i) t.file("f/" + std::to_string(i) + ".jpg");
    ListAhead listing(t.root(), is_jpeg);
    ASSERT_TRUE(listing.next());
    // The destructor joins the lister, which is waiting for room ahead.
}

TEST(ListAhead, AMissingRootGivesOneError) {
    TempTree t;
    ListAhead listing(t.root() / "nope", is_jpeg);
    auto first = listing.next();
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->item);
    EXPECT_FALSE(listing.next());
}

}  // namespace
}  // namespace vexlo::index::scanner
