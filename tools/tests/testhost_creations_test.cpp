// The creations: collages, edit previews and saved video frames.
// Each starts the real vexlo-testhost binary and talks HTTP to it on 127.0.0.1.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures.hpp"
#include "testhost_fixture.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/image/thumbs.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace {

namespace fs = std::filesystem;

// A library with one photo in a library folder, for the creations.
struct CreationsHost : TestHost {
    // Lies under home, so the inherited TearDown() removes it with the rest.
    fs::path pics;
    std::int64_t photo_id = 0;
    // A row in the database alone: beach.mov is never written to disk, so tests can use its id and
    // path but not its content.
    std::int64_t video_id = 0;

    // Replaces the inherited SetUp() without calling it, because the library has to be filled
    // before the host starts. The inherited TearDown() still ends the host and checks its exit
    // code.
    void SetUp() override {
        char tmpl[] = "/tmp/vexlo-testhost-XXXXXX";
        home = ::mkdtemp(tmpl);
        pics = home / "pics";
        fs::create_directories(pics);
        const fs::path data = home / "app.vexlo.desktop";
        fs::create_directories(data);
        // Sets the whole mode to 0700, whatever the umask left.
        fs::permissions(data, fs::perms::owner_all);
        vexlo::image::testing::write_jpeg((pics / "sea.jpg").string(), vexlo::image::testing::photo_like(640, 480));
        {
            // The inner block closes this connection before the host is started on the same data
            // folder.
            auto db = vexlo::index::Db::open(data / "vexlo.db");
            ASSERT_TRUE(db) << db.error().log_form();
            auto folder = vexlo::index::FolderStore(*db).add_folder(pics.string());
            ASSERT_TRUE(folder);
            vexlo::core::PhotoMeta m;
            m.width = 640;
            m.height = 480;
            // The size is read from the file just written, so the row agrees with what is on disk.
            auto id = vexlo::index::PhotoStore(*db).upsert_photo(*folder, (pics / "sea.jpg").string(),
                                                                 std::int64_t(fs::file_size(pics / "sea.jpg")),
                                                                 1'600'000'000'000, m);
            ASSERT_TRUE(id);
            photo_id = *id;
            vexlo::core::PhotoMeta v;
            v.kind = vexlo::core::MediaKind::Video;
            v.taken_at = 1'600'000'000;
            auto clip = vexlo::index::PhotoStore(*db).upsert_photo(*folder, (pics / "beach.mov").string(), 1000,
                                                                   1'600'000'000'000, v);
            ASSERT_TRUE(clip);
            video_id = *clip;
        }
        host = start(home, {"--endpoint", "models=http://127.0.0.1:9"});
        ASSERT_GT(host.port, 0) << "printed: " << host.line;
    }
};

// Follows a collage from the templates through the kept document to the saved file; the two text
// files put in the way make the save look for a free name.
TEST_F(CreationsHost, CollageTemplatesDocumentAndSaveWithAFreeName) {
    auto templates = ipc("collage_templates", "{}");
    ASSERT_EQ(templates->status, 200);
    // ordered_json keeps the keys in the order they were sent. The plain json type sorts them, and
    // the dump would not match the text below.
    const auto list = nlohmann::ordered_json::parse(templates->body);
    ASSERT_EQ(list.size(), 12u);
    EXPECT_EQ(list.at(0).dump(), R"({"id":"single","label":"One photo","cells":[{"x":0.0,"y":0.0,"w":1.0,"h":1.0}]})");

    // The refused document must leave nothing behind, so get_collage still answers null
    // afterwards.
    auto too_big = ipc("set_collage", nlohmann::json{{"doc", std::string(1'000'001, 'x')}}.dump());
    EXPECT_EQ(too_big->status, 400);
    EXPECT_EQ(too_big->body, R"("The collage is too big to keep.")");
    EXPECT_EQ(ipc("get_collage", "{}")->body, "null");
    // The document is JSON inside a JSON string, and it has to come back character for character,
    // not as an object.
    EXPECT_EQ(ipc("set_collage", R"({"doc":"{\"paper\":\"A4\"}"})")->status, 200);
    EXPECT_EQ(ipc("get_collage", "{}")->body, R"("{\"paper\":\"A4\"}")");

    const fs::path out = home / "out";
    fs::create_directories(out);
    // "Collage.png" and "Collage 2.png" are taken, so the save must choose "Collage 3.png". Their
    // content is no picture; it is enough that the names exist.
    std::ofstream(out / "Collage.png") << "one";
    std::ofstream(out / "Collage 2.png") << "two";
    // Covers the full sheet, with the same 0, 0, 1, 1 as the cell of the "single" template.
    const nlohmann::json frame = {{"photo_id", photo_id}, {"x", 0},         {"y", 0},   {"w", 1}, {"h", 1},
                                  {"focus_x", 0.5},       {"focus_y", 0.5}, {"zoom", 1}};
    nlohmann::json args = {{"paper_w_mm", 210},          {"paper_h_mm", 297}, {"dpi", 300},
                           {"background", "#ffffff"},    {"corner_mm", 0},    {"border_mm", 0},
                           {"border_colour", "#000000"}, {"shadow", false},   {"frames", {frame}}};
    const nlohmann::json choice = {{"dir", out.string()}, {"name", "Collage"}, {"format", "png"}, {"quality", 92},
                                   {"tag", ""},           {"library", false},  {"show", false}};
    auto saved = ipc("save_collage", nlohmann::json{{"args", args}, {"choice", choice}}.dump());
    ASSERT_EQ(saved->status, 200) << saved->body;
    EXPECT_EQ(nlohmann::json::parse(saved->body), (out / "Collage 3.png").string());
    std::ifstream png(out / "Collage 3.png", std::ios::binary);
    // A PNG starts with 8 bytes of signature, then 4 of chunk length and 4 of chunk type; the
    // width follows at byte 16 and the height at byte 20, both big-endian, so 24 bytes are enough.
    std::vector<unsigned char> head(24);
    png.read(reinterpret_cast<char*>(head.data()), 24);
    auto be32 = [&](std::size_t at) {
        return (head[at] << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3];
    };
    // Millimetres to pixels at 300 dpi, rounded to the nearest: 210 / 25.4 * 300 is 2480.3 and 297
    // / 25.4 * 300 is 3507.9, hence 2480 by 3508.
    EXPECT_EQ(be32(16), 2480);
    EXPECT_EQ(be32(20), 3508);

    // The other arguments stay valid, so the colour alone can cause the error. The reply is a JSON
    // string, which is why the quotes around the word are escaped.
    args["background"] = "white";
    auto colour = ipc("save_collage", nlohmann::json{{"args", args}, {"choice", choice}}.dump());
    EXPECT_EQ(colour->body, R"("\"white\" is not a colour (it should look like #rrggbb).")");
}

TEST_F(CreationsHost, EditPreviewsAndSavedFrames) {
    auto c = client();
    // An id that is no number, no id at all and the id of a video all give 404.
    EXPECT_EQ(c.Get("/vexlo/edit/abc", auth())->status, 404);
    EXPECT_EQ(c.Get("/vexlo/edit", auth())->status, 404);
    EXPECT_EQ(c.Get(("/vexlo/edit/" + std::to_string(video_id)).c_str(), auth())->status, 404);
    auto small = c.Get(("/vexlo/edit/" + std::to_string(photo_id) + "?e=10").c_str(), auth());
    ASSERT_TRUE(small);
    ASSERT_EQ(small->status, 200);
    EXPECT_EQ(small->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_EQ(small->get_header_value("Cache-Control"), "private, max-age=60");
    // Routes::scheme() leaves this header out of the answers it passes on.
    EXPECT_FALSE(small->has_header("Access-Control-Allow-Origin"));
    auto dims = vexlo::image::jpeg::dimensions(
        std::span(reinterpret_cast<const std::uint8_t*>(small->body.data()), small->body.size()));
    ASSERT_TRUE(dims);
    // The request asks for 10 but the longer side comes out as 64, so small values are raised to
    // that.
    EXPECT_EQ(std::max(dims->first, dims->second), 64u);
    auto turned = c.Get(("/vexlo/edit/" + std::to_string(photo_id) + "?t=1&e=100&m=1").c_str(), auth());
    dims = vexlo::image::jpeg::dimensions(
        std::span(reinterpret_cast<const std::uint8_t*>(turned->body.data()), turned->body.size()));
    ASSERT_TRUE(dims);
    // The quarter turn makes 640 by 480 into 480 by 640; with the longer side at 100 the other is
    // 480 * 100 / 640 = 75.
    EXPECT_EQ(*dims, std::pair(75u, 100u));

    // Three bytes for each pixel, all 90, make a plain grey picture to send as the frame.
    vexlo::image::Picture pic{32, 24, vexlo::image::PixelLayout::Rgb8, std::vector<std::uint8_t>(32 * 24 * 3, 90)};
    auto jpeg = vexlo::image::jpeg::encode(pic, 80);
    const std::string body(jpeg->begin(), jpeg->end());
    httplib::Headers headers = auth();
    headers.emplace("x-video-id", std::to_string(video_id));
    // With the octet-stream type the body is the picture itself, so the video and time travel as
    // headers. The time is still missing here and the command must refuse.
    auto missing = c.Post("/ipc/save_video_frame", headers, body, "application/octet-stream");
    EXPECT_EQ(missing->body, R"("The video and time were not sent.")");
    headers.emplace("x-frame-ms", "83500");
    auto saved = c.Post("/ipc/save_video_frame", headers, body, "application/octet-stream");
    ASSERT_EQ(saved->status, 200) << saved->body;
    const auto reply = nlohmann::json::parse(saved->body);
    // 83500 ms is 83.5 s, or 1 minute and 23.500 seconds, which the name gives after the video's
    // own stem.
    EXPECT_EQ(reply.at("name"), "beach-1m23.500s.jpg");
    EXPECT_TRUE(fs::exists(pics / "beach-1m23.500s.jpg"));
    auto tags = nlohmann::json::parse(ipc("list_tagged_ids", R"({"tag":"Video frame"})")->body);
    // The whole list is compared, so the new picture must be the one entry under this tag.
    EXPECT_EQ(tags, nlohmann::json::array({reply.at("id")}));
}

}  // namespace
