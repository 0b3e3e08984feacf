/*
 * Holds the fixed labels, grouped into named categories, and finds the category of a label.
 * kCategories ties a name to a label array, so a label added to one of the arrays reaches both
 * vocabulary and category_of without another edit. The position in kCategories is part of
 * category_of's answer, so moving a category changes the numbers that callers get. The data is
 * constant and needs no set-up or lock.
 */
#include "vexlo/analysis/tag_vocabulary.hpp"

#include <iterator>

namespace vexlo::analysis::tags {

namespace {

// The labels are string literals, so views of them stay valid for the whole run. A label belongs
// in one array: category_of stops at the first category that holds it, and a second entry would
// not be found.
constexpr std::string_view k0[] = {"people",      "crowd",  "child",  "baby",  "portrait",
                                   "group photo", "selfie", "couple", "family"};
// A label of several words is one entry: "birthday party" is found as a whole, "birthday" alone is
// not.
constexpr std::string_view k1[] = {"wedding", "bride",          "birthday party", "graduation", "parade",  "festival",
                                   "funeral", "christmas tree", "presents",       "balloons",   "candles", "fireworks"};
constexpr std::string_view k2[] = {"dancing", "sport",         "football", "running", "cycling", "swimming", "skiing",
                                   "hiking",  "playing music", "barbecue", "fishing", "sailing", "camping",  "climbing",
                                   "tennis",  "golf",          "surfing",  "cooking", "picnic"};
constexpr std::string_view k3[] = {"beach",  "sea",         "lake",   "river",    "waterfall", "mountain",
                                   "forest", "countryside", "field",  "desert",   "snow",      "garden",
                                   "park",   "harbour",     "farm",   "campsite", "rocks",     "cliff",
                                   "island", "cave",        "canyon", "vineyard"};
// "swimming pool" here and "swimming" in k2 do not clash, because labels are compared over their
// full length.
constexpr std::string_view k4[] = {"city street", "skyline",       "bridge",     "building", "church",        "castle",
                                   "museum",      "market",        "restaurant", "kitchen",  "living room",   "bedroom",
                                   "bathroom",    "office",        "school",     "airport",  "train station", "road",
                                   "playground",  "swimming pool", "stadium",    "concert",  "bar",           "hotel",
                                   "shop",        "library",       "hospital",   "gym",      "cinema",        "theatre",
                                   "cemetery",    "temple",        "lighthouse", "ruins"};
constexpr std::string_view k5[] = {"sunset",  "sunrise", "night", "rain",  "fog",       "clouds",
                                   "rainbow", "sky",     "moon",  "stars", "lightning", "storm"};
constexpr std::string_view k6[] = {"dog",       "cat",      "horse",       "cow",     "sheep",   "bird",     "fish",
                                   "butterfly", "insect",   "duck",        "deer",    "monkey",  "elephant", "lion",
                                   "rabbit",    "chicken",  "zoo animals", "pig",     "goat",    "owl",      "snake",
                                   "turtle",    "squirrel", "bear",        "giraffe", "penguin", "dolphin",  "whale"};
constexpr std::string_view k7[] = {"flowers",   "trees",  "autumn leaves", "grass",
                                   "palm tree", "cactus", "mushroom",      "crops"};
constexpr std::string_view k8[] = {"car",  "truck", "bus",   "bicycle",   "motorbike",  "boat",
                                   "ship", "plane", "train", "tractor",   "helicopter", "caravan",
                                   "tram", "ferry", "taxi",  "ambulance", "fire engine"};
constexpr std::string_view k9[] = {"food",       "cake",      "pizza", "coffee",    "drinks", "fruit",
                                   "vegetables", "ice cream", "bread", "breakfast", "wine"};
constexpr std::string_view k10[] = {"painting", "statue",   "mural",    "graffiti", "stained glass",
                                    "mosaic",   "fountain", "monument", "drawing"};
constexpr std::string_view k11[] = {"book", "computer", "phone", "television", "toys", "tent",
                                    "flag", "sign",     "map",   "guitar",     "piano"};
constexpr std::string_view k12[] = {"document", "screenshot", "receipt", "whiteboard", "text"};
constexpr std::string_view k13[] = {"close-up", "aerial view", "panorama", "black and white photo", "blurry photo"};

// Category i holds the labels k{i}.
constexpr Category kCategories[] = {
    {"People", k0},
    {"Occasions", k1},
    {"Activities", k2},
    {"Settings", k3},
    {"Places", k4},
    {"Sky and weather", k5},
    {"Animals", k6},
    {"Plants", k7},
    {"Vehicles", k8},
    {"Food and drink", k9},
    {"Art", k10},
    {"Things", k11},
    {"Documents and screens", k12},
    {"Photo style", k13},
};

}  // namespace

// The span covers static data, so callers may keep it. Categories and their labels come in the
// order written above.
std::span<const Category> vocabulary() { return kCategories; }

// Compares exactly, with no change of case: "cake" gives "Food and drink" with index 9, while
// "Cake" gives nothing. Callers have to check for the empty result.
std::optional<CategoryOf> category_of(std::string_view label) {
    // 202 labels: a plain walk is quicker than building an index.
    for (std::size_t i = 0; i < std::size(kCategories); ++i)
        for (std::string_view l : kCategories[i].labels)
            if (l == label) return CategoryOf{kCategories[i].name, i};
    return std::nullopt;
}

}  // namespace vexlo::analysis::tags
