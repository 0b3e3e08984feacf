// Test helpers: a library file and a photo folder in a fresh temporary
// folder, JPEG files drawn in code, and waiting for background work.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "eventually.hpp"
#include "test_writer.hpp"
#include "vexlo/image/thumbs.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/scan/scanner.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/sqlite.hpp"

namespace vexlo::analysis::testing {

namespace fs = std::filesystem;

// Owns one directory for its lifetime: made in the constructor, deleted with everything in it by
// the destructor. Copying is off because two owners would delete the same tree.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the X characters in place, so it needs a writable buffer, and path_ can
        // be taken from it only after the call.
        std::string tmpl = (fs::temp_directory_path() / "vexlo-analysis-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        // With an error code a failed removal is ignored; an exception leaving the destructor
        // would end the whole test program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A w x h JPEG whose pixels depend on `seed`, so different seeds give different files.
inline std::vector<std::uint8_t> jpeg_bytes(std::uint32_t w, std::uint32_t h, int seed) {
    image::Picture p;
    p.width = w;
    p.height = h;
    p.layout = image::PixelLayout::Rgb8;
    p.pixels.resize(std::size_t(w) * h * 3);
    // Channel c is x * (c + 1) + y * 3 + seed * 37, cut to its low byte. At (2, 1) with seed 1 red
    // is 2 + 3 + 37 = 42 and green 4 + 3 + 37 = 44. Seeds 256 apart give the same picture.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                p.pixels[(std::size_t(y) * w + x) * 3 + std::size_t(c)] =
                    std::uint8_t((x * (c + 1) + y * 3 + std::uint32_t(seed) * 37) & 0xff);
    auto bytes = image::jpeg::encode(p, 90);
    if (!bytes) throw std::runtime_error("cannot encode a test JPEG");
    return *bytes;
}

inline void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

using vexlo::testing::eventually;

class AnalysisTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto db = index::Db::open(dir_.path() / "vexlo.db");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so db() is not reached
        // while db_ is empty.
        ASSERT_TRUE(db) << db.error().log_form();
        db_.emplace(std::move(*db));
        auto id = index::FolderStore(*db_).add_folder(photos_dir().string());
        ASSERT_TRUE(id);
        folder_ = *id;
    }

    index::Db& db() { return *db_; }
    std::int64_t folder() const { return folder_; }
    fs::path photos_dir() const { return dir_.path() / "photos"; }
    fs::path thumbs_dir() const { return dir_.path() / "thumbs"; }

    // Writes a JPEG into the photo folder and answers it as a scan would hand it over.
    index::scanner::Candidate jpeg(const std::string& name, int seed, std::int64_t mtime = 1'700'000'000'000,
                                   std::uint32_t w = 64, std::uint32_t h = 48) {
        const auto path = photos_dir() / name;
        const auto bytes = jpeg_bytes(w, h, seed);
        write_file(path, bytes);
        // The size is that of the bytes just written, while mtime is simply the argument and not
        // the time the file has on disk.
        return index::scanner::Candidate{path.string(), folder_, std::int64_t(bytes.size()),
                                         mtime,         false,   core::MediaKind::Photo};
    }

    // Answers -1 both when the query fails and when it yields no value; only the failure also
    // marks the test as failed.
    std::int64_t scalar(const std::string& sql) {
        auto c = test_writer(db());
        auto v = c->query_int64(sql);
        EXPECT_TRUE(v) << (v ? "" : v.error().log_form());
        return v && *v ? **v : -1;
    }
    std::optional<std::string> text(const std::string& sql) {
        auto c = test_writer(db());
        auto v = c->query_text(sql);
        EXPECT_TRUE(v) << (v ? "" : v.error().log_form());
        return v ? *v : std::nullopt;
    }
    // ASSERT_TRUE returns from this helper alone: after a failed statement the calling test is
    // marked as failed but carries on.
    void exec(const std::string& sql) {
        auto c = test_writer(db());
        auto st = c->exec(sql);
        ASSERT_TRUE(st) << st.error().log_form() << "\n" << sql;
    }

    // Declared before db_ so that it is destroyed after it: the library is closed before its
    // folder is deleted.
    TempDir dir_;
    std::optional<index::Db> db_;
    std::int64_t folder_ = 0;
};

}  // namespace vexlo::analysis::testing
