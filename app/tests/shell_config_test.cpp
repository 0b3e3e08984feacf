/*
 * Checks the shell's fixed identity and the way built-in pages are served: path lookup,
 * decompression, content types and the security policy. The tests compress small bodies with
 * Brotli, put them in an asset table and pass that to serve_page_file, which returns status,
 * headers and plain text. Script hashes travel beside the files in the table and end up in the
 * policy of HTML responses. The last test applies the same rules to the table really embedded in
 * the program.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include "vexlo/app/shell/shell_config.hpp"

namespace vexlo::app {
namespace {

std::vector<std::uint8_t> brotli(std::string_view text) {
    // The buffer must be big enough before the call, because the one-shot encoder does not grow
    // it. The library's bound for this input length sets the size, with 16 bytes to spare.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    // Goes in as the capacity of the buffer and comes back as the number of bytes written, which
    // the resize below needs to cut off the unused tail.
    std::size_t n = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &n, out.data());
    out.resize(n);
    return out;
}

TEST(ShellConfig, IdentityAndWindows) {
    EXPECT_EQ(kProductName, "Vexlo");
    EXPECT_EQ(kVersion, "0.3.1");
    EXPECT_EQ(kIdentifier, "app.vexlo.desktop");
    auto main = main_window();
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.page, "index.html");
    EXPECT_EQ(main.title, "Vexlo");
    // std::tie compares the four fields as one tuple, so the order here must be width, height,
    // then the two minimums.
    EXPECT_EQ(std::tie(main.width, main.height, main.min_width, main.min_height), std::make_tuple(1200, 800, 700, 500));
    auto viewer = viewer_window();
    EXPECT_EQ(viewer.page, "index.html?viewer=1");
    EXPECT_EQ(viewer.title, "Vexlo viewer");
    EXPECT_EQ(std::tie(viewer.width, viewer.height), std::make_tuple(900, 700));
}

TEST(ShellConfig, PolicyTextAndServedScriptHashes) {
    EXPECT_EQ(content_security_policy(),
              "default-src 'self'; img-src 'self' data: vexlo: http://vexlo.localhost; "
              "media-src 'self' vexlo: http://vexlo.localhost; style-src 'self' 'unsafe-inline'");
    std::vector<std::string> hashes = {script_hash("a"), script_hash("b"), script_hash("c")};
    std::string served = page_policy(hashes);
    // Serving only appends a script-src part to the base policy, with the hashes in the order
    // given, each after one space.
    EXPECT_EQ(served,
              content_security_policy() + "; script-src 'self' " + hashes[0] + " " + hashes[1] + " " + hashes[2]);
    EXPECT_NE(served.find("style-src 'self' 'unsafe-inline'"), std::string::npos);
}

TEST(ShellConfig, ScriptHashIsBase64OfSha256) {
    EXPECT_EQ(script_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(script_hash("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
    // A SHA-256 digest is 32 bytes, which base64 turns into 44 characters. With the 7 of "sha256-"
    // and two single quotes that makes 53, whatever the script's length.
    EXPECT_EQ(script_hash("console.log(1)").size(), 53u);
}

// Members are initialised in the order they are declared, so the compressed bodies must stay above
// files, and files and hashes above table. Moving table up would build it from members that do not
// exist yet.
struct Served : ::testing::Test {
    std::vector<std::uint8_t> page = brotli("<html>page</html>");
    std::vector<std::uint8_t> script = brotli("console.log(1)");
    std::vector<std::uint8_t> style = brotli("body{}");
    std::vector<std::uint8_t> other = brotli("<html>other</html>");
    // These bytes stand in for an asset that cannot be decompressed; the lookup must then go on as
    // if the path were not in the table.
    std::vector<std::uint8_t> damaged{1, 2, 3, 4, 5};
    std::vector<Asset> files{
        {"/index.html", page},         {"/assets/index-1.js", script}, {"/assets/index-1.css", style},
        {"/people/index.html", other}, {"/broken.html", damaged},
    };
    std::vector<std::string_view> hashes{"'sha256-one'", "'sha256-two'", "'sha256-three'"};
    AssetTable table{files, hashes};

    // Returns the first header with exactly this name, or an empty string if there is none, which
    // is how the tests below check that a header is absent.
    std::string header(const PageResponse& r, std::string_view name) {
        for (const auto& [k, v] : r.headers)
            if (k == name) return v;
        return "";
    }
};

TEST_F(Served, PathsAndFallbacks) {
    // Query and fragment are cut off and percent escapes decoded before the lookup, so
    // "/assets/index%2D1.js" finds index-1.js. A path without a file tries its own folder's
    // index.html, then the root page, which is why "/somewhere/else" still answers 200.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/", "<html>page</html>"},
        {"", "<html>page</html>"},
        {"/index.html", "<html>page</html>"},
        {"/index.html?viewer=1", "<html>page</html>"},
        {"/index.html#top", "<html>page</html>"},
        {"/people", "<html>other</html>"},  // the folder's own page
        {"/people/", "<html>other</html>"},
        {"/somewhere/else", "<html>page</html>"},
        {"/broken.html", "<html>page</html>"},  // damaged data counts as missing
        {"/assets/index%2D1.js", "console.log(1)"},
        {"/assets/index-1.js", "console.log(1)"},
    };
    for (const auto& [path, body] : cases) {
        auto r = serve_page_file(table, path, "vexlo-app://localhost");
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.body, body) << path;
        // The origin passed in by the caller comes back unchanged in this header.
        EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "vexlo-app://localhost") << path;
    }
}

TEST_F(Served, PagesCarryThePolicyScriptsAndStylesDoNot) {
    auto html = serve_page_file(table, "/", "o");
    EXPECT_EQ(html.content_type, "text/html");
    EXPECT_EQ(header(html, "Content-Security-Policy"),
              content_security_policy() + "; script-src 'self' 'sha256-one' 'sha256-two' 'sha256-three'");
    auto js = serve_page_file(table, "/assets/index-1.js", "o");
    EXPECT_EQ(js.content_type, "text/javascript");
    EXPECT_EQ(header(js, "Content-Security-Policy"), "");
    auto css = serve_page_file(table, "/assets/index-1.css", "o");
    EXPECT_EQ(css.content_type, "text/css");
    EXPECT_EQ(header(css, "Content-Security-Policy"), "");
}

TEST_F(Served, WithAVideoDoorPagesAllowItsOriginForMediaAndNameItsBase) {
    // The first value is the bare origin, the second that origin plus a path. The policy may name
    // only the origin, while the page needs the whole base to build its addresses.
    const VideoDoor door{"http://127.0.0.1:41234", "http://127.0.0.1:41234/0123456789abcdef0123456789abcdef"};
    auto html = serve_page_file(table, "/index.html?viewer=1", "o", &door);
    // The door's origin is added to media-src alone; img-src and the rest stay as they are without
    // a door.
    EXPECT_EQ(header(html, "Content-Security-Policy"),
              "default-src 'self'; img-src 'self' data: vexlo: http://vexlo.localhost; "
              "media-src 'self' vexlo: http://vexlo.localhost http://127.0.0.1:41234; "
              "style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-one' 'sha256-two' 'sha256-three'");
    // This page has no head element, so the meta tag goes in front of the whole text.
    EXPECT_EQ(html.body, "<meta name=\"vexlo-media\" content=\"" + door.base + "\"><html>page</html>");
    std::vector<std::uint8_t> headed = brotli("<html><head><title>t</title></head></html>");
    std::vector<Asset> one{{"/index.html", headed}};
    // When there is a head, the tag goes directly after its opening tag, ahead of the title.
    EXPECT_EQ(serve_page_file(AssetTable{one, {}}, "/", "o", &door).body,
              "<html><head><meta name=\"vexlo-media\" content=\"" + door.base + "\"><title>t</title></head></html>");
    auto js = serve_page_file(table, "/assets/index-1.js", "o", &door);
    EXPECT_EQ(js.body, "console.log(1)");
}

// The fallback needs an /index.html in the table. Without one, an unknown path ends as 404 instead
// of 200.
TEST_F(Served, NothingToServeIsNotFound) {
    std::vector<Asset> only{{"/a.js", script}};
    EXPECT_EQ(serve_page_file(AssetTable{only, {}}, "/x", "o").status, 404);
}

TEST(ShellConfig, EmbeddedTableHasThePageAndOneHashPerScript) {
    auto table = embedded_assets();
    int scripts = 0;
    bool page = false;
    for (const auto& a : table.files) {
        auto bytes = decompress_asset(a);
        ASSERT_TRUE(bytes) << a.path;
        if (a.path == "/index.html") {
            page = true;
            // Inline scripts run only if the policy allows them, and the listed hashes belong to
            // script files, so an inline block would be refused by the browser.
            EXPECT_EQ(bytes->find("<script>"), std::string::npos) << "the page holds no inline script";
        }
        if (a.path.ends_with(".js")) {
            ++scripts;
            bool listed = false;
            // The hash is taken over the decompressed bytes, since those are what the browser
            // receives.
            for (auto h : table.script_hashes) listed |= h == script_hash(*bytes);
            EXPECT_TRUE(listed) << a.path;
        }
    }
    EXPECT_TRUE(page);
    // The loop proves that each script has a listed hash; equal counts then catch entries left
    // over from scripts that are gone.
    EXPECT_EQ(std::size_t(scripts), table.script_hashes.size());
}

}  // namespace
}  // namespace vexlo::app
