// Jobs that write into the user's folders, killed (SIGKILL) at different
// points by the test: a kept file is recorded only once its whole bytes are
// on the disk, no file that looks whole is cut short, and the part files of
// the killed runs are swept at the next start while nothing the program did
// not make is touched.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "vexlo/app/shell/job_records.hpp"
#include "vexlo/core/job_journal.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/export/export_writer.hpp"
#include "vexlo/index/import/keep_imports.hpp"

namespace fs = std::filesystem;

namespace vexlo::app {
namespace {

constexpr int kFiles = 24;
constexpr int kKills = 10;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class JobKills : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vexlo-kills-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        lib_ = root_ / "Library";
        fs::create_directories(root_ / "data");
        fs::create_directories(root_ / "card");
        fs::create_directories(lib_);
        auto db = index::Db::open(root_ / "data" / "vexlo.db");
        ASSERT_TRUE(db) << db.error().log_form();
        lib_id_ = db->add_folder(lib_.string()).value();
        source_ = db->add_source((root_ / "card").string(), "vol:card", "card").value();
        for (int i = 0; i < kFiles; ++i) {
            const fs::path p = root_ / "card" / ("IMG_" + std::to_string(i) + ".jpg");
            // Each file its own bytes, large enough that a kill lands inside a copy.
            std::string bytes(768 * 1024 + std::size_t(i) * 4096, char('a' + i % 26));
            bytes.replace(0, std::to_string(i).size(), std::to_string(i));
            std::ofstream(p, std::ios::binary) << bytes;
            originals_[p.string()] = bytes;
            core::PhotoMeta m;
            ids_.push_back(db->upsert_photo(source_, p.string(), std::int64_t(bytes.size()), 1000, m).value());
        }
    }
    void TearDown() override { fs::remove_all(root_); }

    // Runs `job` in a child that writes one byte on `ready` after each step;
    // kills it after `steps` of them. False when the child ended by itself.
    template <class Job>
    bool kill_after(int steps, useconds_t extra, Job job) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            job(fds[1]);
            ::_exit(0);
        }
        ::close(fds[1]);
        char b;
        bool killed = true;
        for (int i = 0; i < steps; ++i)
            if (::read(fds[0], &b, 1) != 1) {
                killed = false;
                break;
            }
        if (killed) {
            if (extra) ::usleep(extra);
            ::kill(pid, SIGKILL);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(fds[0]);
        return killed && WIFSIGNALED(status);
    }

    core::JobJournal journal() const { return core::JobJournal(root_ / "data" / "jobs"); }

    // Every regular file below `dir`, by path relative to it.
    static std::set<std::string> files(const fs::path& dir) {
        std::set<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file()) out.insert(fs::relative(e.path(), dir).string());
        return out;
    }
    static bool is_our_part(const std::string& name) {
        return fs::path(name).filename().string().starts_with(".vexlo-copy-") || name.ends_with(".zip.part");
    }
    // Every file under `dir` that is not a part file holds some original's whole bytes.
    void expect_only_whole_files(const fs::path& dir, const std::set<std::string>& planted) {
        std::set<std::string> contents;
        for (const auto& [path, bytes] : originals_) contents.insert(bytes);
        for (const auto& name : files(dir)) {
            if (is_our_part(name) || planted.contains(name)) continue;
            EXPECT_TRUE(contents.contains(read_all(dir / name))) << name << " is cut short";
        }
    }

    fs::path root_;
    fs::path lib_;
    std::int64_t lib_id_ = 0, source_ = 0;
    std::vector<std::int64_t> ids_;
    std::map<std::string, std::string> originals_;
};

TEST_F(JobKills, AKeepKilledMidBatchRecordsOnlyWholeFilesAndItsPartsAreSwept) {
    // Not ours: another program's file of a like name, and a part file of
    // our name form whose run left no record.
    const std::set<std::string> planted{".vexlo-copy-mine.part", ".vexlo-copy-1-keep-0.part", "notes.part"};
    fs::create_directories(lib_);
    for (const auto& p : planted) std::ofstream(lib_ / p) << "someone's";

    const auto keep_in_child = [&](int ready) {
        auto db = index::Db::open(root_ / "data" / "vexlo.db");
        if (!db) ::_exit(2);
        const auto jobs = journal();
        job_records::begin(&jobs, "keep", lib_);
        index::keep::KeepRequest r{source_, ids_, lib_id_, index::keep::Layout{2}, std::nullopt, false, {}, std::nullopt};
        std::atomic<bool> stop{false};
        std::uint64_t last = 0;
        auto done = index::keep::run_keep(*db, r, stop, [&](const index::keep::KeepProgress& p) {
            if (p.done == last) return;
            last = p.done;
            [[maybe_unused]] auto w = ::write(ready, "x", 1);
        });
        job_records::end(&jobs, "keep");
        ::_exit(done ? 0 : 3);
    };

    const auto parts_now = [&] {
        std::set<std::string> out;
        for (const auto& n : files(lib_))
            if (is_our_part(n) && !planted.contains(n)) out.insert(n);
        return out;
    };
    int killed = 0, left_parts = 0;
    std::set<std::string> before;
    for (int round = 0; round < kKills; ++round) {
        // Later and later in the batch, at a different point within a file each time.
        killed += kill_after(1 + round % 3, useconds_t(round * 700), keep_in_child);
        auto db = index::Db::open(root_ / "data" / "vexlo.db");
        ASSERT_TRUE(db) << db.error().log_form();
        // Every kept file of the log holds its original's whole bytes.
        auto c = db->conn();
        auto stmt = c->prepare("SELECT path, dest_path FROM import_log");
        ASSERT_TRUE(stmt);
        while (stmt->step().value()) {
            const std::string from = stmt->text(0), to = stmt->text(1);
            ASSERT_TRUE(originals_.contains((root_ / "card" / from).string())) << from;
            EXPECT_EQ(read_all(to), originals_.at((root_ / "card" / from).string())) << to << " is logged as kept";
        }
        expect_only_whole_files(lib_, planted);
        // The job that ran again swept the part files the run before it left.
        const auto now = parts_now();
        for (const auto& n : before) EXPECT_FALSE(now.contains(n)) << n << " is left by an earlier run";
        left_parts += !now.empty();
        before = now;
    }
    EXPECT_GE(killed, kKills - 2) << "the kills landed after the batch";
    EXPECT_GT(left_parts, 0) << "no kill landed within a copy";

    // The next start sweeps what the killed runs left, and only that.
    job_records::tidy_at_start(journal());
    for (const auto& name : files(lib_))
        EXPECT_TRUE(!is_our_part(name) || planted.contains(name)) << name << " is left";
    for (const auto& p : planted) EXPECT_EQ(read_all(lib_ / p), "someone's") << p;
    EXPECT_TRUE(journal().records().empty());

    // A run to its end keeps every file once.
    EXPECT_FALSE(kill_after(kFiles + 1, 0, keep_in_child));
    auto db = index::Db::open(root_ / "data" / "vexlo.db");
    ASSERT_TRUE(db);
    EXPECT_EQ(db->conn()->query_int64("SELECT COUNT(DISTINCT path) FROM import_log").value(), kFiles);
    EXPECT_EQ(files(lib_).size(), std::size_t(kFiles) + planted.size());
    expect_only_whole_files(lib_, planted);
}

TEST_F(JobKills, AnExportKilledMidwayLeavesNoZipAndItsPartsAreSweptAtTheNextStart) {
    index::exporting::ExportPlan plan;
    for (const auto& [path, bytes] : originals_)
        plan.items.push_back({path, "set/" + fs::path(path).filename().string(), index::exporting::ExportHow::AsIs, 0,
                              bytes.size()});
    const fs::path out = root_ / "Exports";
    fs::create_directories(out);
    std::ofstream(out / ".vexlo-copy-mine.part") << "someone's";
    for (const bool zip : {true, false}) {
        SCOPED_TRACE(zip ? "zip" : "folder");
        const fs::path dest = out / (zip ? "photos.zip" : "photos");
        int killed = 0;
        for (int round = 0; round < kKills / 2; ++round) {
            killed += kill_after(1 + round, useconds_t(round * 500), [&](int ready) {
                const auto jobs = journal();
                if (zip) job_records::begin(&jobs, "export", dest.parent_path(), dest);
                else job_records::begin(&jobs, "export", dest);
                std::atomic<bool> stop{false};
                std::uint64_t last = 0;
                index::exporting::run_export(plan, {zip, dest.string()}, stop, [&](const index::exporting::ExportProgress& p) {
                    if (p.done == last) return;
                    last = p.done;
                    [[maybe_unused]] auto w = ::write(ready, "x", 1);
                });
                job_records::end(&jobs, "export");
            });
            EXPECT_FALSE(fs::exists(out / "photos.zip")) << "a zip cut short has no zip's name";
            if (!zip) expect_only_whole_files(dest, {});
        }
        EXPECT_GE(killed, kKills / 2 - 1);
        EXPECT_GT(std::ranges::count_if(files(out), [](const std::string& n) { return is_our_part(n); }), 1)
            << "no kill landed within a copy";
        job_records::tidy_at_start(journal());
        for (const auto& name : files(out))
            EXPECT_TRUE(!is_our_part(name) || name == ".vexlo-copy-mine.part") << name << " is left";
        EXPECT_EQ(read_all(out / ".vexlo-copy-mine.part"), "someone's");
    }
}

}  // namespace
}  // namespace vexlo::app
