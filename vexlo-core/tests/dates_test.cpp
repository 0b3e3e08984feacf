/*
 * Tests the rules that decide whether a capture date can be believed and which date stands in for
 * it. Times are seconds since 1970 in UTC, held against year starts. The tests build on one
 * another: year_start first, then is_odd, which compares times with such starts, then effective,
 * which uses that verdict to choose between the taken and the file time. The last test pins the
 * JSON form the rules are written to and read from.
 */
#include "vexlo/core/dates.hpp"

#include <gtest/gtest.h>

#include "read_expect.hpp"
#include "vexlo/core/json.hpp"
#include "vexlo/core/json_write.hpp"

using vexlo::core::dates::DateRules;
using vexlo::core::dates::year_start;
namespace json = vexlo::core::json;

namespace {
constexpr std::int64_t kDay = 86400;
const std::int64_t y2000 = 946684800;  // 2000-01-01 00:00:00 UTC
const std::int64_t y1980 = 315532800;
}  // namespace

TEST(DateRules, YearStart) {
    EXPECT_EQ(year_start(1970), 0);
    EXPECT_EQ(year_start(2000), y2000);
    EXPECT_EQ(year_start(1980), y1980);
    // From 1904 to 1970 there are 66 years with 17 leap days, 24107 days in all, and 24107 * 86400
    // = 2082844800. Years before 1970 come out negative.
    EXPECT_EQ(year_start(1904), -2082844800);
    EXPECT_EQ(year_start(1969), -365 * kDay);
    EXPECT_EQ(year_start(2001), y2000 + 366 * kDay);             // 2000 is a leap year
    EXPECT_EQ(year_start(1901) - year_start(1900), 365 * kDay);  // 1900 is not
}

TEST(DateRules, IsOddWithDefaults) {
    const DateRules r;
    struct Case {
        std::int64_t t;
        bool odd;
    };
    // A time is odd on 1 January of a listed year, or anywhere before 1980. Only that one day
    // counts: the last second of 2000-01-01 is odd and the next one is not. 1980 itself needs its
    // place in the list, since the floor takes in only earlier times.
    const Case cases[] = {
        {y2000 + kDay - 1, true},                                                                 // 2000-01-01 23:59:59
        {y2000 + kDay, false},                                                                    // 2000-01-02 00:00:00
        {y2000 - 1, false},                                                                       // 1999-12-31 23:59:59
        {y1980 - 1, true},                                                                        // before 1980
        {y1980 + 12 * 3600, true},                                                                // 1 January 1980
        {y1980 + kDay, false},     {0, true}, {year_start(1904) + 5, true}, {1433116800, false},  // 2015-06-01
    };
    for (const auto& c : cases) EXPECT_EQ(r.is_odd(c.t), c.odd) << c.t;
}

TEST(DateRules, Effective) {
    const DateRules def;
    DateRules no_none;
    no_none.file_when_none = false;
    DateRules no_odd;
    no_odd.file_when_odd = false;
    // Without odd years and a floor no time is odd. The two file switches are not named here and
    // keep their default of true.
    DateRules lax{.odd_years = {}, .before_year = std::nullopt};
    const std::int64_t june2015 = 1433116800;
    const std::int64_t march2021 = 1614816000;
    struct Case {
        const DateRules* rules;
        std::optional<std::int64_t> taken;
        std::int64_t file;
        std::optional<std::int64_t> want;
    };
    // A taken time that is not odd wins. Otherwise the file time is used if the switch for that
    // cause (none or odd) allows it and the file time is not odd itself. Zero is a real time, not
    // a missing one: lax returns it, while the default rules reject it as 1 January 1970.
    const Case cases[] = {
        {&def, june2015, march2021, june2015},
        {&def, y2000, june2015, june2015},
        {&def, y2000, 5, std::nullopt},  // the file time is odd too
        {&def, std::nullopt, march2021, march2021},
        {&no_none, std::nullopt, march2021, std::nullopt},
        {&def, std::nullopt, 0, std::nullopt},
        {&no_odd, y2000, june2015, std::nullopt},
        {&no_odd, std::nullopt, june2015, june2015},
        {&lax, 0, june2015, 0},
        {&lax, std::nullopt, 0, 0},
        {&lax, -5000, june2015, -5000},
    };
    for (const auto& c : cases) {
        // The -1 only labels a missing taken time in the failure message.
        EXPECT_EQ(c.rules->effective(c.taken, c.file), c.want) << (c.taken ? *c.taken : -1) << " " << c.file;
    }
    EXPECT_FALSE(lax.is_odd(0));
}

TEST(DateRules, JsonForm) {
    EXPECT_EQ(vexlo::core::json::write(DateRules{}),
              R"({"odd_years":[1904,1970,1980,2000],"before_year":1980,"file_when_none":true,"file_when_odd":true})");
    EXPECT_EQ(vexlo::core::json::write(vexlo::core::dates::DateSummary{1, 2, 3, 4, 5}),
              R"({"total":1,"odd":2,"none_inside":3,"from_file":4,"undated":5})");

    DateRules no_floor;
    no_floor.before_year.reset();
    DateRules only_1970;
    only_1970.odd_years = {1970};
    DateRules short_array;
    short_array.odd_years = {};
    short_array.before_year.reset();
    struct Case {
        const char* text;
        std::optional<DateRules> rules;
        const char* error;
    };
    // Fields left out keep their defaults, so null for before_year, which removes the floor,
    // differs from not naming it. The array form is positional and may stop early, but a fifth
    // element is an error. Unknown names are skipped, repeated ones are not. 3000000000 is above
    // the 32-bit limit of 2147483647.
    const Case cases[] = {
        {"{}", DateRules{}, nullptr},
        {R"({"before_year":null})", no_floor, nullptr},
        {R"({"odd_years":[1970],"unknown":1})", only_1970, nullptr},
        {"[[], null]", short_array, nullptr},
        {"[]", DateRules{}, nullptr},
        {R"({"odd_years":[1970],"odd_years":[1980]})", std::nullopt, "duplicate field `odd_years`"},
        {"[[1970], 1980, true, true, 1]", std::nullopt, "invalid length 5, expected struct DateRules with 4 elements"},
        {R"({"file_when_odd":0})", std::nullopt, "invalid type: integer `0`, expected a boolean"},
        {R"({"odd_years":[1970.5]})", std::nullopt, "invalid type: floating point `1970.5`, expected i32"},
        {R"({"before_year":3000000000})", std::nullopt, "invalid value: integer `3000000000`, expected i32"},
        {R"("defaults")", std::nullopt, "invalid type: string \"defaults\", expected struct DateRules"},
    };
    for (const auto& c : cases) expect_read<DateRules>(c.text, c.rules, c.error);
    // What write produces must read back as an equal value.
    EXPECT_EQ(json::read_text<DateRules>(vexlo::core::json::write(only_1970)), only_1970);
}
