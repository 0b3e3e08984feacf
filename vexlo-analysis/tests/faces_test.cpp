// Face detection and embedding: the detector's decoding, suppression and
// face rules on chosen outputs, the alignment on known landmarks, and both
// stand-in models (planted detections, a recogniser that reports its input)
// run through ONNX Runtime.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "vexlo/analysis/align.hpp"
#include "vexlo/analysis/faces.hpp"
#include "vexlo/analysis/yunet.hpp"

namespace vexlo::analysis {
namespace {

namespace fs = std::filesystem;

image::Picture filled(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> rgb) {
    image::Picture p{w, h, image::PixelLayout::Rgb8, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
        for (std::size_t c = 0; c < 3; ++c) p.pixels[i * 3 + c] = rgb[c];
    return p;
}

// Every pixel a different colour, so a shifted copy is told from the original.
image::Picture unique_colours(std::uint32_t w, std::uint32_t h) {
    image::Picture p{w, h, image::PixelLayout::Rgb8, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* px = &p.pixels[(std::size_t(y) * w + x) * 3];
            // At (10, 20) this gives red 90, green 103 and blue 30. Red moves by 7 per column and
            // green by 5 per row, so a shift in either direction changes the colour.
            px[0] = std::uint8_t(x * 7 + y);
            px[1] = std::uint8_t(y * 5 + 3);
            px[2] = std::uint8_t(x ^ y);
        }
    return p;
}

// Zeroed outputs of the full anchor grid, with anchors set by hand.
struct Grid {
    // The outer index is the stride, 0 for 8 and 1 for 16. Each anchor has one class value, one
    // object value, four box values and ten landmark values.
    std::array<std::vector<float>, 3> cls, obj, bbox, kps;
    Grid() {
        for (std::size_t s = 0; s < 3; ++s) {
            const std::size_t n = yunet::anchors(yunet::kStrides[s]);
            cls[s].assign(n, 0);
            obj[s].assign(n, 0);
            bbox[s].assign(4 * n, 0);
            kps[s].assign(10 * n, 0);
        }
    }
    // Fills anchor k of stride index s. The ten landmark values rise from kp_base in steps of 0.1,
    // so a mixed-up order shows in the decoded points.
    void set(std::size_t s, std::size_t k, float c, float o, std::array<float, 4> box, float kp_base = 0) {
        cls[s][k] = c;
        obj[s][k] = o;
        std::copy(box.begin(), box.end(), bbox[s].begin() + std::ptrdiff_t(4 * k));
        for (std::size_t j = 0; j < 10; ++j) kps[s][10 * k + j] = kp_base + float(j) * 0.1f;
    }
    yunet::Outputs outputs() const {
        yunet::Outputs o;
        for (std::size_t s = 0; s < 3; ++s) {
            o.cls[s] = cls[s];
            o.obj[s] = obj[s];
            o.bbox[s] = bbox[s];
            o.kps[s] = kps[s];
        }
        return o;
    }
};

// Sets the box and score only; the landmarks keep whatever Detection starts with, so tests that
// look at them fill them in.
yunet::Detection box(float x, float y, float w, float h, float score) {
    yunet::Detection d;
    d.x = x;
    d.y = y;
    d.w = w;
    d.h = h;
    d.score = score;
    return d;
}

TEST(Yunet, LetterboxFillsTheTopLeftInBlueGreenRed) {
    constexpr std::size_t plane = 640 * 640;
    struct Case {
        std::uint32_t w, h, scaled_w, scaled_h;
    };
    // The longer side is scaled to 640, up or down: 1280 x 720 is halved, 100 x 50 grows 6.4
    // times. For 1 x 5000 the width would be 0.128 and is held at 1 pixel, so the picture never
    // vanishes.
    for (const Case c :
         {Case{1280, 720, 640, 360}, Case{1, 5000, 1, 640}, Case{100, 50, 640, 320}, Case{640, 640, 640, 640}}) {
        const auto box = yunet::letterbox(filled(c.w, c.h, {200, 100, 50}));
        ASSERT_EQ(box.planes.size(), 3 * plane);
        EXPECT_EQ(box.width, c.scaled_w) << c.w << "x" << c.h;
        EXPECT_EQ(box.height, c.scaled_h) << c.w << "x" << c.h;
        // The last pixel of the scaled picture, its bottom right corner. For 640 x 360 that is 359
        // * 640 + 639 = 230,399, so a picture that ends one row or column short is noticed.
        const std::size_t inside = std::size_t(c.scaled_h - 1) * 640 + (c.scaled_w - 1);
        // The planes keep values from 0 to 255, with no division or mean, unlike the tensor of the
        // image-text model.
        EXPECT_EQ(box.planes[inside], 50.f) << "blue first";
        EXPECT_EQ(box.planes[plane + inside], 100.f);
        EXPECT_EQ(box.planes[2 * plane + inside], 200.f) << "red last";
        // Looks at the first row under the picture. A picture of full height has no such row, and
        // the index would point past the plane.
        if (c.scaled_h < 640) {
            EXPECT_EQ(box.planes[2 * plane + std::size_t(c.scaled_h) * 640], 0.f) << "black below";
        }
        if (c.scaled_w < 640) {
            EXPECT_EQ(box.planes[2 * plane + c.scaled_w], 0.f) << "black to the right";
        }
    }
}

TEST(Yunet, DecodingScoresBoxesAndLandmarksPerStrideAndAnchor) {
    Grid g;
    // stride 16 (40 columns), anchor at row 3, column 5
    g.set(1, 3 * 40 + 5, 0.81f, 1.f, {0.25f, 0.75f, std::log(2.f), 0.f}, 1.f);
    // stride 8, row 0, column 2: added first whatever the order of setting
    g.set(0, 2, 1.5f, 0.64f, {0, 0, 0, 0});
    // The score is the square root of class times object value, so these inputs give 0.59.
    g.set(0, 3, 0.59f * 0.59f, 1.f, {0, 0, 0, 0});  // under the threshold
    g.set(2, 7, -1.f, 1.f, {0, 0, 0, 0});           // clamped to 0
    // A NaN compares false with every number, so the threshold test has to be one that drops it
    // rather than lets it through.
    g.set(2, 8, std::nanf(""), 1.f, {0, 0, 0, 0});  // no score at all
    const auto found = yunet::decode(g.outputs(), yunet::kScoreThreshold);
    ASSERT_EQ(found.size(), 2u);

    EXPECT_FLOAT_EQ(found[0].score, 0.8f) << "sqrt(clamp(1.5) * 0.64)";
    EXPECT_FLOAT_EQ(found[0].w, 8.f);
    // The centre lies at 2 * 8 = 16 and the box is 8 wide, so its left edge is 16 - 4 = 12.
    EXPECT_FLOAT_EQ(found[0].x, 2 * 8 - 4.f);

    const auto& d = found[1];
    EXPECT_FLOAT_EQ(d.score, 0.9f);
    EXPECT_FLOAT_EQ(d.w, 32.f);
    EXPECT_FLOAT_EQ(d.h, 16.f);
    EXPECT_FLOAT_EQ(d.x, 5.25f * 16 - 16);
    EXPECT_FLOAT_EQ(d.y, 3.75f * 16 - 8);
    // Landmarks are offsets from the anchor in units of the stride: the first is at x = (1.0 + 5)
    // * 16 = 96 and y = (1.1 + 3) * 16 = 65.6.
    for (std::size_t j = 0; j < 5; ++j) {
        EXPECT_FLOAT_EQ(d.landmarks[2 * j], (1.f + 0.2f * float(j) + 5) * 16) << "x of landmark " << j;
        EXPECT_FLOAT_EQ(d.landmarks[2 * j + 1], (1.f + 0.2f * float(j) + 0.1f + 3) * 16) << "y of landmark " << j;
    }
}

TEST(Yunet, SuppressionKeepsTheBestOfOverlapsFromAThirdOn) {
    struct Case {
        const char* what;
        std::vector<yunet::Detection> in;
        std::vector<float> kept_scores;
    };
    // In the chain each neighbouring pair shares 50 of 150 square pixels, a third. The first box
    // removes the second, and a removed box suppresses nothing, so the third stays. Empty boxes
    // have no area to share, so the division of zero by zero must not count as overlap.
    const std::vector<Case> cases{
        // 30 of 100 square pixels shared: 0.3 exactly, the weaker goes
        {"overlap 0.3", {box(0, 0, 10, 10, 0.7f), box(0, 0, 10, 3, 0.9f)}, {0.9f}},
        {"overlap 0.29", {box(0, 0, 10, 10, 0.7f), box(0, 0, 10, 2.9f, 0.9f)}, {0.9f, 0.7f}},
        {"apart", {box(0, 0, 10, 10, 0.8f), box(20, 0, 10, 10, 0.95f)}, {0.95f, 0.8f}},
        // equal scores keep the decoding order: the first suppresses the second
        {"equal scores", {box(0, 0, 10, 10, 0.8f), box(1, 0, 10, 10, 0.8f)}, {0.8f}},
        {"chain", {box(0, 0, 10, 10, 0.9f), box(5, 0, 10, 10, 0.8f), box(10, 0, 10, 10, 0.7f)}, {0.9f, 0.7f}},
        {"empty boxes", {box(0, 0, 0, 0, 0.9f), box(0, 0, 0, 0, 0.8f)}, {0.9f, 0.8f}},
    };
    for (const auto& c : cases) {
        const auto kept = yunet::nms(c.in, yunet::kOverlap);
        std::vector<float> scores;
        for (const auto& k : kept) scores.push_back(k.score);
        EXPECT_EQ(scores, c.kept_scores) << c.what;
    }
    // The scores are equal and cannot tell which box was kept, so the check goes by position.
    const auto equal = yunet::nms({box(0, 0, 10, 10, 0.8f), box(1, 0, 10, 10, 0.8f)}, yunet::kOverlap);
    EXPECT_EQ(equal.front().x, 0.f) << "the first decoded wins a tie";
}

TEST(Yunet, FacesAreStrongEnoughLargeEnoughAndInsideThePicture) {
    struct Case {
        const char* what;
        yunet::Detection d;
        bool kept;
    };
    // A score of 0.85 is enough and 0.84 is not. For size, 25 x 30 and 26 x 10 pass while 25 x 25
    // fails: the longer side has to exceed 25 pixels, whatever the area.
    const std::vector<Case> cases{
        {"0.84", box(100, 100, 50, 50, 0.84f), false},
        {"0.85, 25 x 30", box(100, 100, 25, 30, 0.85f), true},
        {"0.85, 25 x 25", box(100, 100, 25, 25, 0.85f), false},
        {"26 x 10", box(100, 100, 26, 10, 0.9f), true},
    };
    for (const auto& c : cases) EXPECT_EQ(yunet::to_faces({c.d}, 640, 360).size(), c.kept ? 1u : 0u) << c.what;

    // Past the right and bottom edges of a 640 x 360 picture: clamped, and
    // the box shrinks with it.
    auto edge = box(600, 340, 80, 40, 0.9f);
    // Pairs of x and y. The values 650, 370 and -5 lie outside the picture and must come back as
    // 1, 1 and 0 once divided by its width or height.
    edge.landmarks = {620, 350, 650, 350, 630, 370, -5, 355, 640, 360};
    // The weaker face is passed in first, so the order of the result shows the sorting by score.
    const auto faces = yunet::to_faces({box(10, 10, 30, 30, 0.86f), edge}, 640, 360);
    ASSERT_EQ(faces.size(), 2u);
    const Face& f = faces[0];
    EXPECT_FLOAT_EQ(f.score, 0.9f) << "best first";
    EXPECT_FLOAT_EQ(f.x, 600.f / 640);
    EXPECT_FLOAT_EQ(f.y, 340.f / 360);
    // Of the 80 pixels of width only 40 lie inside, so the result is 40 / 640 = 0.0625. Clamping
    // the corner alone would leave the box reaching outside.
    EXPECT_FLOAT_EQ(f.w, 1.f - 600.f / 640);
    EXPECT_FLOAT_EQ(f.h, 1.f - 340.f / 360);
    const std::array<float, 10> marks{620.f / 640, 350.f / 360, 1, 350.f / 360, 630.f / 640, 1, 0, 355.f / 360, 1, 1};
    for (std::size_t i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(f.landmarks[i], marks[i]) << i;
    EXPECT_FLOAT_EQ(faces[1].x, 10.f / 640);
    EXPECT_FLOAT_EQ(faces[1].h, 30.f / 360);
}

TEST(Align, FitRecoversAKnownTurnScaleAndMove) {
    const double scale = 1.5, angle = 0.5;
    // A turn and an even scale are held in two numbers, a = scale * cos(angle) and b = scale *
    // sin(angle), followed by the move.
    const align::Similarity want{scale * std::cos(angle), scale * std::sin(angle), 10, -5};
    align::Points moved{};
    for (std::size_t i = 0; i < 5; ++i) {
        const double x = align::kTemplate[2 * i], y = align::kTemplate[2 * i + 1];
        // The forward transform is x' = a * x - b * y + tx and y' = b * x + a * y + ty. fit takes
        // the points before and after it, in that order, and has to find the same four numbers.
        moved[2 * i] = want.a * x - want.b * y + want.tx;
        moved[2 * i + 1] = want.b * x + want.a * y + want.ty;
    }
    const struct {
        const char* what;
        align::Points to;
        align::Similarity want;
    } cases[] = {
        {"the template itself", align::kTemplate, {1, 0, 0, 0}},
        {"turned, scaled and moved", moved, want},
    };
    for (const auto& c : cases) {
        const auto got = align::fit(align::kTemplate, c.to);
        EXPECT_NEAR(got.a, c.want.a, 1e-9) << c.what;
        EXPECT_NEAR(got.b, c.want.b, 1e-9) << c.what;
        EXPECT_NEAR(got.tx, c.want.tx, 1e-9) << c.what;
        EXPECT_NEAR(got.ty, c.want.ty, 1e-9) << c.what;
    }
    // Five equal points: no scale can be found; only the move.
    align::Points same{};
    same.fill(4);
    const auto flat = align::fit(same, moved);
    // The fallback is the plain unturned, unscaled transform, since points without any spread
    // would lead to a division by zero.
    EXPECT_EQ(flat.a, 1);
    EXPECT_EQ(flat.b, 0);
}

TEST(Align, TheAlignedFaceIsSampledThroughTheTransform) {
    const auto pic = unique_colours(200, 150);
    const auto at = [](const image::Picture& p, std::uint32_t x, std::uint32_t y) {
        const auto* px = &p.pixels[(std::size_t(y) * p.width + x) * 3];
        return std::array<int, 3>{px[0], px[1], px[2]};
    };
    // Landmarks on the template: the top-left 112 x 112 pixels, exactly.
    const auto same = align::align(pic, align::kTemplate);
    ASSERT_EQ(same.width, 112u);
    ASSERT_EQ(same.height, 112u);
    // Identity case: the expected bytes are copied row by row from the source, and any blending
    // between neighbouring pixels would break the exact match.
    EXPECT_EQ(same.pixels, [&] {
        std::vector<std::uint8_t> top_left;
        for (std::uint32_t y = 0; y < 112; ++y)
            for (std::uint32_t x = 0; x < 112; ++x)
                for (int c : at(pic, x, y)) top_left.push_back(std::uint8_t(c));
        return top_left;
    }());

    // Moved by whole pixels: a shifted copy; what falls outside is black.
    align::Points shifted = align::kTemplate;
    // The transform leads from the aligned face to the picture, so an output pixel (x, y) reads
    // the source at (x + 100, y - 3). (99, 3) reaches (199, 0), the last column and first row;
    // (100, 50) asks for column 200 and (10, 2) for row -1, both outside.
    for (std::size_t i = 0; i < 5; ++i) {
        shifted[2 * i] += 100;
        shifted[2 * i + 1] -= 3;
    }
    const auto moved = align::align(pic, shifted);
    EXPECT_EQ(at(moved, 10, 20), at(pic, 110, 17));
    EXPECT_EQ(at(moved, 99, 3), at(pic, 199, 0));
    EXPECT_EQ(at(moved, 100, 50), (std::array<int, 3>{0, 0, 0})) << "right of the picture";
    EXPECT_EQ(at(moved, 10, 2), (std::array<int, 3>{0, 0, 0})) << "above the picture";

    // Half a pixel across two columns: the mean, rounded half away from zero.
    image::Picture two{2, 1, image::PixelLayout::Rgb8, {10, 0, 255, 13, 1, 255}};
    // Output pixel (0, 0) falls midway between the two columns: red is (10 + 13) / 2 = 11.5 and
    // becomes 12, green is 0.5 and becomes 1. Cutting off the fraction would give 11 and 0.
    align::Points half = align::kTemplate;
    for (std::size_t i = 0; i < 5; ++i) half[2 * i] += 0.5;
    EXPECT_EQ(at(align::align(two, half), 0, 0), (std::array<int, 3>{12, 1, 255}));  // 11.5, 0.5, 255

    // The recogniser's planes run red, green, blue, the reverse of the detector's, and also keep
    // values from 0 to 255.
    const auto planes = align::sface_tensor(filled(112, 112, {9, 8, 7}));
    ASSERT_EQ(planes.size(), 3u * 112 * 112);
    EXPECT_EQ(planes[0], 9.f) << "red first";
    EXPECT_EQ(planes[112 * 112], 8.f);
    EXPECT_EQ(planes[2 * 112 * 112 + 500], 7.f);
}

class FaceModelsTest : public ::testing::Test {
protected:
    const fs::path fixture = VEXLO_FACE_FIXTURE;
};

TEST_F(FaceModelsTest, PlantedDetectionsComeBackAsFacesOfThePicture) {
    auto models = FaceModels::load_with(fixture, 1);
    ASSERT_TRUE(models) << models.error().log_form();
    EXPECT_EQ((*models)->version(), "yunet2023mar-sface2021dec-1");

    // 1280 x 960 fills 640 x 480 of the canvas. The stand-in plants five
    // anchors: one under the decoding threshold, one too weak for a face,
    // one overlapping the best by 0.8, and two faces.
    auto faces = (*models)->detect(filled(1280, 960, {200, 100, 50}));
    ASSERT_TRUE(faces) << faces.error().log_form();
    ASSERT_EQ(faces->size(), 2u);
    const Face& a = (*faces)[0];
    EXPECT_NEAR(a.score, 0.98f, 1e-5);
    // Positions are fractions of the part of the canvas that the picture fills, so x is divided by
    // 640 but y by 480. Dividing y by the full 640 would move each face upwards.
    EXPECT_NEAR(a.x, 68.f / 640, 1e-5);
    EXPECT_NEAR(a.y, 44.f / 480, 1e-5);
    EXPECT_NEAR(a.w, 64.f / 640, 1e-5);
    EXPECT_NEAR(a.h, 80.f / 480, 1e-5);
    // Canvas pixels as pairs of x and y; the odd places are heights, which is why the loop divides
    // them by 480.
    const float marks[10] = {85, 70, 115, 70, 100, 88, 88, 105, 112, 105};
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_NEAR(a.landmarks[i], marks[i] / (i % 2 ? 480.f : 640.f), 1e-5) << "landmark value " << i;
    const Face& d = (*faces)[1];
    EXPECT_NEAR(d.score, 0.9f, 1e-5);
    EXPECT_NEAR(d.x, 416.f / 640, 1e-5);
    EXPECT_NEAR(d.y, 224.f / 480, 1e-5);
    EXPECT_NEAR(d.w, 96.f / 640, 1e-5);

    auto none = (*models)->detect(filled(300, 200, {0, 0, 0}));
    ASSERT_TRUE(none) << none.error().log_form();
    EXPECT_TRUE(none->empty()) << "the stand-in sees nothing on black";

    // The recogniser gets the aligned face in red, green, blue order.
    auto vector = (*models)->embed(filled(1280, 960, {200, 100, 50}), a);
    ASSERT_TRUE(vector) << vector.error().log_form();
    ASSERT_EQ(vector->size(), 128u);
    // The vector must come back with unit length, so only ratios between its elements still tell
    // what the model was given.
    double length = 0;
    for (float v : *vector) length += double(v) * v;
    EXPECT_NEAR(length, 1.0, 1e-5);
    // The picture is 200, 100, 50 throughout, so neighbouring plane means are in the ratio 2.
    // Element 3 was 1 before scaling, which makes its ratio to red 1 / 200; values divided by 255
    // beforehand would not pass this.
    EXPECT_NEAR((*vector)[0] / (*vector)[1], 2.f, 1e-4);
    EXPECT_NEAR((*vector)[1] / (*vector)[2], 2.f, 1e-4);
    EXPECT_NEAR((*vector)[3] / (*vector)[0], 1.f / 200, 1e-6);
}

TEST_F(FaceModelsTest, SessionsFollowTheWorkersAndLoadErrorsNameTheFile) {
    auto models = FaceModels::load_with(fixture, 2);
    ASSERT_TRUE(models) << models.error().log_form();
    // Growing and shrinking must reach the recogniser too, so its session count is checked beside
    // the overall figure.
    EXPECT_EQ((*models)->parallelism(), 2u);
    (*models)->grow(4);
    EXPECT_EQ((*models)->parallelism(), 4u);
    EXPECT_EQ((*models)->recogniser_sessions(), 4u);
    (*models)->shrink();
    EXPECT_EQ((*models)->parallelism(), 1u);
    EXPECT_EQ((*models)->recogniser_sessions(), 1u);

    char tmpl[] = "/tmp/vexlo-faces-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    // The folder is empty, so both models are absent; the error names the detector, which shows
    // that it is loaded first.
    auto missing = FaceModels::load_with(dir, 1);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().log_form().starts_with("cannot load yunet.onnx: ")) << missing.error().log_form();
    // With the detector in place loading gets one step further, and the error now has to name the
    // recogniser's file.
    fs::copy_file(fixture / "yunet.onnx", dir / "yunet.onnx");
    auto half = FaceModels::load_with(dir, 1);
    ASSERT_FALSE(half);
    EXPECT_TRUE(half.error().log_form().starts_with("cannot load sface.onnx: ")) << half.error().log_form();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vexlo::analysis
