// Edit recipes and saved video frames through the real dispatcher.
#include "library_fixture.hpp"
#include "vexlo/image/frames.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::app::testing {
namespace {

using nlohmann::json;

// Recipes go through the fixture's JSON calls. A video frame is a body of bytes with its arguments
// in headers, so it needs the separate frame() path.
class CreationCommandsTest : public LibraryCommandTest {
protected:
    // Dispatches one save_video_frame call and blocks, with no time limit, until its reply comes.
    // Both outcomes are parsed as JSON, so a refusal arrives as a JSON string whose value can be
    // compared with plain text. Passing raw = false sends the same bytes marked as an ordinary
    // body.
    Answer frame(const std::string& body, std::vector<std::pair<std::string, std::string>> headers, bool raw = true) {
        auto done = std::make_shared<std::promise<Reply>>();
        auto reply = done->get_future();
        Call call{"save_video_frame", body, raw, std::move(headers)};
        EXPECT_TRUE(dispatcher_->dispatch(std::move(call), [done](Reply r) { done->set_value(std::move(r)); }));
        Reply r = reply.get();
        return {r.ok, json::parse(r.json), r.json};
    }
    // A flat grey picture of 32 * 24 * 3 = 2304 bytes, encoded as a real JPEG because the command
    // looks at the content. The string carries the bytes by length, so zero bytes inside are kept.
    static std::string jpeg_bytes() {
        image::Picture pic{32, 24, image::PixelLayout::Rgb8, std::vector<std::uint8_t>(32 * 24 * 3, 90)};
        auto bytes = image::jpeg::encode(pic, 80);
        return {bytes->begin(), bytes->end()};
    }
};

TEST_F(CreationCommandsTest, RecipesAreStoredCleanAndIdentitiesNotAtAll) {
    const auto a = photo("a.jpg", 1);
    const auto b = photo("b.jpg", 2);
    // Values are normalised on storing: 7 quarter turns come back as 7 mod 4 = 3, and a brightness
    // of 3 comes back as 1.0. Comparing the text rather than parsed JSON also fixes the key order
    // and the number format.
    ok("edit_set", {{"id", a}, {"recipe", {{"turn", 7}, {"brightness", 3}}}});
    EXPECT_EQ(
        call("edit_get", {{"id", a}}).text,
        R"({"v":1,"turn":3,"flip":false,"crop":null,"brightness":1.0,"contrast":0.0,"saturation":0.0,"warmth":0.0,"tint":0.0,"mono":false})");
    ok("edit_set", {{"id", b}, {"recipe", {{"turn", 4}}}});  // four right turns: nothing to keep
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM photo_edits WHERE photo_id = " + std::to_string(b)), 0);
    EXPECT_EQ(ok("edit_get", {{"id", b}}), nullptr);
    // The answer follows the order and repeats of the question: b has no stored recipe and 999 no
    // photo, so b, a, 999, a gives a, a.
    EXPECT_EQ(ok("edit_ids", {{"ids", {b, a, 999, a}}}), json({a, a}));
    EXPECT_EQ(ok("edit_ids", {{"ids", json::array()}}), json::array());

    ok("edit_set", {{"id", a}, {"recipe", json::object()}});  // back to the identity: the row goes
    EXPECT_EQ(ok("edit_ids", {{"ids", {a}}}), json::array());
    ok("edit_set", {{"id", 4242}, {"recipe", {{"mono", true}}}});  // no such photo: nothing stored
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM photo_edits"), 0);
    // Written by SQL because edit_set would refuse it. A stored recipe that cannot be read is
    // answered like no recipe, not as an error.
    exec("INSERT INTO photo_edits(photo_id, recipe, edited_at) VALUES (" + std::to_string(a) + ", 'nonsense', 0)");
    EXPECT_EQ(ok("edit_get", {{"id", a}}), nullptr);
    // A turn of 7 is wrapped but 300 is an argument error, and a crop with just one of its values
    // is refused as a whole.
    expect_argument_errors({{"edit_set", {{"id", a}, {"recipe", {{"turn", 300}}}}, "recipe"},
                            {"edit_set", {{"id", a}, {"recipe", {{"crop", {{"x", 0}}}}}}, "recipe"}});
}

TEST_F(CreationCommandsTest, VideoFrameIsCheckedNamedTaggedAndAnnounced) {
    const auto dir = home_ / "videos";
    std::filesystem::create_directories(dir);
    const auto folder = index::FolderStore(db()).add_folder(dir.string());
    ASSERT_TRUE(folder);
    core::PhotoMeta m;
    m.kind = core::MediaKind::Video;
    // Capture time is in seconds, while the file time given to upsert_photo below is in
    // milliseconds.
    m.taken_at = 1'600'000'000;
    m.camera = "Pixelmaker 7";
    const auto video =
        index::PhotoStore(db()).upsert_photo(*folder, (dir / "beach.mov").string(), 1000, 1'600'000'000'000, m);
    ASSERT_TRUE(video);
    const auto still = photo("still.jpg", 5);
    const std::string id = std::to_string(*video);

    struct Refusal {
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        bool raw;
        const char* text;
    };
    // Begins with the PNG signature, so a complete request with the wrong picture format reaches
    // the content check.
    const std::string png = "\x89PNG\r\n\x1a\n0000";
    // Each entry spoils one thing in an otherwise complete request, so the text shows which check
    // answered: the raw flag, the headers, the kind of the item, then the content and size of the
    // body.
    for (const auto& r : std::vector<Refusal>{
             {jpeg_bytes(), {{"x-video-id", id}, {"x-frame-ms", "1"}}, false, "No picture was sent."},
             {jpeg_bytes(), {{"x-video-id", id}}, true, "The video and time were not sent."},
             {jpeg_bytes(), {{"x-video-id", id}, {"x-frame-ms", "-5"}}, true, "The video and time were not sent."},
             {jpeg_bytes(), {{"x-video-id", id}, {"x-frame-ms", "1.5"}}, true, "The video and time were not sent."},
             {jpeg_bytes(),
              {{"x-video-id", std::to_string(still)}, {"x-frame-ms", "1"}},
              true,
              "Not a video in the library."},
             {png, {{"x-video-id", id}, {"x-frame-ms", "1"}}, true, "the frame is not a JPEG"},
             {"", {{"x-video-id", id}, {"x-frame-ms", "1"}}, true, "the frame has an unreasonable size"}}) {
        const auto a = frame(r.body, r.headers, r.raw);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.value, r.text);
    }
    // The video exists as a row without a file, so the folder starts empty and anything a refused
    // call had written would show.
    EXPECT_TRUE(std::filesystem::is_empty(dir));

    // A leading plus is accepted. 83500 ms is 1 minute 23.500 seconds, which gives the name its
    // time.
    const auto saved = frame(jpeg_bytes(), {{"x-video-id", id}, {"x-frame-ms", "+83500"}});
    ASSERT_TRUE(saved.ok) << saved.text;
    EXPECT_EQ(saved.value.at("name"), "beach-1m23.500s.jpg");
    const auto frame_id = saved.value.at("id").get<std::int64_t>();
    EXPECT_EQ(ok("list_tagged_ids", {{"tag", "Video frame"}}), json({frame_id}));
    EXPECT_EQ(scalar("SELECT folder_id FROM photos WHERE id = " + std::to_string(frame_id)), *folder);
    // The video's second plus the frame's offset, cut to whole seconds: 1,600,000,000 + 83.
    EXPECT_EQ(scalar("SELECT taken_at FROM photos WHERE id = " + std::to_string(frame_id)), 1'600'000'083);
    EXPECT_EQ(events("frame-saved").size(), 1u);
    // The same moment again must not overwrite the first picture, so the name gets a number.
    const auto again = frame(jpeg_bytes(), {{"x-video-id", id}, {"x-frame-ms", "83500"}});
    EXPECT_EQ(again.value.at("name"), "beach-1m23.500s (2).jpg");
}

TEST_F(CreationCommandsTest, AnUndatedVideosFrameTakesTheVideosTimePlusTheFrame) {
    const auto dir = home_ / "undated";
    std::filesystem::create_directories(dir);
    const auto folder = index::FolderStore(db()).add_folder(dir.string());
    core::PhotoMeta m;
    m.kind = core::MediaKind::Video;
    // taken_at stays unset, which leaves the file time of 1,500,000,000,000 ms as the base for the
    // frame.
    const auto video =
        index::PhotoStore(db()).upsert_photo(*folder, (dir / "clip.mp4").string(), 1000, 1'500'000'000'000, m);
    const auto saved = frame(jpeg_bytes(), {{"x-video-id", std::to_string(*video)}, {"x-frame-ms", "3725000"}});
    ASSERT_TRUE(saved.ok) << saved.text;
    // 3,725,000 ms is 3600 + 120 + 5 seconds. A whole second has no fraction in the name, unlike
    // 1m23.500s above.
    EXPECT_EQ(saved.value.at("name"), "clip-1h02m05s.jpg");
    const auto id = saved.value.at("id").get<std::int64_t>();
    // The offset is added in milliseconds, 1,500,000,000,000 + 3,725,000, and the capture time is
    // that sum divided by 1000.
    EXPECT_EQ(scalar("SELECT mtime FROM photos WHERE id = " + std::to_string(id)), 1'500'003'725'000);
    EXPECT_EQ(scalar("SELECT taken_at FROM photos WHERE id = " + std::to_string(id)), 1'500'003'725);
}

}  // namespace
}  // namespace vexlo::app::testing
