// Test helpers: a library file in a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "temp_folder.hpp"
#include "test_writer.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/storage/sqlite.hpp"

namespace vexlo::index {

// The moment (November 2023) the tests' photos are taken around.
inline constexpr std::int64_t T = 1'700'000'000;

}  // namespace vexlo::index

namespace vexlo::index::testing {

class TempDir {
public:
    const std::filesystem::path& path() const { return folder_.path; }
    std::filesystem::path operator/(const std::string& name) const { return folder_.path / name; }

private:
    ::vexlo::testing::TempFolder folder_{"vexlo-index"};
};

// A fresh library "vexlo.db" in its own temporary folder.
class LibraryTest : public ::testing::Test {
protected:
    // A derived fixture that overrides this has to call it before using the library.
    void SetUp() override { reopen(); }

    // Also serves tests that change the file and need the work done on opening to run again.
    void reopen() {
        // The old library is closed before the same file is opened again. If opening fails, db_
        // stays empty.
        db_.reset();
        auto db = Db::open(dir_ / "vexlo.db");
        ASSERT_TRUE(db) << db.error().log_form();
        db_.emplace(std::move(*db));
    }

    // Valid only after reopen() has succeeded, as the optional is not checked here.
    Db& db() { return *db_; }

    // Runs SQL directly on the writer (fixtures and checks).
    void exec(const std::string& sql) {
        // The loan holds the writer's mutex until this function ends, so a test should not call it
        // while keeping a loan of its own.
        auto c = test_writer(db());
        auto st = c->exec(sql);
        ASSERT_TRUE(st) << st.error().log_form() << "\n" << sql;
    }
    std::int64_t scalar(const std::string& sql) {
        auto c = test_writer(db());
        auto v = c->query_int64(sql);
        EXPECT_TRUE(v) << (v ? "" : v.error().log_form());
        // A query that fails or yields no value gives -999999. Only the failure is reported by
        // itself; a missing value shows through the number.
        return v && *v ? **v : -999999;
    }
    // For queries where having no value is a valid answer: it comes back as nullopt.
    std::optional<std::int64_t> opt_scalar(const std::string& sql) {
        auto c = test_writer(db());
        auto v = c->query_int64(sql);
        EXPECT_TRUE(v);
        return v ? *v : std::nullopt;
    }

    std::int64_t folder(const std::string& path = "/photos") {
        auto id = FolderStore(db()).add_folder(path);
        EXPECT_TRUE(id);
        return id ? *id : 0;
    }

    // Stores one photo; `n` makes the path unique.
    std::int64_t photo(std::int64_t folder_id, const std::string& name, std::optional<std::int64_t> taken,
                       core::MediaKind kind = core::MediaKind::Photo, std::optional<double> lat = std::nullopt,
                       std::optional<double> lon = std::nullopt) {
        core::PhotoMeta m;
        m.taken_at = taken;
        m.kind = kind;
        m.gps_lat = lat;
        m.gps_lon = lon;
        // The path is under /photos whatever folder is passed, so the same name used for two
        // folders gives the same path.
        auto id = PhotoStore(db()).upsert_photo(folder_id, "/photos/" + name, 100, 1'600'000'000'000, m);
        EXPECT_TRUE(id) << (id ? "" : id.error().log_form());
        return id ? *id : 0;
    }

    // Declared before db_, so that on destruction the library closes before its folder object
    // goes.
    TempDir dir_;
    std::optional<Db> db_;
};

}  // namespace vexlo::index::testing
