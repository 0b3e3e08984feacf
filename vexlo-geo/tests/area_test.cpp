// Reading search answers into choices, the point test and the merging of labels.
#include <gtest/gtest.h>

#include "vexlo/geo/area.hpp"

namespace {

using namespace vexlo::geo;

// Runs parse_search, Area::contains and merge_same_label on literal inputs and compares the
// results, with no network or database. keys() reduces parsed choices to their key strings, so one
// comparison shows which elements were kept and in what order. An area is a box of south, north,
// west and east plus polygons, each an outer ring followed by its holes.
std::vector<std::string> keys(const std::vector<PlaceChoice>& choices) {
    std::vector<std::string> out;
    for (const auto& c : choices) out.push_back(c.key);
    return out;
}

TEST(ParseSearch, KeepsQualifyingElementsMostImportantFirst) {
    const auto choices = parse_search(R"j([
      {"osm_type":"relation","osm_id":1,"boundingbox":["38.69","38.80","-9.23","-9.09"],
       "display_name":"Lisboa, Portugal","name":"Lisboa","addresstype":"city","importance":0.4},
      {"osm_type":"relation","osm_id":1,"boundingbox":[0,1,0,1],"name":"Copy","importance":0.9},
      {"osm_type":"way","osm_id":2,"boundingbox":[0,1,0,1],"display_name":" Lake Y , Somewhere",
       "type":"water_body","importance":0.7},
      {"osm_type":"node","osm_id":3,"boundingbox":[0,1,0],"name":"Three entries"},
      {"osm_type":"node","osm_id":4,"boundingbox":[0,1,0,"east"],"name":"Not a number"},
      {"osm_type":"node","osm_id":5,"boundingbox":[0,1,0,1],"display_name":", nothing before"},
      {"osm_type":"node","osm_id":6.5,"boundingbox":[0,1,0,1],"name":"Float id"},
      {"osm_type":"node","osm_id":18446744073709551615,"boundingbox":[0,1,0,1],"name":"Too big"},
      {"osm_id":7,"boundingbox":[0,1,0,1],"name":"No type"},
      {"osm_type":"relation","osm_id":8,"boundingbox":[0,1,0,1],"name":"Region",
       "addresstype":"administrative_area","importance":0.4}
    ])j");
    // Three of the ten elements remain. way/2 leads with 0.7; relation/1 and relation/8 tie at 0.4
    // and keep their input order. The second relation/1 neither replaces the first nor lends it
    // its 0.9.
    EXPECT_EQ(keys(choices), (std::vector<std::string>{"way/2", "relation/1", "relation/8"}));
    ASSERT_EQ(choices.size(), 3u);
    // Without a name, the text before the first comma of display_name is used, trimmed.
    EXPECT_EQ(choices[0].name, "Lake Y");
    EXPECT_EQ(choices[0].kind, "water body");
    EXPECT_EQ(choices[0].display, " Lake Y , Somewhere");
    EXPECT_EQ(choices[1].name, "Lisboa");
    EXPECT_EQ(choices[1].kind, "city");
    // The box arrives as strings, in the order south, north, west, east.
    EXPECT_EQ(choices[1].area, (Area{{}, 38.69, 38.80, -9.23, -9.09}));
    EXPECT_EQ(choices[2].kind, "administrative area");
    EXPECT_EQ(choices[2].display, "");

    // The last text is valid JSON, but its entries are not objects; they are skipped.
    for (const char* unreadable : {"", "{}", "not json", "[1, \"x\", null]"})
        EXPECT_TRUE(parse_search(unreadable).empty()) << unreadable;
}

TEST(ParseSearch, ReadsOutlines) {
    const auto choices = parse_search(R"j([
      {"osm_type":"a","osm_id":1,"boundingbox":[0,10,0,10],"name":"Square with a hole","geojson":{"type":"Polygon",
       "coordinates":[[[0,0],[10,0],[10,10],[0,10]],[[4,4],["6","4"],[6,6],[4,6]]]}},
      {"osm_type":"a","osm_id":2,"boundingbox":[0,10,0,10],"name":"Two islands","geojson":{"type":"MultiPolygon",
       "coordinates":[[[[0,0],[1,0],[1,1]]],[[[5,5],[6,5],[6,6,100]],[[5,5],[1]]],[["bad"]]]}},
      {"osm_type":"a","osm_id":3,"boundingbox":[0,10,0,10],"name":"A point",
       "geojson":{"type":"Point","coordinates":[5,5]}}
    ])j");
    ASSERT_EQ(choices.size(), 3u);
    const auto& holed = choices[0].area.polygons;
    ASSERT_EQ(holed.size(), 1u);
    ASSERT_EQ(holed[0].size(), 2u);
    // Coordinates may be strings. The pair keeps GeoJSON's order, longitude first, while
    // contains() takes latitude first.
    EXPECT_EQ(holed[0][1][1], (std::pair<double, double>{6, 4}));
    const auto& islands = choices[1].area.polygons;
    ASSERT_EQ(islands.size(), 2u);     // the polygon with only a bad ring is left out
    EXPECT_EQ(islands[1].size(), 1u);  // and so is the ring with a bad point
    EXPECT_TRUE(choices[2].area.polygons.empty());
}

TEST(Area, PointTest) {
    // West above east means the box crosses the 180 degree meridian, so 179 and -179 are inside
    // and 0 is not.
    const Area across{{}, -10, 10, 170, -170};
    // The box reaches one degree beyond the outline, so 10.5,10.5 passes the box and is refused by
    // the outline.
    const Area holed{{{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{4, 4}, {6, 4}, {6, 6}, {4, 6}}}}, -1, 11, -1, 11};
    // A ring without points encloses nothing. Having no polygons at all is different: then the box
    // alone decides, as in across.
    const Area with_empty_ring{{{Ring{}}}, 0, 10, 0, 10};
    const struct {
        const Area* area;
        double lat, lon;
        bool inside;
    } cases[] = {
        {&across, 0, 179, true},     {&across, 0, -179, true},        {&across, 0, 0, false},
        {&across, 10.5, 179, false}, {&holed, 5, 5, false},        // in the hole
        {&holed, 2, 2, true},        {&holed, 10.5, 10.5, false},  // in the box, outside the outline
        {&holed, 12, 5, false},      {&with_empty_ring, 5, 5, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.area->contains(c.lat, c.lon), c.inside) << c.lat << "," << c.lon;
}

struct Option {
    std::string label;
    unsigned photos;
};

TEST(MergeSameLabel, MostPhotosAtTheFirstPosition) {
    auto labels = [](std::vector<std::pair<Option, Area>> pairs) {
        std::vector<std::pair<std::string, unsigned>> out;
        for (auto& [o, a] : merge_same_label(std::move(pairs))) out.emplace_back(o.label, o.photos);
        return out;
    };
    using Out = std::vector<std::pair<std::string, unsigned>>;
    // Labels match with case and outer blanks ignored. The entry with 25 photos takes the first
    // position from the one with 10, its label unchanged; the counts are not added up.
    EXPECT_EQ(labels({{{"Paris", 10}, {}}, {{"Rome", 3}, {}}, {{" paris ", 25}, {}}}),
              (Out{{" paris ", 25}, {"Rome", 3}}));
    // At equal counts the earlier entry stays.
    EXPECT_EQ(labels({{{"Paris", 25}, {}}, {{"PARIS", 25}, {}}}), (Out{{"Paris", 25}}));
}

}  // namespace
