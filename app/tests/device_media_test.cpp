// Files of the sizes and kinds phones and cameras make, scanned into a real
// library as the app scans them: every one gets upright grid and view
// thumbnails through the media routes, and every video a poster. The clips
// hold a frame or two, so that the same test also runs under valgrind, which
// sees what the sanitizers cannot: writes inside FFmpeg and the codecs.
#include <array>
#include <chrono>
#include <map>
#include <thread>

#include "fixtures.hpp"
#include "library_fixture.hpp"
#include "vexlo/image/decode.hpp"
#include "vexlo/image/png_encode.hpp"

namespace vexlo::app::testing {
namespace {

namespace fs = std::filesystem;
namespace fx = image::testing;
using namespace std::chrono_literals;

// The four colours of fx::quadrants, clockwise from the top left.
using Rgb = std::array<int, 3>;
// The index doubles as the quadrant number, 0 to 3 clockwise from the top left, and the turn
// arithmetic at the end of the test depends on that order.
constexpr std::array<Rgb, 4> kClockwise{Rgb{255, 0, 0}, Rgb{0, 255, 0}, Rgb{255, 255, 255}, Rgb{0, 0, 255}};
// Paints three quadrants over a red source, and the untouched top left stays red. The result must
// match fx::quadrants, because pictures and videos are checked against the same four colours.
const char* const kQuadrantsFilter =
    "drawbox=x=iw/2:y=0:w=iw/2:h=ih/2:color=0x00FF00:t=fill,"
    "drawbox=x=0:y=ih/2:w=iw/2:h=ih/2:color=0x0000FF:t=fill,"
    "drawbox=x=iw/2:y=ih/2:w=iw/2:h=ih/2:color=0xFFFFFF:t=fill";

// How an item is encoded. A new video kind must also be added to Item::video(), or it would be
// expected to answer at once and would get no poster check.
enum class Make { H264, H264Full, Hevc10, RawMpeg4, Jpeg, Png, WebP, Heic };

struct Item {
    const char* name;
    Make make;
    std::uint32_t w, h;  // as stored
    int clockwise = 0;   // the turn its display matrix asks for
    bool video() const {
        return make == Make::H264 || make == Make::H264Full || make == Make::Hevc10 || make == Make::RawMpeg4;
    }
};

// Names serve as file names, as keys of the id map and inside a quoted SQL string, so they must be
// unique and free of apostrophes. Items without a fourth number are not turned.
const std::vector<Item> kItems{
    {"tiny-portrait.mp4", Make::H264, 90, 160},
    {"tiny-landscape.mp4", Make::H264, 160, 90},
    {"sd-portrait.mp4", Make::H264, 360, 640},
    {"phone.mov", Make::H264, 568, 320, 90},  // "rotation -90" in the phone's own words
    {"hd-portrait.mp4", Make::H264, 720, 1280},
    {"fhd-portrait.mp4", Make::H264, 1080, 1920},
    {"qhd-portrait.mp4", Make::H264, 1440, 2560},
    {"fhd-landscape.mp4", Make::H264, 1920, 1080},
    {"uhd-portrait.mp4", Make::H264, 2160, 3840},
    {"uhd-landscape.mp4", Make::H264, 3840, 2160},
    {"odd.mp4", Make::H264Full, 1079, 1919},  // 4:4:4: 4:2:0 has no odd sizes
    {"hevc-10bit.mp4", Make::Hevc10, 1280, 720},
    {"turned-90.mp4", Make::H264, 640, 360, 90},
    {"turned-180.mp4", Make::H264, 640, 360, 180},
    {"turned-270.mp4", Make::H264, 640, 360, 270},
    {"raw-stream.m4v", Make::RawMpeg4, 640, 352},
    {"odd.jpg", Make::Jpeg, 1001, 751},
    {"odd.heic", Make::Heic, 1001, 751},
    {"odd.png", Make::Png, 333, 555},
    {"odd.webp", Make::WebP, 333, 201},
};

// Writes one item into dir, and throws when an encoder fails, so that a missing tool is reported
// as such and not as a missing thumbnail.
void make_item(const Item& item, const fs::path& dir) {
    const std::string path = (dir / item.name).string();
    const std::string size = std::to_string(item.w) + "x" + std::to_string(item.h);
    auto ffmpeg = [&](std::vector<std::string> codec) {
        // One second at two frames a second gives two frames. Codec options are added after the
        // input and before the output path, since ffmpeg applies options to the file that follows
        // them.
        std::vector<std::string> argv{fx::kFfmpeg,
                                      "-loglevel",
                                      "error",
                                      "-f",
                                      "lavfi",
                                      "-i",
                                      "color=c=0xFF0000:size=" + size + ":rate=2," + kQuadrantsFilter,
                                      "-t",
                                      "1"};
        argv.insert(argv.end(), codec.begin(), codec.end());
        argv.push_back(path);
        if (fx::run(argv) != 0) throw std::runtime_error("ffmpeg could not make " + path);
    };
    const std::string png = (dir / "source.png").string();
    // Intermediate picture for the formats made from a PNG. It lies in the folder that will be
    // scanned, so each user of it has to move or delete it before returning.
    auto source_png = [&] {
        auto bytes = image::png::encode(fx::quadrants(item.w, item.h));
        if (!bytes) throw std::runtime_error("cannot encode a PNG");
        fx::write_bytes(png, *bytes);
    };
    auto tool = [&](std::vector<std::string> argv) {
        if (fx::run(argv) != 0) throw std::runtime_error(argv.front() + " could not make " + path);
        fs::remove(png);
    };
    switch (item.make) {
        case Make::H264: ffmpeg({"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}); break;
        case Make::H264Full: ffmpeg({"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv444p"}); break;
        case Make::Hevc10:
            ffmpeg({"-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le", "-tag:v", "hvc1",
                    "-x265-params", "log-level=error"});
            break;
        // The format is named explicitly to get a bare MPEG-4 stream with no container around it.
        case Make::RawMpeg4: ffmpeg({"-c:v", "mpeg4", "-q:v", "3", "-f", "m4v"}); break;
        case Make::Jpeg: fx::write_jpeg(path, fx::quadrants(item.w, item.h)); break;
        case Make::Png:
            source_png();
            // The intermediate picture already is the wanted file, and renaming it also clears it
            // from the folder.
            fs::rename(png, path);
            break;
        case Make::WebP:
            source_png();
            tool({"/usr/bin/cwebp", "-quiet", "-q", "90", png, "-o", path});
            break;
        case Make::Heic:
            source_png();
            tool({fx::kHeifEnc, "-q", "90", png, "-o", path});
            break;
    }
    // Comes after encoding because the turn is a mark in the finished file; the stored pixels stay
    // as they were.
    if (item.clockwise) fx::rotate_mp4(path, item.clockwise);
}

class DeviceMediaTest : public LibraryCommandTest {
protected:
    // Asks a media route and waits up to 300 seconds. The promise and the flag are shared with the
    // callback, which may still run after a timeout has ended this function. The flag lets the
    // first answer count, as setting a promise twice would throw. A timeout gives status 0, which
    // no caller takes for success.
    SchemeResponse get(const std::string& route) {
        auto promise = std::make_shared<std::promise<SchemeResponse>>();
        auto answered = promise->get_future();
        auto once = std::make_shared<std::once_flag>();
        SchemeRequest request;
        request.path = route;
        app_->scheme().handle(request, [promise, once](SchemeResponse r) {
            std::call_once(*once, [&] { promise->set_value(std::move(r)); });
        });
        if (answered.wait_for(300s) != std::future_status::ready) {
            ADD_FAILURE() << "no answer for " << route;
            return status_response(0);
        }
        return answered.get();
    }
};

// The nearest of the four colours, or -1 when none is near.
int colour_at(const image::Picture& p, std::uint32_t x, std::uint32_t y) {
    // Three bytes per pixel and no padding between rows: in a picture 256 wide, pixel (64, 64)
    // starts at (64 * 256 + 64) * 3 = 49344.
    const std::uint8_t* px = p.pixels.data() + (std::size_t(y) * p.width + x) * 3;
    for (int i = 0; i < 4; ++i) {
        int far = 0;
        // Distance is the largest difference in one channel. Any two of the four colours differ by
        // 255 in some channel, so with a limit of 70 at most one can match, and the search order
        // does not matter.
        for (int c = 0; c < 3; ++c) far = std::max(far, std::abs(px[c] - kClockwise[std::size_t(i)][std::size_t(c)]));
        if (far < 70) return i;
    }
    return -1;
}

TEST_F(DeviceMediaTest, EveryFileGetsUprightThumbnailsAndEveryVideoAPoster) {
    const fs::path dir = home_ / "camera";
    fs::create_directories(dir);
    for (const auto& item : kItems) make_item(item, dir);
    ok("scan_folders", {{"paths", {dir.string()}}});

    // Video thumbnails come from the analysis pipeline's first still; photo
    // thumbnails are made when the grid asks for them.
    const auto deadline = std::chrono::steady_clock::now() + 300s;
    // Filled by a first pass that waits until every item has a row; the second pass then asks for
    // the pictures. Both share the one deadline.
    std::map<std::string, std::int64_t> ids;
    for (const auto& item : kItems) {
        const std::string path = (dir / item.name).string();
        std::int64_t id = -999999;
        // A negative answer is taken as no row yet. The id is assigned before it is tested, so the
        // query runs at least once even when the deadline has passed.
        while ((id = scalar("SELECT id FROM photos WHERE path = '" + path + "'")) < 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        ASSERT_GT(id, 0) << item.name << " was not stored";
        ids[item.name] = id;
    }

    for (const auto& item : kItems) {
        SCOPED_TRACE(item.name);
        const std::int64_t id = ids[item.name];
        // Turns of 90 and 270 swap the sides, 180 does not: phone.mov is stored as 568 x 320 and
        // shown as 320 x 568.
        const bool quarter = item.clockwise % 180 != 0;
        const std::uint32_t sw = quarter ? item.h : item.w, sh = quarter ? item.w : item.h;  // as shown
        const std::uint32_t longer = std::max(sw, sh), shorter = std::min(sw, sh);
        // Stills of videos are taken at most 1024 pixels on their longer side.
        const std::uint32_t source_edge = item.video() ? std::min(longer, 1024u) : longer;
        std::vector<std::pair<std::string, std::uint32_t>> routes{{"grid", 256}, {"view", 1600}};
        if (item.video()) routes.emplace_back("poster", 256);
        for (const auto& [route, edge] : routes) {
            SCOPED_TRACE(route);
            SchemeResponse r = get("/" + route + "/" + std::to_string(id));
            // A video may answer 404 until its first still is ready, so it is asked again until
            // the deadline. A photo gets no second chance, since its thumbnail is made on request.
            while (item.video() && r.status == 404 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(50ms);
                r = get("/" + route + "/" + std::to_string(id));
            }
            ASSERT_EQ(r.status, 200);
            const std::vector<std::uint8_t> bytes(r.body.begin(), r.body.end());
            // The size limit is far above any thumbnail, so the sides measured below are those
            // that were served.
            auto pic = image::decode::decode_scaled_bytes("thumb.jpg", bytes, 65535);
            ASSERT_TRUE(pic) << pic.error().log_form();
            const std::uint32_t out_longer = std::max(pic->width, pic->height);
            const std::uint32_t out_shorter = std::min(pic->width, pic->height);
            // Thumbnails are never enlarged: tiny-portrait.mp4 stays 160 high on all its routes,
            // and the view of a 2160 x 3840 video is 1024 high, not 1600.
            EXPECT_EQ(out_longer, std::min(edge, source_edge));
            // The shape must survive scaling, give or take rounding: odd.jpg at 256 wide should be
            // 751 * 256 / 1001, about 192 high.
            EXPECT_NEAR(double(out_shorter), double(shorter) * out_longer / longer, 1.5);
            EXPECT_EQ(pic->width >= pic->height, sw >= sh) << "turned the wrong way";
            // Each quadrant shows the colour the turn brings there.
            const int k = item.clockwise / 90;
            // Quadrant centres in the order of kClockwise, well away from the borders where
            // scaling and compression mix the colours.
            const std::array<std::pair<std::uint32_t, std::uint32_t>, 4> centres{
                std::pair{pic->width / 4, pic->height / 4}, std::pair{3 * pic->width / 4, pic->height / 4},
                std::pair{3 * pic->width / 4, 3 * pic->height / 4}, std::pair{pic->width / 4, 3 * pic->height / 4}};
            // A clockwise turn moves each colour k places on, so quadrant q shows colour q - k. At
            // 90 degrees the top left shows (0 - 1 + 4) % 4 = 3, the blue from the bottom left;
            // adding 4 keeps the remainder from going negative.
            for (int q = 0; q < 4; ++q)
                EXPECT_EQ(colour_at(*pic, centres[std::size_t(q)].first, centres[std::size_t(q)].second),
                          (q - k + 4) % 4)
                    << "quadrant " << q << " clockwise from the top left";
        }
    }
}

}  // namespace
}  // namespace vexlo::app::testing
