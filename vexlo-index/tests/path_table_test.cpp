/*
 * Feeds the path table and a std::map the same adds and requires the same contents and the same
 * answers from lookups, inserts and a full walk. A path added twice keeps its first value, and
 * stored values can be changed through the pointer a lookup returns. The set type is checked for
 * duplicates and for the empty state.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "vexlo/index/scan/path_table.hpp"

namespace vexlo::index {
namespace {

// Against a std::map fed the same adds: through many regrowths, with paths
// that share long prefixes, differ only at the end, or are empty.
TEST(PathTable, AgreesWithAStandardMapThroughGrowth) {
    PathTable<int> table;
    std::map<std::string, int> want;
    const auto add = [&](const std::string& path, int value) {
        const auto [stored, added] = table.emplace(path, value);
        const auto [it, want_added] = want.emplace(path, value);
        ASSERT_EQ(added, want_added) << path;
        ASSERT_EQ(*stored, it->second) << path;
    };
    add("", 7);
    for (int i = 0; i < 5000; ++i)
        add("/photos/2024/day-" + std::to_string(i % 97) + "/IMG_" + std::to_string(i) + ".jpg", i);
    // Every third path is added again with -1. Neither container may take the new value, so a -1
    // found later would mean an overwrite.
    for (int i = 0; i < 5000; i += 3)
        add("/photos/2024/day-" + std::to_string(i % 97) + "/IMG_" + std::to_string(i) + ".jpg", -1);
    add("/photos/2024/day-1/IMG_1.jpg/", 1);
    ASSERT_EQ(table.size(), want.size());
    for (const auto& [path, value] : want) {
        ASSERT_TRUE(table.contains(path)) << path;
        EXPECT_EQ(*table.find(path), value) << path;
    }
    // These are near misses: a stored path short of its last letter, a number past the last one
    // added, and short strings that were not added.
    for (const char* absent : {"/photos/2024/day-1/IMG_1.jp", "/photos/2024/day-1/IMG_5000.jpg", "/", "x"})
        EXPECT_EQ(table.find(absent), nullptr) << absent;

    std::size_t walked = 0;
    table.for_each([&](std::string_view path, int value) {
        EXPECT_EQ(want.at(std::string(path)), value);
        ++walked;
    });
    EXPECT_EQ(walked, want.size());
}

TEST(PathTable, ValuesChangeInPlaceAndSurviveGrowth) {
    PathTable<int> table;
    *table.emplace("/a.jpg").first = 41;
    ++*table.find("/a.jpg");
    // Pointers are looked up afresh after the thousand adds, as growth may move the values; what
    // must survive is the value, 41 + 1.
    for (int i = 0; i < 1000; ++i) table.emplace("/b" + std::to_string(i));
    EXPECT_EQ(*table.find("/a.jpg"), 42);
}

TEST(PathSet, InsertsEachPathOnce) {
    PathSet seen{"/x/1.jpg", "/x/2.jpg", "/x/1.jpg"};
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen.insert("/x/2.jpg"));
    EXPECT_TRUE(seen.insert("/x/3.jpg"));
    EXPECT_TRUE(seen.contains("/x/3.jpg"));
    EXPECT_FALSE(seen.contains("/x/4.jpg"));
    EXPECT_TRUE(PathSet{}.empty());
    EXPECT_FALSE(PathSet{}.contains(""));
}

}  // namespace
}  // namespace vexlo::index
