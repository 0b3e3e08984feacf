/*
 * Pins the tag vocabulary down category by category and checks that looking a label up gives back
 * where it stands. One test walks the categories in order, comparing name, size and lookup for
 * each label; the other tries near misses such as a capital or a stray blank. Order matters, since
 * a lookup answers with the category's position as well as its name.
 */
#include "vexlo/analysis/tag_vocabulary.hpp"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using vexlo::analysis::tags::category_of;
using vexlo::analysis::tags::CategoryOf;
using vexlo::analysis::tags::vocabulary;

TEST(TagVocabulary, FourteenCategoriesOfUniqueLabels) {
    const std::vector<std::string> names{
        "People", "Occasions", "Activities",     "Settings", "Places", "Sky and weather",       "Animals",
        "Plants", "Vehicles",  "Food and drink", "Art",      "Things", "Documents and screens", "Photo style"};
    const std::vector<std::size_t> sizes{9, 12, 19, 22, 34, 12, 28, 8, 17, 11, 9, 11, 5, 5};
    ASSERT_EQ(vocabulary().size(), names.size());
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(vocabulary()[i].name, names[i]);
        EXPECT_EQ(vocabulary()[i].labels.size(), sizes[i]) << names[i];
        for (auto label : vocabulary()[i].labels) {
            // One set serves all fourteen categories, so a label repeated in another category
            // fails here too; the sizes add up to 202.
            EXPECT_TRUE(seen.insert(label).second) << label;
            EXPECT_EQ(category_of(label), (CategoryOf{vocabulary()[i].name, i})) << label;
        }
    }
    EXPECT_EQ(seen.size(), 202u);
}

TEST(TagVocabulary, CategoryOfIsExact) {
    EXPECT_EQ(category_of("beach"), (CategoryOf{"Settings", 3}));
    EXPECT_EQ(category_of("blurry photo"), (CategoryOf{"Photo style", 13}));
    for (const char* other : {"Beach", "face", "", " beach", "beach "}) EXPECT_FALSE(category_of(other)) << other;
}

}  // namespace
