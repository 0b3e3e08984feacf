// Bursts as the page gets them: runs of real files with their sharpest frame.
#include <sys/stat.h>

#include "library_fixture.hpp"
#include "vexlo/image/thumbs.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::app {
namespace {

class BurstCommandsTest : public testing::LibraryCommandTest {
protected:
    // A 320 x 240 JPEG whose pixel at (x, y) is shade(x, y), stored as a dated still.
    template <class Shade>
    std::int64_t still(const std::string& name, std::int64_t taken, Shade shade) {
        const auto dir = home_ / "burst";
        std::filesystem::create_directories(dir);
        image::Picture pic{320, 240, image::PixelLayout::Rgb8, std::vector<std::uint8_t>(320 * 240 * 3)};
        for (std::uint32_t y = 0; y < 240; ++y)
            for (std::uint32_t x = 0; x < 320; ++x)
                for (int c = 0; c < 3; ++c) pic.pixels[(y * 320 + x) * 3 + std::uint32_t(c)] = shade(x, y);
        auto bytes = image::jpeg::encode(pic, 90);
        EXPECT_TRUE(bytes);
        const auto path = dir / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
        return stored(path.string(), taken);
    }
    std::int64_t stored(const std::string& path, std::int64_t taken) {
        struct stat st {};
        const bool there = ::stat(path.c_str(), &st) == 0;
        core::PhotoMeta m;
        m.taken_at = taken;
        m.camera = "Cam";
        // A file of its own lies in a folder of the library; a made-up path in the fixture's.
        const auto folder =
            there ? *index::FolderStore(db()).add_folder(std::filesystem::path(path).parent_path().string()) : folder_;
        auto id = index::PhotoStore(db()).upsert_photo(folder, path, there ? std::int64_t(st.st_size) : 100,
                                                       there ? std::int64_t(st.st_mtim.tv_sec) * 1000 : 1000, m);
        EXPECT_TRUE(id);
        return id ? *id : 0;
    }
};

TEST_F(BurstCommandsTest, EachBurstNamesItsSharpestFrameAndSlowRunsAreNone) {
    EXPECT_EQ(call("list_bursts").text, "[]");
    constexpr std::int64_t t = 1'700'000'000;
    const auto flat = [](std::uint32_t, std::uint32_t) { return std::uint8_t(128); };
    const auto soft = [](std::uint32_t x, std::uint32_t) { return std::uint8_t(60 + x / 3); };
    const auto checks = [](std::uint32_t x, std::uint32_t y) { return std::uint8_t(((x / 4 + y / 4) % 2) ? 250 : 5); };
    // The sharp frame is neither first nor last, so a default choice cannot pass.
    const auto a = still("a.jpg", t, flat);
    const auto b = still("b.jpg", t + 1, checks);
    const auto c = still("c.jpg", t + 1, soft);
    // Frames without a readable file score nothing: the first is named.
    const auto gone1 = stored((home_ / "later" / "1.jpg").string(), t + 100);
    const auto gone2 = stored((home_ / "later" / "2.jpg").string(), t + 100);
    const auto gone3 = stored((home_ / "later" / "3.jpg").string(), t + 101);
    // One shot a second is no burst.
    still("slow1.jpg", t + 500, checks);
    still("slow2.jpg", t + 501, checks);
    still("slow3.jpg", t + 502, checks);

    const auto bursts = ok("list_bursts");
    ASSERT_EQ(bursts.size(), 2u) << bursts.dump();
    EXPECT_EQ(ids_of(bursts[0].at("photos")), (std::vector<std::int64_t>{gone1, gone2, gone3})) << "newest first";
    EXPECT_EQ(bursts[0].at("best"), gone1);
    EXPECT_EQ(ids_of(bursts[1].at("photos")), (std::vector<std::int64_t>{a, b, c}));
    EXPECT_EQ(bursts[1].at("best"), b);
}

}  // namespace
}  // namespace vexlo::app
