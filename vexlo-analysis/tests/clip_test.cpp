// The image-text model through stand-in models of the real names and shapes:
// the input tensor of a picture, plane order and normalisation as the model
// sees them, the 77 text ids, unit-length outputs and the load errors.
#include "vexlo/analysis/clip.hpp"

#include <cmath>
#include <fstream>
#include <optional>
#include <thread>

#include "analysis_fixture.hpp"
#include "vexlo/analysis/clip_pre.hpp"
#include "vexlo/image/resample.hpp"

namespace vexlo::analysis {
namespace {

namespace fs = std::filesystem;
using clip_pre::kPlane;
using clip_pre::to_tensor;

// Mean and deviation per channel, in red, green, blue order, for values already divided by 255.
// The expected tensors are worked out from these copies and not from the code under test.
constexpr float kMean[3] = {0.48145467f, 0.4578275f, 0.40821072f};
constexpr float kStd[3] = {0.26862955f, 0.2613026f, 0.2757771f};

// Asks `at` for the colour of each pixel, row by row, and stores it as three neighbouring bytes.
// In a picture 300 wide, pixel (2, 1) starts at byte (300 + 2) * 3 = 906.
image::Picture picture(std::uint32_t w, std::uint32_t h,
                       std::function<std::array<std::uint8_t, 3>(std::uint32_t, std::uint32_t)> at) {
    image::Picture p;
    p.width = w;
    p.height = h;
    p.pixels.resize(std::size_t(w) * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const auto c = at(x, y);
            std::copy(c.begin(), c.end(), p.pixels.begin() + std::ptrdiff_t((std::size_t(y) * w + x) * 3));
        }
    return p;
}

image::Picture pattern(std::uint32_t w, std::uint32_t h) {
    return picture(w, h, [](std::uint32_t x, std::uint32_t y) {
        // The sums wrap at 256. Each channel varies in its own way, so a swapped channel or a
        // shifted cut changes the result.
        return std::array<std::uint8_t, 3>{std::uint8_t(x * 7 + y), std::uint8_t(x ^ y), std::uint8_t(y * 5 + 3)};
    });
}

// The plain form: scale the whole picture, cut the square, then the planes.
std::vector<float> reference(const image::Picture& p, std::uint32_t w, std::uint32_t h, std::uint32_t x,
                             std::uint32_t y) {
    const auto scaled = image::resample::resize(p, w, h, image::resample::Filter::CatmullRom);
    std::vector<float> out(3 * kPlane);
    for (std::size_t row = 0; row < 224; ++row)
        for (std::size_t col = 0; col < 224; ++col)
            for (std::size_t c = 0; c < 3; ++c) {
                const float v = scaled.pixels[((row + y) * scaled.width + col + x) * 3 + c];
                // Turns interleaved pixels into three planes of 224 * 224 = 50,176 values. Green
                // of row 1, column 0 lands at 50,176 + 224 = 50,400.
                out[c * kPlane + row * 224 + col] = (v / 255.f - kMean[c]) / kStd[c];
            }
    return out;
}

// The shorter side is scaled to 224 and the excess of the longer one is split evenly. 1000 x 500
// becomes 448 x 224, cut at x = (448 - 224) / 2 = 112; 1 x 64 becomes 224 x 14,336, cut at y =
// 14,112 / 2 = 7056.
TEST(ClipTensor, CutsTheCentredSquareOfTheCoveringScale) {
    struct Case {
        std::uint32_t w, h;
        std::uint32_t scaled_w, scaled_h, x, y;
    };
    const std::vector<Case> cases{
        {1000, 500, 448, 224, 112, 0}, {500, 1000, 224, 448, 0, 112},
        {300, 300, 224, 224, 0, 0},    {100, 50, 448, 224, 112, 0},  // enlarged
        {1, 64, 224, 14336, 0, 7056},                                // a thin strip
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const auto p = pattern(c.w, c.h);
        const auto got = to_tensor(p);
        ASSERT_EQ(got.size(), 150'528u);
        // The comparison is exact, with no tolerance: however to_tensor orders its cutting and
        // scaling, each value has to equal that of the plain form.
        EXPECT_EQ(got, reference(p, c.scaled_w, c.scaled_h, c.x, c.y));
    }
}

TEST(ClipTensor, APictureOfTheRightSizeIsOnlyNormalisedInPlaneOrder) {
    const auto p = pattern(224, 224);
    const auto got = to_tensor(p);
    // A step of 997 samples 51 of the 50,176 positions in each plane, at changing columns.
    for (std::size_t i = 0; i < kPlane; i += 997)
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_FLOAT_EQ(got[c * kPlane + i], (float(p.pixels[i * 3 + c]) / 255.f - kMean[c]) / kStd[c])
                << i << " " << c;

    const auto black = to_tensor(picture(224, 224, [](auto, auto) { return std::array<std::uint8_t, 3>{0, 0, 0}; }));
    const auto white = to_tensor(picture(224, 224, [](auto, auto) {
        return std::array<std::uint8_t, 3>{255, 255, 255};
    }));
    // The ends of the value range: black gives (0 - mean) / deviation, for red -0.4815 / 0.2686 =
    // -1.792, and white gives (1 - mean) / deviation, for red 0.5185 / 0.2686 = 1.930.
    const float black_expected[3] = {-1.792f, -1.752f, -1.480f}, white_expected[3] = {1.930f, 2.075f, 2.146f};
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_NEAR(black[c * kPlane + 500], black_expected[c], 0.001);
        EXPECT_NEAR(white[c * kPlane + 500], white_expected[c], 0.001);
    }
}

TEST(ClipTensor, ALongStripIsCutBeforeItIsEnlarged) {
    // 224 x 229,376 whole; only the square's rows are ever made.
    const auto strip = picture(1, 1024, [](auto, std::uint32_t y) {
        return std::array<std::uint8_t, 3>{200, std::uint8_t(y < 512 ? 10 : 20), 30};
    });
    const auto got = to_tensor(strip);
    ASSERT_EQ(got.size(), 150'528u);
    // Red is 200 everywhere, so scaling must leave it flat; the small tolerance covers rounding
    // only.
    for (std::size_t i = 0; i < kPlane; i += 1013) EXPECT_NEAR(got[i], (200.f / 255.f - kMean[0]) / kStd[0], 1e-5);
    // The middle of the strip is the border of its two halves.
    EXPECT_LT(got[kPlane + 0], got[kPlane + kPlane - 1]);

    // Nothing to look at: a black tensor rather than a failure.
    EXPECT_NEAR(to_tensor(image::Picture{})[0], -1.792f, 0.001);
}

// ---- the model ----

const fs::path kFixture = VEXLO_CLIP_FIXTURE;

// Throws on a load error, so the test fails with the loader's own message before anything uses the
// pointer.
std::shared_ptr<const ClipEmbedder> load(std::size_t workers = 1) {
    auto e = ClipEmbedder::load_with(kFixture, workers);
    if (!e) throw std::runtime_error(e.error().log_form());
    return *e;
}

// Sums in double, so that adding hundreds of small squares does not use up the tolerance of 1e-5.
float length(const std::vector<float>& v) {
    double s = 0;
    for (float x : v) s += double(x) * x;
    return float(std::sqrt(s));
}

TEST(ClipEmbedder, TheModelSeesPlanesInRedGreenBlueOrder) {
    auto clip = load();
    const auto red = picture(300, 200, [](auto, auto) { return std::array<std::uint8_t, 3>{255, 0, 0}; });
    auto v = clip->embed_image(red);
    ASSERT_TRUE(v) << v.error().log_form();
    ASSERT_EQ(v->size(), 512u);
    EXPECT_NEAR(length(*v), 1.f, 1e-5);
    // The stand-in answers the plane means, then ones.
    EXPECT_NEAR((*v)[0] / (*v)[3], 1.930f, 0.001);
    EXPECT_NEAR((*v)[1] / (*v)[3], -1.752f, 0.001);
    EXPECT_NEAR((*v)[2] / (*v)[3], -1.480f, 0.001);
    EXPECT_EQ(clip->version(), "clip-b32-q8-1");
}

// Recovers the ids the text model was given. Dividing by element 77 cancels the unit-length
// scaling and leaves id / 1,000,000, so a ratio of 0.049407 is read as 49407. Rounding absorbs the
// float error.
std::vector<std::int64_t> ids_seen(const std::vector<float>& v) {
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < 77; ++i) ids.push_back(std::llround(double(v[i]) / double(v[77]) * 1e6));
    return ids;
}

TEST(ClipEmbedder, TheTextModelGetsExactly77Ids) {
    auto clip = load();
    auto empty = clip->embed_text("");
    ASSERT_TRUE(empty) << empty.error().log_form();
    EXPECT_NEAR(length(*empty), 1.f, 1e-5);
    // An empty text still produces the two ids that open and close the long text below; the other
    // 75 places are filled with zero.
    std::vector<std::int64_t> expected(77, 0);
    expected[0] = 49406;
    expected[1] = 49407;
    EXPECT_EQ(ids_seen(*empty), expected);

    std::string long_text;
    // Two hundred words cannot fit. The two end ids leave 75 places, all taken by the same
    // repeated word, so places 1 and 75 must agree.
    for (int i = 0; i < 200; ++i) long_text += "a ";
    auto cut = clip->embed_text(long_text);
    ASSERT_TRUE(cut) << cut.error().log_form();
    const auto ids = ids_seen(*cut);
    EXPECT_EQ(ids.front(), 49406);
    EXPECT_EQ(ids.back(), 49407);
    EXPECT_EQ(ids[75], ids[1]);
    EXPECT_NE(ids[1], 0);
}

TEST(ClipEmbedder, FittingIdsTo77) {
    // With ids 1 to 80 the first 76 are kept and the last one, 80, moves into the final place; 77,
    // 78 and 79 are dropped. A plain cut would lose the closing id.
    std::vector<std::int64_t> eighty(80);
    for (std::size_t i = 0; i < 80; ++i) eighty[i] = std::int64_t(i + 1);
    const auto cut = ClipEmbedder::fit_ids(eighty);
    ASSERT_EQ(cut.size(), 77u);
    EXPECT_EQ(cut[75], 76);
    EXPECT_EQ(cut[76], 80);
    const auto exact = ClipEmbedder::fit_ids(std::vector<std::int64_t>(77, 5));
    EXPECT_EQ(exact, std::vector<std::int64_t>(77, 5));
    // Short lists keep their ids in front and are filled up with zeros; a list of exactly 77, as
    // above, passes unchanged.
    const auto padded = ClipEmbedder::fit_ids({1, 2});
    EXPECT_EQ(padded.size(), 77u);
    EXPECT_EQ(padded[1], 2);
    EXPECT_EQ(padded[2], 0);
}

TEST(ClipEmbedder, ImageSessionsFollowTheWorkersAndServeAtOnce) {
    auto clip = load(2);
    EXPECT_EQ(clip->image_sessions(), 2u);
    clip->grow(4);
    EXPECT_EQ(clip->image_sessions(), 4u);
    // The request is capped: asking for 100 sessions ends at 12.
    clip->grow(100);
    EXPECT_EQ(clip->image_sessions(), 12u);

    const auto p = pattern(64, 48);
    auto one = clip->embed_image(p);
    ASSERT_TRUE(one);
    std::vector<std::optional<Result<std::vector<float>>>> got(6);
    {
        // Each thread writes only its own slot, so no lock is needed. The jthreads join at the end
        // of this block, which has to come before the results are read.
        std::vector<std::jthread> runs;
        for (auto& g : got) runs.emplace_back([&] { g = clip->embed_image(p); });
    }
    // Calls running at once must give exactly the vector of the single call made before them.
    for (const auto& g : got) EXPECT_EQ(*g, one);

    clip->shrink();
    EXPECT_EQ(clip->image_sessions(), 1u);
}

TEST(ClipEmbedder, LoadErrorsNameTheFile) {
    struct Case {
        const char* file;
        const char* contents;  // null: remove it
        std::string error_start;
    };
    const std::vector<Case> cases{
        {"tokenizer.json", nullptr, "cannot load tokenizer: cannot read tokenizer.json"},
        {"tokenizer.json", "{\"model\": 3", "cannot load tokenizer: "},
        {"vision.onnx", "not a model", "cannot load vision.onnx: "},
        {"text.onnx", "not a model", "cannot load text.onnx: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.contents ? " damaged" : " missing"));
        testing::TempDir dir;
        // Every case starts from a complete set of files, so the one damaged or removed below is
        // the only possible cause of the error.
        for (const char* f : {"vision.onnx", "text.onnx", "tokenizer.json"})
            fs::copy_file(kFixture / f, dir.path() / f);
        if (c.contents)
            std::ofstream(dir.path() / c.file, std::ios::binary | std::ios::trunc) << c.contents;
        else
            fs::remove(dir.path() / c.file);
        auto loaded = ClipEmbedder::load_with(dir.path(), 2);
        ASSERT_FALSE(loaded);
        EXPECT_TRUE(loaded.error().log_form().starts_with(c.error_start)) << loaded.error().log_form();
        EXPECT_GT(loaded.error().log_form().size(), c.error_start.size() - 1);
    }
}

}  // namespace
}  // namespace vexlo::analysis
