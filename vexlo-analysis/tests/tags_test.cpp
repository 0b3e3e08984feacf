// Automatic tags and the artwork check on chosen similarities: the
// thresholds, the best match alone, the cut at five, distractors taking
// probability away, equal logits counting as artwork; and what each index
// asks the model to embed.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>

#include "vexlo/analysis/art.hpp"
#include "vexlo/analysis/tag_vocabulary.hpp"
#include "vexlo/analysis/tags.hpp"

namespace vexlo::analysis {
namespace {

// Vocabulary order, category after category; a label's position in this list is its index in the
// vectors below.
std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const auto& c : tags::vocabulary())
        for (auto l : c.labels) out.emplace_back(l);
    return out;
}

// Needs i < n. Two different basis vectors have the dot product 0, and one with itself has 1.
std::vector<float> basis(std::size_t n, std::size_t i) {
    std::vector<float> v(n, 0.f);
    v[i] = 1.f;
    return v;
}

// Terms are basis vectors, so an image vector's values are its similarities.
tags::Index basis_index() {
    // Labels come first and distractors after them; the last argument of Index, the number of
    // labels, is what tells the two apart.
    std::vector<std::string> terms = labels();
    for (auto d : tags::distractors()) terms.emplace_back(d);
    std::vector<std::vector<float>> vectors;
    for (std::size_t i = 0; i < terms.size(); ++i) vectors.push_back(basis(terms.size(), i));
    return tags::Index(terms, vectors, labels().size());
}

// Rebuilds the term order of basis_index, so the two must change together. A term in neither list
// gives the list's size, one past the end of a case's vector, so cases may name only real terms.
std::size_t position(const std::string& term) {
    std::vector<std::string> terms = labels();
    for (auto d : tags::distractors()) terms.emplace_back(d);
    return std::size_t(std::find(terms.begin(), terms.end(), term) - terms.begin());
}

// Answers a vector per text it knows (or a fixed one), failing on one text.
class TextEmbedder : public Embedder {
public:
    // The picture is kept but does not affect the answer: a test picks the verdict through
    // image_vector and looks at seen to learn what was passed in.
    Result<std::vector<float>> embed_image(const image::Picture& picture) const override {
        std::lock_guard lock(mutex);
        seen.push_back(picture);
        return image_vector;
    }
    Result<std::vector<float>> embed_text(const std::string& text) const override {
        std::lock_guard lock(mutex);
        // Recorded before the failure check, so a refused text counts among the texts too.
        texts.push_back(text);
        if (text == fail_on) return failed("no luck");
        return std::vector<float>{1, 0};
    }
    std::string version() const override { return "test-model"; }
    void grow(std::size_t) const override {}
    void shrink() const override {}

    std::string fail_on;
    std::vector<float> image_vector{1, 0};
    // The Embedder methods are const, so what they record has to be mutable; the lock keeps calls
    // from several threads from corrupting the lists.
    mutable std::mutex mutex;
    mutable std::vector<std::string> texts;
    mutable std::vector<image::Picture> seen;
};

TEST(Tags, SoftmaxOfAHundredTimesTheDifference) {
    EXPECT_TRUE(tags::softmax({}).empty());
    const auto two = tags::softmax(std::vector<float>{0.3f, 0.3f});
    EXPECT_FLOAT_EQ(two[0], 0.5f);
    // 0.31 - 0.30 = 0.01, times 100 is 1, so the shares are 1 / (1 + e^-1) = 0.731 and 0.269.
    const auto apart = tags::softmax(std::vector<float>{0.31f, 0.30f});
    EXPECT_NEAR(apart[0], 1 / (1 + std::exp(-1.0)), 1e-6);
    EXPECT_NEAR(apart[1], std::exp(-1.0) / (1 + std::exp(-1.0)), 1e-6);
}

TEST(Tags, ThresholdsBestMatchAndTheCutAtFive) {
    const auto index = basis_index();
    // "an empty room" is the last distractor, so this is the count of all terms, 250.
    const std::size_t n = position("an empty room") + 1;
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, float>> similarities;
        std::vector<std::string> tags;
    };
    // Ten terms at 0.23 share the probability evenly, 0.10 each; the 240 terms left at 0 lie 23
    // logits lower and take next to nothing.
    std::vector<std::pair<std::string, float>> nine_at_023;
    for (std::size_t i = 0; i < 9; ++i) nine_at_023.emplace_back(labels()[i], 0.23f);
    nine_at_023.emplace_back("beach", 0.23f);  // the last of ten equals: the best
    // Face at 0.30 leads dog at 0.25 by 5 logits, leaving dog about 0.007. Dog alone at 0.21 has
    // nearly all the probability and still fails, so the similarity floor is a separate test. Six
    // equal labels get 1/6 = 0.167 each, above 0.15, and the cut drops whale. Ring and hair at
    // 0.3002 would take two of the five places if they were removed after the cut. Cat, dog and
    // horse at 0.31, 0.30 and 0.297 get 0.61, 0.22 and 0.17.
    const std::vector<Case> cases{
        {"a distractor best, no label probable enough", {{"face", 0.3f}, {"dog", 0.25f}}, {}},
        {"the best alone below 0.15", nine_at_023, {"beach"}},
        {"nothing reaches 0.22", {{"dog", 0.21f}}, {}},
        {"six probable labels: the first five in vocabulary order",
         {{"whale", 0.3f}, {"dog", 0.3f}, {"beach", 0.3f}, {"people", 0.3f}, {"sea", 0.3f}, {"cat", 0.3f}},
         {"people", "beach", "sea", "dog", "cat"}},
        {"distractors leave before the cut",
         {{"dog", 0.3f}, {"cat", 0.3f}, {"ring", 0.3002f}, {"hair", 0.3002f}, {"horse", 0.3f}, {"cow", 0.3f}},
         {"dog", "cat", "horse", "cow"}},
        {"most probable first", {{"dog", 0.30f}, {"cat", 0.31f}, {"horse", 0.297f}}, {"cat", "dog", "horse"}},
    };
    for (const auto& c : cases) {
        std::vector<float> v(n, 0.f);
        // Terms that a case does not name stay at similarity 0.
        for (const auto& [term, s] : c.similarities) v[position(term)] = s;
        std::vector<std::string> got;
        for (const auto& [label, p] : index.tags_for(v)) got.push_back(label);
        EXPECT_EQ(got, c.tags) << c.what;
    }

    std::vector<float> v(n, 0.f);
    for (const auto& [term, s] : nine_at_023) v[position(term)] = s;
    const auto alone = index.tags_for(v);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_NEAR(alone[0].second, 0.10f, 1e-6) << "the probability is kept as it is";
}

TEST(Tags, TheIndexEmbedsEveryLabelThenEveryDistractor) {
    TextEmbedder embedder;
    auto built = tags::Index::build_with(embedder, labels(), tags::distractors());
    ASSERT_TRUE(built) << built.error().log_form();
    // 202 labels and 48 distractors; index 201 is the last label and 202 the first distractor.
    ASSERT_EQ(embedder.texts.size(), 250u);
    EXPECT_EQ(embedder.texts.front(), "a photo of people");
    EXPECT_EQ(embedder.texts[201], "a photo of blurry photo");
    EXPECT_EQ(embedder.texts[202], "a photo of ring");
    EXPECT_EQ(embedder.texts.back(), "a photo of an empty room");

    TextEmbedder failing;
    // The third label: its text is recorded and then refused, which gives the three texts. The
    // error names the bare label, not the prompt made from it.
    failing.fail_on = "a photo of child";
    auto refused = build_tag_index(failing, labels());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().log_form(), "cannot embed \"child\": no luck");
    EXPECT_EQ(failing.texts.size(), 3u) << "the first failure stops";
}

TEST(Art, ShareOfTheArtworkPrompts) {
    // Prompt i is basis vector i: artwork 0 to 11, photograph 12 to 15.
    std::vector<std::vector<float>> artwork, photograph;
    for (std::size_t i = 0; i < 12; ++i) artwork.push_back(basis(16, i));
    for (std::size_t i = 12; i < 16; ++i) photograph.push_back(basis(16, i));
    const art::Index index(artwork, photograph);
    // Sixteen equal shares, twelve of them artwork: 12 / 16 = 0.75.
    EXPECT_FLOAT_EQ(index.art_share(std::vector<float>(16, 0.f)), 0.75f) << "equal logits";
    // One prompt at similarity 1 leads the other fifteen by 100 logits, so its side takes
    // practically everything.
    EXPECT_NEAR(index.art_share(basis(16, 5)), 1.f, 1e-6) << "a statue of a person";
    EXPECT_NEAR(index.art_share(basis(16, 13)), 0.f, 1e-6) << "a selfie";

    TextEmbedder embedder;
    const std::array<float, 4> box{0.4f, 0.4f, 0.1f, 0.2f};
    image::Picture pic{400, 300, image::PixelLayout::Rgb8, std::vector<std::uint8_t>(400 * 300 * 3, 90)};
    struct Case {
        std::vector<float> vector;
        bool art;
    };
    // The pixels stay the same throughout; only the embedder's vector changes the verdict. The
    // first case shows that a share of 0.75 is enough to be art.
    for (const Case& c :
         {Case{std::vector<float>(16, 0.f), true}, Case{basis(16, 0), true}, Case{basis(16, 15), false}}) {
        embedder.image_vector = c.vector;
        auto judged = art::face_is_art(embedder, index, pic, box);
        ASSERT_TRUE(judged) << judged.error().log_form();
        EXPECT_EQ(*judged, c.art);
    }
    ASSERT_FALSE(embedder.seen.empty());
    EXPECT_EQ(embedder.seen.back().width, 224u) << "the crop is embedded at 224 x 224";
    EXPECT_EQ(embedder.seen.back().height, 224u);
}

// These prompts reach the model whole, without the "a photo of" that is put before tag labels; the
// first twelve are artwork and the last four photographs.
TEST(Art, TheIndexEmbedsTheArtworkPromptsThenThePhotographOnesAsWritten) {
    TextEmbedder embedder;
    ASSERT_TRUE(art::Index::build(embedder));
    ASSERT_EQ(embedder.texts.size(), 16u);
    EXPECT_EQ(embedder.texts.front(), "a painting of a person");
    EXPECT_EQ(embedder.texts[11], "a mosaic of a person");
    EXPECT_EQ(embedder.texts[12], "a photo of a real person");
    EXPECT_EQ(embedder.texts.back(), "a close-up photo of a person smiling");

    TextEmbedder failing;
    // Here the embedder's error comes through unchanged, whereas the tag index puts the label in
    // front of it.
    failing.fail_on = "a selfie of a person";
    auto refused = build_art_index(failing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().log_form(), "no luck");
}

}  // namespace
}  // namespace vexlo::analysis
