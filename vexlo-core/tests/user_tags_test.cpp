/*
 * These tests run tables of inputs through the tag helpers: cleaning up a tag typed by a user,
 * trimming white space, turning a filter into its text key and back, and writing two records as
 * JSON. An empty optional in a table means the input is refused. The loops stream the input into
 * each check, so a failure names its row.
 */
#include "vexlo/core/user_tags.hpp"

#include <gtest/gtest.h>

#include "vexlo/core/json_write.hpp"

using vexlo::core::normalize_tag;
using vexlo::core::UserTagFilter;

TEST(UserTags, NormalizeTag) {
    const std::string sixty(60, 'a');
    std::string accented;  // 60 code points, 120 bytes
    for (int i = 0; i < 60; ++i) accented += "\xc3\xa9";
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    // The limit of 60 counts code points, not bytes, and applies to the cleaned text. 30 + 4
    // spaces + 29 is 63 characters raw but 60 once the run collapses, so it passes; 30 + 1 + 30
    // stays 61 and is refused. One leading "#" goes, so "##x" keeps its second.
    const Case cases[] = {
        {"  #Summer  \t trip \n", "Summer trip"},
        {"##x", "#x"},
        {"#", std::nullopt},
        {"   \t ", std::nullopt},
        {"", std::nullopt},
        {"# beach", "beach"},
        {"a#b", "a#b"},
        {"Beach", "Beach"},
        {"\xe3\x80\x80wide\xc2\xa0space\xe2\x80\x83", "wide space"},  // Unicode white space
        {sixty, sixty},
        {sixty + "a", std::nullopt},
        {"#" + sixty, sixty},
        {"  " + sixty + "  ", sixty},
        {accented, accented},
        {accented + "\xc3\xa9", std::nullopt},
        {std::string(30, 'a') + "    " + std::string(29, 'b'), std::string(30, 'a') + " " + std::string(29, 'b')},
        {std::string(30, 'a') + " " + std::string(30, 'b'), std::nullopt},
        {"bad\xff", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_tag(c.in), c.out) << c.in;
}

TEST(UserTags, TrimWhiteSpace) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Blank input gives an empty string here, where normalize_tag gives no value.
    const Case cases[] = {
        {"  beach \t", "beach"},
        {"\xe3\x80\x80#Summer  trip\xc2\xa0", "#Summer  trip"},  // inner runs and "#" stay
        {" \n ", ""},
        {"", ""},
        {"\xff beach ", "\xff beach"},  // an invalid byte is no white space
    };
    for (const auto& c : cases) EXPECT_EQ(vexlo::core::trim_white_space(c.in), c.out) << c.in;
}

TEST(UserTags, FilterKeys) {
    struct Case {
        const char* key;
        std::optional<UserTagFilter> value;
    };
    // Keys match by exact case, and only the first "tag:" is cut off, so "tag:tag:" names the tag
    // "tag:". The name is kept verbatim, spaces included, but may not be empty.
    const Case cases[] = {
        {"picked", UserTagFilter::picked()},
        {"tag:Summer trip", UserTagFilter::tag("Summer trip")},
        {"tag: spaced ", UserTagFilter::tag(" spaced ")},
        {"tag:tag:", UserTagFilter::tag("tag:")},
        {"tag:", std::nullopt},
        {"Picked", std::nullopt},
        {"PICKED", std::nullopt},
        {"tagSummer", std::nullopt},
        {"", std::nullopt},
        {" picked", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = UserTagFilter::parse(c.key);
        EXPECT_EQ(parsed, c.value) << c.key;
        // Refused keys have no filter to dereference, so the round trip covers accepted ones only.
        if (parsed) {
            EXPECT_EQ(parsed->key(), c.key);
            EXPECT_EQ(UserTagFilter::parse(parsed->key()), parsed);
        }
    }
    EXPECT_EQ(*UserTagFilter::tag("x").tag_name(), "x");
    EXPECT_EQ(UserTagFilter::picked().tag_name(), nullptr);
}

TEST(UserTags, RecordsAsJson) {
    EXPECT_EQ(vexlo::core::json::write(vexlo::core::UserTagCount{"trip", 3}), R"({"name":"trip","count":3})");
    EXPECT_EQ(vexlo::core::json::write(vexlo::core::TagUse{"trip", 2}), R"({"name":"trip","on":2})");
}
