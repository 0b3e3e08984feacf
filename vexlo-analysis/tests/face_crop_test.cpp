// Face crops through the real JPEG codec, in a temporary faces folder.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "vexlo/analysis/face_crop.hpp"
#include "vexlo/image/decode.hpp"
#include "vexlo/image/thumbs.hpp"

namespace fs = std::filesystem;
using namespace vexlo;
namespace people = vexlo::analysis::people;

namespace {

// Left half red, right half blue, 200 x 100.
image::Picture halves() {
    image::Picture p{200, 100, image::PixelLayout::Rgb8, std::vector<std::uint8_t>(200 * 100 * 3)};
    for (std::uint32_t y = 0; y < 100; ++y)
        for (std::uint32_t x = 0; x < 200; ++x) {
            auto* px = &p.pixels[(y * 200 + x) * 3];
            px[0] = x < 100 ? 255 : 0;
            px[2] = x < 100 ? 0 : 255;
        }
    return p;
}

TEST(FaceCrop, SizeFromTheQuery) {
    const std::pair<std::optional<std::string_view>, std::uint32_t> cases[] = {
        {std::nullopt, 96},
        {"", 96},
        {"s=160", 160},
        {"s=+320", 320},
        {"s=200", 96},
        {"s=", 96},
        {"s=-160", 96},
        {"s=160x", 96},
        {"v=3&s=320", 320},
        {"x=1&s=16&s=160", 96},
        {"ss=160", 96},
        {"s=0160", 160},
        {"s=99999999999999999999", 96},
    };
    for (auto [q, edge] : cases) EXPECT_EQ(people::face_size(q), edge) << q.value_or("(none)");
}

TEST(FaceCrop, SquareAroundTheBoxKeptInsideThePicture) {
    const auto pic = halves();
    const struct {
        float x, y, w, h;
        std::uint8_t red, blue;  // of the crop's centre pixel
    } cases[] = {
        {0.1f, 0.3f, 0.1f, 0.2f, 255, 0},   // inside the red half
        {0.8f, 0.3f, 0.1f, 0.2f, 0, 255},   // inside the blue half
        {0.95f, 0.9f, 0.2f, 0.3f, 0, 255},  // past the corner: slid back inside
    };
    for (const auto& c : cases) {
        auto crop = people::crop_square(pic, 32, c.x, c.y, c.w, c.h, 0.35f);
        ASSERT_EQ(crop.width, 32u);
        ASSERT_EQ(crop.height, 32u);
        const auto* mid = &crop.pixels[(16 * 32 + 16) * 3];
        EXPECT_EQ(mid[0], c.red) << c.x;
        EXPECT_EQ(mid[2], c.blue) << c.x;
    }
    // A box larger than the picture is clamped to its shorter side.
    EXPECT_EQ(people::crop_square(pic, 8, 0, 0, 1, 1, 0.35f).width, 8u);
}

TEST(FaceCrop, JpegOfACropOrTheDecodersText) {
    auto jpeg = image::jpeg::encode(halves(), 90);
    ASSERT_TRUE(jpeg);
    auto crop = people::face_jpeg(*jpeg, 96, 0.4f, 0.4f, 0.2f, 0.2f);
    ASSERT_TRUE(crop);
    auto dims = image::jpeg::dimensions(*crop);
    ASSERT_TRUE(dims);
    EXPECT_EQ(*dims, (std::pair{96u, 96u}));
    const std::vector<std::uint8_t> junk = {1, 2, 3, 4};
    auto bad = people::face_jpeg(junk, 96, 0, 0, 1, 1);
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().log_form().empty());
}

TEST(FaceCrop, CacheWritesOnceAndRacingWritersLeaveOneFile) {
    char tmpl[] = "/tmp/vexlo-faces-XXXXXX";
    const fs::path dir = fs::path(::mkdtemp(tmpl)) / "faces";
    std::atomic<int> loads{0};
    const people::Bytes bytes(5000, 7);
    // Both writers load before either stores, so both write the same name.
    std::atomic<int> entered{0};
    auto loader = [&]() -> people::CropResult {
        ++loads;
        ++entered;
        while (entered.load() < 2) std::this_thread::yield();
        return bytes;
    };
    std::thread a([&] { EXPECT_EQ(people::cached_face(dir, "n", loader).value(), bytes); });
    std::thread b([&] { EXPECT_EQ(people::cached_face(dir, "n", loader).value(), bytes); });
    a.join();
    b.join();
    EXPECT_EQ(loads.load(), 2);
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"n.jpg"});
    EXPECT_EQ(fs::file_size(dir / "n.jpg"), bytes.size());

    // Cached now: the loader is not asked; its error is passed on untouched otherwise.
    EXPECT_EQ(people::cached_face(dir, "n", [] { return people::CropResult(analysis::failed("never")); }).value(),
              bytes);
    EXPECT_EQ(people::cached_face(dir, "m", [] { return people::CropResult(analysis::failed("no frame")); })
                  .error()
                  .log_form(),
              "no frame");
    EXPECT_FALSE(fs::exists(dir / "m.jpg"));
    fs::remove_all(dir.parent_path());
}

}  // namespace
