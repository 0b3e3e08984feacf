// Look-closely scoring: crop positions, the views of a picture, the phrase and
// background vectors, and the standout score over the views.
#include "vexlo/analysis/focus.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>

#include "vexlo/analysis/tag_vocabulary.hpp"

namespace vexlo::analysis::focus {
namespace {

image::Picture flat(std::uint32_t w, std::uint32_t h, std::uint8_t v = 50) {
    image::Picture p;
    p.width = w;
    p.height = h;
    p.pixels.assign(std::size_t(w) * h * 3, v);
    return p;
}

// Texts and pictures as vectors chosen by the test: a text's vector is looked
// up by the text, a picture's is made from its size and its first pixel.
class ChosenEmbedder : public Embedder {
public:
    Result<std::vector<float>> embed_image(const image::Picture& p) const override {
        std::lock_guard lock(mutex);
        sizes.emplace_back(p.width, p.height);
        return image_of(p);
    }
    Result<std::vector<float>> embed_text(const std::string& text) const override {
        std::lock_guard lock(mutex);
        asked.push_back(text);
        if (text == fail_on) return failed(std::string("cannot embed ") + text);
        auto it = texts.find(text);
        return it != texts.end() ? it->second : std::vector<float>{0, 0, 1};
    }
    std::string version() const override { return "test"; }
    void grow(std::size_t) const override {}
    void shrink() const override {}

    std::function<std::vector<float>(const image::Picture&)> image_of = [](const image::Picture&) {
        return std::vector<float>{1, 0, 0};
    };
    std::map<std::string, std::vector<float>> texts;
    std::string fail_on;
    mutable std::mutex mutex;
    mutable std::vector<std::string> asked;
    mutable std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
};

TEST(Focus, StartsAlongOneSide) {
    EXPECT_EQ(starts(0), std::vector<std::uint32_t>{0});
    EXPECT_EQ(starts(1), (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(starts(10), (std::vector<std::uint32_t>{0, 5, 10}));
    EXPECT_EQ(starts(11), (std::vector<std::uint32_t>{0, 5, 11}));
}

TEST(Focus, ViewsOfAWidePictureAndOfASquareOne) {
    // 1000 x 600 fits 896 x 538: the padded whole, three 538 squares along
    // the width, nine 269 squares.
    image::Picture wide = flat(1000, 600);
    wide.pixels[0] = 255;  // a mark in the top left corner
    const auto v = views(wide);
    ASSERT_EQ(v.size(), 13u);
    EXPECT_EQ(std::pair(v[0].width, v[0].height), std::pair(896u, 896u));
    // Padding above and below the picture.
    EXPECT_EQ(std::vector<std::uint8_t>(v[0].pixels.begin(), v[0].pixels.begin() + 3),
              (std::vector<std::uint8_t>{124, 116, 104}));
    const std::size_t first_row = std::size_t((896 - 538) / 2) * 896 * 3;
    EXPECT_GT(v[0].pixels[first_row], 50);
    for (std::size_t i = 1; i <= 3; ++i) EXPECT_EQ(std::pair(v[i].width, v[i].height), std::pair(538u, 538u)) << i;
    for (std::size_t i = 4; i < 13; ++i) EXPECT_EQ(std::pair(v[i].width, v[i].height), std::pair(269u, 269u)) << i;
    // x varies slowest: the first large square starts at the mark, the others
    // at x = 179 and 358.
    EXPECT_GT(v[1].pixels[0], 50);
    EXPECT_EQ(v[2].pixels[0], 50);
    EXPECT_GT(v[4].pixels[0], 50);  // half-size (0, 0)
    EXPECT_EQ(v[5].pixels[0], 50);  // half-size (0, 134)

    EXPECT_EQ(views(flat(500, 500)).size(), 11u);
    EXPECT_EQ(views(flat(1, 1)).size(), 3u);
    EXPECT_TRUE(views(image::Picture{}).empty());
}

TEST(Focus, PhraseVectorSumsThreeWordings) {
    ChosenEmbedder e;
    e.texts["a photo of red car"] = {1, 0, 0};
    e.texts["a picture of red car"] = {0, 1, 0};
    e.texts["red car"] = {0, 0, 1, 5};  // longer than the first: cut to its length
    auto v = phrase_vector(e, "  red car ");
    ASSERT_TRUE(v) << v.error().log_form();
    const float third = 1.0f / std::sqrt(3.0f);
    EXPECT_EQ(v->size(), 3u);
    for (float x : *v) EXPECT_NEAR(x, third, 1e-6);
    EXPECT_EQ(e.asked, (std::vector<std::string>{"a photo of red car", "a picture of red car", "red car"}));

    e.fail_on = "a picture of red car";
    EXPECT_EQ(phrase_vector(e, "red car").error().log_form(), "cannot embed a picture of red car");
}

TEST(Focus, TheBackgroundLeavesOutThePhrasesOwnLabel) {
    ChosenEmbedder e;
    auto all = Background::build(e, "red car");
    ASSERT_TRUE(all) << all.error().log_form();
    EXPECT_EQ(all->vectors.size(), 202u);
    EXPECT_EQ(e.asked.front(), "a photo of " + std::string(tags::vocabulary()[0].labels[0]));

    e.asked.clear();
    auto without = Background::build(e, " Beach ");
    ASSERT_TRUE(without) << without.error().log_form();
    EXPECT_EQ(without->vectors.size(), 201u);
    EXPECT_EQ(std::count(e.asked.begin(), e.asked.end(), "a photo of beach"), 0);

    e.fail_on = "a photo of beach";
    EXPECT_FALSE(Background::build(e, "red car"));
}

TEST(Focus, ClosestLookScoresTheViewWhereThePhraseStandsOut) {
    ChosenEmbedder e;
    // Views of a 500 x 500 picture: 500, 500, then nine of 250. One of the
    // small views (the middle one) looks like the phrase.
    e.image_of = [](const image::Picture& p) {
        return p.width == 250 && p.pixels[0] == 200 ? std::vector<float>{0.6f, 0.8f, 0} : std::vector<float>{0, 1, 0};
    };
    image::Picture pic = flat(500, 500);
    for (std::uint32_t y = 125; y < 375; ++y)
        for (std::uint32_t x = 125; x < 375; ++x) pic.pixels[(std::size_t(y) * 500 + x) * 3] = 200;
    const std::vector<float> phrase{1, 0, 0};

    // Fewer than 8 background vectors: the plain similarity.
    Background few{{{0, 1, 0}}};
    auto plain = closest_look(e, phrase, few, pic);
    ASSERT_TRUE(plain) << plain.error().log_form();
    EXPECT_FLOAT_EQ(*plain, 0.6f);
    EXPECT_EQ(e.sizes.size(), 11u);

    // Eight: background similarities 0.8 x4 and 0.0 x4 in the standing-out
    // view (mean 0.4, sd 0.4), so (0.6 - 0.4) / 0.4 = 0.5; in every other view
    // the phrase scores 0 against mean 0.5, sd 0.5: -1.
    Background eight;
    for (int i = 0; i < 4; ++i) eight.vectors.push_back({0, 1, 0});
    for (int i = 0; i < 4; ++i) eight.vectors.push_back({0, 0, 1});
    auto z = closest_look(e, phrase, eight, pic);
    ASSERT_TRUE(z) << z.error().log_form();
    EXPECT_NEAR(*z, 0.5f, 1e-5);

    // A background that never varies: the spread is taken as 0.0001.
    Background same;
    for (int i = 0; i < 8; ++i) same.vectors.push_back({0, 0, 1});
    EXPECT_NEAR(*closest_look(e, phrase, same, pic), 6000.0f, 0.5f);
}

}  // namespace
}  // namespace vexlo::analysis::focus
