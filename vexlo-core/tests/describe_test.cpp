// A record declared once: its text, its reading rules and their sentences.
#include "vexlo/core/describe.hpp"

#include <gtest/gtest.h>

#include "read_expect.hpp"

namespace probe {

// The word list specialised further down follows these values: 0 is written as "calm" and 1 as
// "loud". A new value needs its word at the matching place there.
enum class Mood : std::uint8_t { Calm = 0, Loud = 1 };

struct Inner {
    std::int64_t a = 0;
    std::optional<std::string> b;
    bool operator==(const Inner&) const = default;
};
VEXLO_RECORD(Inner, "Inner", a, b)

struct Outer {
    std::int64_t id = 0;
    Inner inner;
    float score = 0;
    std::optional<float> maybe;
    std::vector<std::tuple<std::string, std::int64_t, bool>> rows;
    Mood mood = Mood::Calm;
    std::int64_t renamed = 0;
    // Lets a value that was read back be compared, member by member, with the one that was
    // written.
    bool operator==(const Outer&) const = default;
};
// Outer refuses keys it does not know, while Inner is declared without that option. The flat entry
// puts a and b straight among Outer's own keys, f32 writes a float by its short digits (0.1f as
// 0.1), and key swaps the member's name, so renamed is stored as folderId.
VEXLO_RECORD_WITH(Outer, "Outer", (vexlo::core::record::Options{.refuse_unknown = true}), id, (flat, inner),
                  (f32, score), (f32, maybe), rows, mood, (key, renamed, "folderId"))

}  // namespace probe

template <>
struct vexlo::core::EnumWords<probe::Mood> {
    static constexpr std::array<std::string_view, 2> words{"calm", "loud"};
};

namespace {

using vexlo::core::json::write;

TEST(Describe, WritesTheListedKeysInOrderAndReadsThemBack) {
    const probe::Outer full{7, {3, "x"}, 0.1f, 2.5f, {{"r", -1, true}}, probe::Mood::Loud, 9};
    const std::string text = write(full);
    EXPECT_EQ(text,
              R"({"id":7,"a":3,"b":"x","score":0.1,"maybe":2.5,"rows":[["r",-1,true]],"mood":"loud","folderId":9})");
    expect_read<probe::Outer>(text, full, nullptr);
    // Empty optionals are written as null instead of being left out, and a zero float keeps its
    // ".0".
    EXPECT_EQ(write(probe::Outer{}),
              R"({"id":0,"a":0,"b":null,"score":0.0,"maybe":null,"rows":[],"mood":"calm","folderId":0})");
    EXPECT_EQ(write(std::vector<probe::Inner>{{1, {}}}), R"([{"a":1,"b":null}])");
}

TEST(Describe, ReadingIsStrictAndSaysWhy) {
    // There are no braces and no b here: each case appends its own text, which has to start with a
    // comma, and b stays free for the case that gives it a wrong type.
    const char* const base = R"("id":1,"a":2,"score":1,"maybe":null,"rows":[],"mood":"calm","folderId":3)";
    const auto with = [&](const char* more) { return std::string("{") + base + more + "}"; };
    expect_read<probe::Outer>(with(""), std::nullopt, nullptr);  // an absent optional is none
    expect_read<probe::Outer>(with(R"(,"zoom":1)"), std::nullopt,
                              "unknown field `zoom`, expected one of `id`, `a`, `b`, `score`, `maybe`, `rows`, "
                              "`mood`, `folderId`");
    expect_read<probe::Outer>(with(R"(,"id":2)"), std::nullopt, "duplicate field `id`");
    expect_read<probe::Outer>(R"({"id":1})", std::nullopt, "missing field `a`");
    expect_read<probe::Outer>(with(R"(,"b":5)"), std::nullopt, "invalid type: integer `5`, expected a string");
    expect_read<probe::Outer>(R"([1])", std::nullopt, "invalid type: sequence, expected struct Outer");
    // Without refuse_unknown, a key of no field is skipped.
    expect_read<probe::Inner>(R"({"a":1,"c":2})", probe::Inner{1, {}}, nullptr);
}

}  // namespace
