// Model files: downloads into a hashed part file from a fake server on
// 127.0.0.1, the checks of files already present, and the failures, after
// each of which no part file is left.
#include "vexlo/analysis/models.hpp"

#include <openssl/sha.h>

#include <fstream>
#include <regex>

#include "analysis_fixture.hpp"
#include "model_server.hpp"

namespace vexlo::analysis {
namespace {

namespace fs = std::filesystem;
using testing::ModelServer;
using testing::TempDir;

// Gives lower-case hex, the form file_ok() accepts. DigestDecidesAlone checks this helper against
// a fixed digest, so the other tests can build their tables with it.
std::string sha256_of(const std::string& bytes) {
    unsigned char d[32];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
    return hex(std::span<const unsigned char, 32>(d, 32));
}

// A missing file reads as an empty string, so comparing it with expected bytes fails the test
// without an exception.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what the file held. The temporary stream is closed at the end of the statement, so the
// bytes can be read back as soon as this returns.
void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// With the error code, a folder that does not exist gives an empty iteration, and so false,
// instead of an exception.
bool any_part_file(const fs::path& dir) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".part") return true;
    return false;
}

// Each test gets its own folder and server, so request counts start at 0. The order of files_
// matters: vision comes first, and tests that spoil files_[1] rely on the first file having been
// completed by then.
class ModelFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Bigger than one 64 KiB piece, so progress is reported more than once.
        vision_ = std::string(200'000, 'v');
        // Varies every seventh byte so that the content is not uniform; the values wrap at 256, so
        // index 259 holds 3.
        for (std::size_t i = 0; i < vision_.size(); i += 7) vision_[i] = char(i);
        text_ = "text model bytes";
        server_.serve("/set/vision.onnx", vision_);
        server_.serve("/set/text.onnx", text_);
        // The vision entry claims 300,000 bytes though 200,000 are served, which lets tests tell
        // table sizes from real ones in the progress totals. The text entry's 16 is its true
        // length.
        files_ = {{"vision.onnx", server_.url("/set/vision.onnx"), sha256_of(vision_), 300'000},
                  {"text.onnx", server_.url("/set/text.onnx"), sha256_of(text_), 16}};
    }

    // The outcome of one call with its (done, total) reports in the order they came.
    struct Run {
        Status result;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    };
    // Records each report before asking go_on, so the report on which a test stops is in the list
    // too. Returning false from the callback is what cancels; without a go_on the run is never
    // stopped.
    Run ensure(const std::vector<ModelFile>& files, std::function<bool(std::uint64_t)> go_on = {}) {
        Run run;
        run.result = ensure_models(folder(), files, downloader_, [&](std::uint64_t done, std::uint64_t total) {
            run.progress.emplace_back(done, total);
            return go_on ? go_on(done) : true;
        });
        return run;
    }
    // Two levels below the temporary folder, neither made by the fixture, so ensure_models() has
    // to create both.
    fs::path folder() const { return dir_.path() / "models" / "set"; }

    TempDir dir_;
    ModelServer server_;
    // The flag admits plain http, which the fake server speaks; a downloader made without it
    // refuses these addresses, as TheProgramsDownloaderTakesHttpsOnly shows.
    HttpDownloader downloader_{true};
    std::string vision_, text_;
    std::vector<ModelFile> files_;
};

TEST_F(ModelFilesTest, DownloadsEveryFileAndThenOnlyChecksThem) {
    auto first = ensure(files_);
    ASSERT_TRUE(first.result) << first.result.error().log_form();
    EXPECT_EQ(read(folder() / "vision.onnx"), vision_);
    EXPECT_EQ(read(folder() / "text.onnx"), text_);
    EXPECT_FALSE(any_part_file(folder()));
    ASSERT_GE(first.progress.size(), 3u);
    // Equal neighbours are allowed; the count must only never fall, also where one file ends and
    // the next begins.
    for (std::size_t i = 1; i < first.progress.size(); ++i)
        EXPECT_GE(first.progress[i].first, first.progress[i - 1].first);
    // The total is known from the first report on and is the sum of the table sizes: 300,000 + 16.
    EXPECT_EQ(first.progress.front().second, 300'016u);
    EXPECT_EQ(server_.requests(), 2);

    // Intact files: no request, one report per file adding its table size
    // (the vision file is smaller than its table entry and still passes).
    auto second = ensure(files_);
    ASSERT_TRUE(second.result) << second.result.error().log_form();
    EXPECT_EQ(server_.requests(), 2);
    EXPECT_EQ(second.progress,
              (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{300'000, 300'016}, {300'016, 300'016}}));
}

TEST_F(ModelFilesTest, ADamagedFileIsFetchedAgainAndReplaced) {
    ASSERT_TRUE(ensure(files_).result);
    std::string damaged = vision_;
    // Flipping one bit keeps the length, so only the digest can reveal the damage.
    damaged[1000] ^= 1;
    write(folder() / "vision.onnx", damaged);
    write(folder() / "vision.onnx.part", vision_.substr(0, 500));  // a download that was killed
    auto run = ensure(files_);
    ASSERT_TRUE(run.result) << run.result.error().log_form();
    EXPECT_EQ(read(folder() / "vision.onnx"), vision_);
    EXPECT_FALSE(any_part_file(folder()));
    // Two requests from the first run and one for the vision file; the intact text file is not
    // fetched again.
    EXPECT_EQ(server_.requests(), 3);
}

// Each case spoils only the second file, so every run first completes the vision file and then
// fails. That shows both that the failed file leaves nothing behind and that finished work is
// kept.
TEST_F(ModelFilesTest, FailuresLeaveNoPartFile) {
    struct Case {
        const char* name;
        // Gets a copy of the table to edit, and may also set up the server for its case.
        std::function<void(std::vector<ModelFile>&)> change;
        // Only the start is compared, because the rest of a message can depend on the system or
        // the library.
        std::string expected_start;
        ModelTrouble trouble;  // what the user is told
    };
    const std::vector<Case> cases{
        {"not found", [&](auto& f) { f[1].source = server_.url("/set/missing.onnx"); },
         "download failed: The requested URL returned error: 404", ModelTrouble::Server},
        {"other bytes", [&](auto& f) { f[1].sha256 = sha256_of("something else"); }, "checksum mismatch for text.onnx",
         ModelTrouble::Damaged},
        {"nobody listening", [&](auto& f) { f[1].source = "http://127.0.0.1:1/set/text.onnx"; },
         "download failed: ", ModelTrouble::Offline},
        {"too many redirects",
         [&](auto& f) {
             // Seven redirects, /hop0 to /hop7, exceed the limit of five. /hop7 is not served, but
             // the limit ends the transfer before it is asked for, so the error names the limit
             // and not a 404.
             for (int i = 0; i < 7; ++i) server_.redirect("/hop" + std::to_string(i), "/hop" + std::to_string(i + 1));
             f[1].source = server_.url("/hop0");
         },
         "download failed: Maximum (5) redirects followed", ModelTrouble::Server},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Without this the vision file of the previous case would still be there, and finding it
        // below would prove nothing about this run.
        fs::remove_all(folder(), ec);
        auto files = files_;
        c.change(files);
        auto run = ensure(files);
        ASSERT_FALSE(run.result);
        EXPECT_TRUE(run.result.error().text().starts_with(c.expected_start)) << run.result.error().text();
        EXPECT_EQ(trouble_of(run.result.error()), c.trouble);
        EXPECT_FALSE(any_part_file(folder()));
        // The file finished before the failing one stays.
        EXPECT_EQ(read(folder() / "vision.onnx"), vision_);
        EXPECT_FALSE(fs::exists(folder() / "text.onnx"));
    }
}

// The digest in the table stays that of text_, since the bytes come from the redirect's target.
TEST_F(ModelFilesTest, ARedirectWithinTheLimitIsFollowed) {
    server_.redirect("/moved/text.onnx", "/set/text.onnx");
    auto files = files_;
    files[1].source = server_.url("/moved/text.onnx");
    auto run = ensure(files);
    ASSERT_TRUE(run.result) << run.result.error().log_form();
    EXPECT_EQ(read(folder() / "text.onnx"), text_);
}

TEST_F(ModelFilesTest, StoppingFromProgressCancelsAndLeavesNoPartFile) {
    // Goes on up to 65,535 bytes and stops at the first report at or above 65,536. The vision file
    // has 200,000 bytes, so the stop falls inside the first download and neither file is
    // completed.
    auto run = ensure(files_, [](std::uint64_t done) { return done < 65'536; });
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().log_form(), "cancelled");
    EXPECT_FALSE(any_part_file(folder()));
    EXPECT_FALSE(fs::exists(folder() / "vision.onnx"));

    // Stopping on the report of an intact file cancels as well.
    ASSERT_TRUE(ensure(files_).result);
    auto checked = ensure(files_, [](std::uint64_t) { return false; });
    ASSERT_FALSE(checked.result);
    EXPECT_EQ(checked.result.error().log_form(), "cancelled");
    // The one report is that of the vision file; the text file is not reached after the stop.
    EXPECT_EQ(checked.progress.size(), 1u);
}

// Here the progress callback always says go on, so only the stop token can end the run. That
// matters while a server sends nothing and there is no progress to report.
TEST_F(ModelFilesTest, AStopEndsADownloadThatWaitsForAnAnswer) {
    auto files = files_;
    files[0].source = server_.url("/stall");
    std::stop_source stop;
    // Declared after the stop source it refers to, so it is joined before that source is
    // destroyed. The 300 ms give the request time to reach the server and wait there.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.request_stop();
    });
    auto run = ensure_models(
        folder(), files, downloader_, [](auto, auto) { return true; }, stop.get_token());
    ASSERT_FALSE(run);
    // Not the server's late 503: the transfer was ended while it waited.
    EXPECT_EQ(run.error().log_form(), "cancelled");
    EXPECT_FALSE(any_part_file(folder()));
}

TEST_F(ModelFilesTest, FoldersThatCannotBeMadeOrWrittenInto) {
    // An empty list still makes the folder and reports nothing.
    auto empty = ensure({});
    ASSERT_TRUE(empty.result) << empty.result.error().log_form();
    EXPECT_TRUE(fs::is_directory(folder()));
    EXPECT_TRUE(empty.progress.empty());

    // A directory in the part file's place cannot be opened for writing.
    fs::create_directories(folder() / "vision.onnx.part");
    // The error must name the part file, not the final file, and count as a disk problem.
    auto blocked = ensure(files_);
    ASSERT_FALSE(blocked.result);
    EXPECT_TRUE(blocked.result.error().log_form().starts_with("cannot write " +
                                                              (folder() / "vision.onnx.part").string() + ": "))
        << blocked.result.error().log_form();
    EXPECT_EQ(trouble_of(blocked.result.error()), ModelTrouble::Disk);

    // A file where the set's folder should be made.
    write(dir_.path() / "plain-file", "x");
    auto run = ensure_models(dir_.path() / "plain-file" / "set", files_, downloader_, [](auto, auto) { return true; });
    ASSERT_FALSE(run);
    EXPECT_TRUE(
        run.error().log_form().starts_with("cannot create " + (dir_.path() / "plain-file" / "set").string() + ": "))
        << run.error().log_form();
    EXPECT_EQ(trouble_of(run.error()), ModelTrouble::Disk);
    // Holds for all three calls: an unusable folder or part file is found before anything is
    // requested.
    EXPECT_EQ(server_.requests(), 0);
}

TEST_F(ModelFilesTest, TheProgramsDownloaderTakesHttpsOnly) {
    // Built without the flag, as opposed to the fixture's downloader_. The table still holds http
    // addresses, and the count of 0 shows that they are refused before a connection delivers a
    // request.
    HttpDownloader https_only;
    auto run = ensure_models(folder(), files_, https_only, [](auto, auto) { return true; });
    ASSERT_FALSE(run);
    EXPECT_TRUE(run.error().log_form().starts_with("download failed: ")) << run.error().log_form();
    EXPECT_EQ(server_.requests(), 0);
}

// file_ok() gets no size, so the table's size cannot make a file fail; this is why the
// 200,000-byte vision file passes with an entry of 300,000.
TEST(ModelFileCheck, DigestDecidesAlone) {
    TempDir dir;
    const auto path = dir.path() / "f";
    write(path, "abc");
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(sha256_of("abc"), abc);
    EXPECT_TRUE(file_ok(path, abc));
    // The same digest in capitals is refused: digests are compared as lower-case text, so the
    // tables must be written that way.
    EXPECT_FALSE(file_ok(path, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
    // One digit short; a matching beginning is not enough.
    EXPECT_FALSE(file_ok(path, abc.substr(0, 63)));
    EXPECT_FALSE(file_ok(dir.path() / "missing", abc));
    EXPECT_FALSE(file_ok(dir.path(), abc));  // a folder cannot be read to its end
}

// Pinned to one revision (a 40-digit commit in the path, not a branch), so a
// change upstream cannot turn every new install into a checksum mismatch.
TEST(ModelTables, EverySourceIsHttpsAtAFixedRevisionWithAFullDigest) {
    // The slashes on both sides make the 40 digits a whole path segment, so a longer hex name does
    // not match.
    const std::regex revision("/[0-9a-f]{40}/");
    for (const ModelSet* set : {&clip_models(), &face_models()}) {
        for (const auto& f : set->files) {
            SCOPED_TRACE(set->name + "/" + f.name);
            EXPECT_TRUE(f.source.starts_with("https://"));
            EXPECT_TRUE(std::regex_search(f.source, revision)) << f.source;
            EXPECT_EQ(f.sha256.size(), 64u);
            // Together with the length of 64 this makes it a full lower-case digest, the only form
            // file_ok() can match.
            EXPECT_EQ(f.sha256.find_first_not_of("0123456789abcdef"), std::string::npos);
            EXPECT_GT(f.size, 0u);
        }
    }
}

TEST(ModelTables, ATestHostPointsDownloadsElsewhereAndReplacesDigestsFromAManifest) {
    // The base ends in a slash here, and the expected address below has just one at the joint; the
    // set's name becomes a folder in the path. Only text is built, so nothing needs to listen on
    // that port.
    const ModelSet moved = from_base(clip_models(), "http://127.0.0.1:9/base/");
    ASSERT_EQ(moved.files.size(), 3u);
    EXPECT_EQ(moved.files[0].source, "http://127.0.0.1:9/base/clip-b32-q8-1/vision.onnx");
    EXPECT_EQ(moved.files[0].sha256, clip_models().files[0].sha256);

    TempDir dir;
    write(dir.path() / "m.json",
          R"({"clip-b32-q8-1":{"vision.onnx":{"size":5,"sha256":"aa"},"text.onnx":{"size":6,"sha256":"bb"},)"
          R"("tokenizer.json":{"size":7,"sha256":"cc"}}})");
    // The manifest is keyed by set name, then file name. It replaces size and digest and leaves
    // the source, so it can be applied after from_base().
    auto replaced = with_manifest(moved, dir.path() / "m.json");
    ASSERT_TRUE(replaced) << replaced.error().log_form();
    EXPECT_EQ(replaced->files[2].size, 7u);
    EXPECT_EQ(replaced->files[2].sha256, "cc");
    EXPECT_EQ(replaced->files[2].source, moved.files[2].source);

    // Lists one of the three files. A manifest that does not cover the whole set is an error, as
    // is one that does not exist.
    write(dir.path() / "short.json", R"({"clip-b32-q8-1":{"vision.onnx":{"size":5,"sha256":"aa"}}})");
    EXPECT_FALSE(with_manifest(moved, dir.path() / "short.json"));
    EXPECT_FALSE(with_manifest(moved, dir.path() / "none.json"));
}

}  // namespace
}  // namespace vexlo::analysis
