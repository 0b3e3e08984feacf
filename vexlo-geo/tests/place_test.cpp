// The pure pieces of reverse geocoding: languages, keys and the answer readers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vexlo/geo/place.hpp"

namespace {

using namespace vexlo::geo;

// Checks the pure functions that turn a language header, a position and two kinds of JSON answer
// into the values a place lookup works with. Each test runs a table of inputs through one function
// and prints the failing input. Lang::parse gives the accept text sent to the geocoder and a
// single language code, which can differ: a tag may stay in accept while the code falls back to
// "en". Unreadable answers give nullopt.
TEST(Lang, KeepsUpToThreeTagsAndTheFirstOnesLanguage) {
    const struct {
        const char* text;
        const char* accept;
        const char* code;
    } cases[] = {
        {"de-CH,de;q=0.9,en;q=0.8,fr", "de-CH,de,en", "de"},
        {"zh-Hant-TW,ja", "ja", "ja"},  // 10 bytes: not a tag
        {"*", "en", "en"},
        {"", "en", "en"},
        {" FR-ca ; q=1 , x", "FR-ca", "fr"},
        {"i-kling", "i-kling", "en"},  // one letter before the dash
        {"abcd-X1", "abcd-X1", "en"},  // four letters
        {"e1,en", "e1,en", "en"},      // a digit in the first part
        {"1x,pt-BR", "pt-BR", "pt"},   // a tag begins with a letter
    };
    for (const auto& c : cases) {
        const Lang lang = Lang::parse(c.text);
        EXPECT_EQ(lang.accept, c.accept) << c.text;
        EXPECT_EQ(lang.code, c.code) << c.text;
    }
}

TEST(PlaceKey, FourDecimalsWithoutMinusZero) {
    const struct {
        double lat, lon;
        // The key has four decimals, so -33.86786 becomes -33.8679. A tiny negative such as
        // -0.00004 would print as -0.0000 and split one position over two keys, so the sign is
        // removed.
        const char* key;
    } cases[] = {
        {0.00001, 0, "0.0000,0.0000"},         {-0.00004, -0.00001, "0.0000,0.0000"},
        {52.5163, 13.3777, "52.5163,13.3777"}, {-33.86786, 151.20732, "-33.8679,151.2073"},
        {0.00005, 0.00015, "0.0001,0.0001"},                                         // nearest binary values, not ties
        {0.125, 0.375, "0.1250,0.3750"},       {0.03125, 0.09375, "0.0312,0.0938"},  // exact ties go to even
        {-90, 180, "-90.0000,180.0000"},
    };
    for (const auto& c : cases) EXPECT_EQ(place_key(c.lat, c.lon), c.key) << c.lat << "," << c.lon;
}

TEST(PlaceKey, ValidPositions) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(valid_position(90.0, 180.0));
    EXPECT_TRUE(valid_position(-90.0, -180.0));
    // Comparisons with NaN are false, so a check written as "below the minimum or above the
    // maximum" would let it through.
    for (auto [lat, lon] : {std::pair{90.0001, 0.0}, {0.0, -180.0001}, {inf, 0.0}, {0.0, std::nan("")}})
        EXPECT_FALSE(valid_position(lat, lon)) << lat << "," << lon;
}

TEST(ParseLandmark, NearestTitleWithinTheRadius) {
    const struct {
        const char* body;
        // A distance of 150 still counts and 150.5 does not, although the service asks for a
        // radius of 200. Blank titles and distances given as strings are passed over. One closing
        // parenthesis group is removed, unless nothing would be left: "A (b) (c)" becomes "A (b)",
        // and "(Paris)" stays.
        std::optional<std::string> landmark;
    } cases[] = {
        {R"j({"query":{"geosearch":[{"title":"Far","dist":150.5},{"title":"Edge","dist":150}]}})j", "Edge"},
        {R"j({"query":{"geosearch":[{"title":"B","dist":20},{"title":"A","dist":10},{"title":"C","dist":10}]}})j", "A"},
        {R"j({"query":{"geosearch":[{"title":"  ","dist":1},{"title":" Trimmed ","dist":"3"},{"title":"Ok","dist":9}]}})j",
         "Ok"},
        {R"j({"query":{"geosearch":[{"title":"Eiffel Tower (Paris)","dist":5}]}})j", "Eiffel Tower"},
        {R"j({"query":{"geosearch":[{"title":"(Paris)","dist":5}]}})j", "(Paris)"},
        {R"j({"query":{"geosearch":[{"title":"A (b) (c)","dist":5}]}})j", "A (b)"},
        {R"j({"query":{"geosearch":[]}})j", std::nullopt},
        {R"j({"query":{"geosearch":{}}})j", std::nullopt},
        {R"j({"error":"x"})j", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_landmark(c.body), c.landmark) << c.body;
}

TEST(ParseLocality, PlaceStateCountryNamedOnce) {
    const struct {
        const char* body;
        // A blank city gives way to the town, and a village is preferred to a suburb. A part equal
        // to the one before it is left out, so Berlin, Berlin, Germany becomes "Berlin, Germany".
        // An error field outweighs an address beside it.
        std::optional<std::string> locality;
    } cases[] = {
        {R"j({"address":{"city":"Berlin","state":"Berlin","country":"Germany"}})j", "Berlin, Germany"},
        {R"j({"address":{"city":"Singapore","country":"Singapore"}})j", "Singapore"},
        {R"j({"address":{"city":" ","town":"Sintra","state":"Lisboa","country":"Portugal"}})j",
         "Sintra, Lisboa, Portugal"},
        {R"j({"address":{"suburb":"Alfama","village":"Vila","country":" Portugal "}})j", "Vila, Portugal"},
        {R"j({"address":{"road":"A1"}})j", std::nullopt},
        {R"j({"error":"Unable to geocode","address":{"city":"X"}})j", std::nullopt},
        {R"j({"address":"Berlin"})j", std::nullopt},
        {"[]", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_locality(c.body), c.locality) << c.body;
}

}  // namespace
