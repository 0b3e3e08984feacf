// Jobs that write into the user's folders, killed (SIGKILL) at chosen
// points: a child process runs the job and kills itself at the n-th write,
// sync or rename of the file layer, as a kill from outside lands there. A
// kept file is recorded only once its whole bytes are on the disk, no file
// that looks whole is cut short, and the part files of the killed runs are
// swept at the next start while nothing the program did not make is touched:
// keeping, exports and the sync copy.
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

#include "test_writer.hpp"
#include "vexlo/app/shell/job_records.hpp"
#include "vexlo/core/file_ops.hpp"
#include "vexlo/core/job_journal.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/index/export/export_writer.hpp"
#include "vexlo/index/import/keep_imports.hpp"
#include "vexlo/index/import/source_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/sync/sync_copy.hpp"
#include "vexlo/index/sync/sync_store.hpp"

namespace fs = std::filesystem;

namespace vexlo::app {
namespace {

constexpr int kFiles = 24;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The file layer of the child: the n-th call of one operation kills the
// process; a write is cut in half first.
struct KillAt : core::SystemFileOps {
    enum class Op { Write, Sync, Rename };
    Op op = Op::Write;
    int n = 1;
    int seen = 0;
    KillAt(Op o, int at) : op(o), n(at) {}
    KillAt(const KillAt& other) : core::SystemFileOps(), op(other.op), n(other.n) {}

    void here(Op o) {
        if (o == op && ++seen == n) ::raise(SIGKILL);
    }
    ssize_t write(int fd, const void* data, std::size_t size) override {
        if (op == Op::Write && seen + 1 == n && size > 1) {
            core::SystemFileOps::write(fd, data, size / 2);
            ::raise(SIGKILL);
        }
        here(Op::Write);
        return core::SystemFileOps::write(fd, data, size);
    }
    int fsync(int fd) override {
        here(Op::Sync);
        return core::SystemFileOps::fsync(fd);
    }
    int rename_at(int dir, const char* from, const char* to, bool replace) override {
        here(Op::Rename);
        return core::SystemFileOps::rename_at(dir, from, to, replace);
    }
};
using Op = KillAt::Op;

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
        lib_id_ = index::FolderStore(*db).add_folder(lib_.string()).value();
        source_ = index::SourceStore(*db).add_source((root_ / "card").string(), "vol:card", "card").value();
        for (int i = 0; i < kFiles; ++i) {
            const fs::path p = root_ / "card" / ("IMG_" + std::to_string(i) + ".jpg");
            // Each file its own bytes, large enough that a kill lands inside a copy.
            std::string bytes(768 * 1024 + std::size_t(i) * 4096, char('a' + i % 26));
            bytes.replace(0, std::to_string(i).size(), std::to_string(i));
            std::ofstream(p, std::ios::binary) << bytes;
            originals_[p.string()] = bytes;
            core::PhotoMeta m;
            ids_.push_back(
                index::PhotoStore(*db).upsert_photo(source_, p.string(), std::int64_t(bytes.size()), 1000, m).value());
        }
    }
    void TearDown() override { fs::remove_all(root_); }

    // Runs `job` in a child that dies at `at`; false when it ended by itself.
    template <class Job>
    static bool killed_at(const KillAt& at, Job job) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            KillAt ops = at;
            const core::ScopedFileOps in_force(ops);
            job();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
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

    const auto keep = [&] {
        auto db = index::Db::open(root_ / "data" / "vexlo.db");
        if (!db) ::_exit(2);
        const auto jobs = journal();
        job_records::begin(&jobs, "keep", lib_);
        index::keep::KeepRequest r{source_,      ids_,  lib_id_, index::keep::Layout{2},
                                   std::nullopt, false, {},      std::nullopt};
        std::atomic<bool> stop{false};
        auto done = index::keep::run_keep(*db, r, stop, {});
        job_records::end(&jobs, "keep");
        if (!done) ::_exit(3);
    };
    const auto parts_now = [&] {
        std::set<std::string> out;
        for (const auto& n : files(lib_))
            if (is_our_part(n) && !planted.contains(n)) out.insert(n);
        return out;
    };
    // Within a copy, between its bytes and its sync, between its sync and its
    // name, between its name and the log; each run keeps a few more files.
    const KillAt kills[] = {{Op::Write, 3}, {Op::Write, 2},  {Op::Sync, 3}, {Op::Rename, 2}, {Op::Sync, 6},
                            {Op::Write, 4}, {Op::Rename, 3}, {Op::Sync, 5}, {Op::Write, 2},  {Op::Rename, 1}};
    int left_parts = 0;
    std::set<std::string> before;
    for (const auto& at : kills) {
        EXPECT_TRUE(killed_at(at, keep)) << "the run ended before its kill";
        auto db = index::Db::open(root_ / "data" / "vexlo.db");
        ASSERT_TRUE(db) << db.error().log_form();
        // Every kept file of the log holds its original's whole bytes.
        auto c = index::test_writer(*db);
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
    EXPECT_GE(left_parts, 5) << "kills within a copy leave its part file";

    // The next start sweeps what the killed runs left, and only that.
    job_records::tidy_at_start(journal());
    for (const auto& name : files(lib_))
        EXPECT_TRUE(!is_our_part(name) || planted.contains(name)) << name << " is left";
    for (const auto& p : planted) EXPECT_EQ(read_all(lib_ / p), "someone's") << p;
    EXPECT_TRUE(journal().records().empty());

    // A run to its end keeps every file once.
    EXPECT_FALSE(killed_at({Op::Write, 1 << 30}, keep));
    auto db = index::Db::open(root_ / "data" / "vexlo.db");
    ASSERT_TRUE(db);
    EXPECT_EQ(index::test_writer(*db)->query_int64("SELECT COUNT(DISTINCT path) FROM import_log").value(), kFiles);
    EXPECT_EQ(files(lib_).size(), std::size_t(kFiles) + planted.size());
    expect_only_whole_files(lib_, planted);
}

TEST_F(JobKills, AnExportKilledMidwayLeavesNoZipAndItsPartsAreSweptAtTheNextStart) {
    index::exporting::ExportPlan plan;
    for (const auto& [path, bytes] : originals_)
        plan.items.push_back(
            {path, "set/" + fs::path(path).filename().string(), index::exporting::ExportHow::AsIs, 0, bytes.size()});
    const fs::path out = root_ / "Exports";
    fs::create_directories(out);
    std::ofstream(out / ".vexlo-copy-mine.part") << "someone's";
    for (const bool zip : {true, false}) {
        SCOPED_TRACE(zip ? "zip" : "folder");
        const fs::path dest = out / (zip ? "photos.zip" : "photos");
        const auto run = [&] {
            const auto jobs = journal();
            if (zip)
                job_records::begin(&jobs, "export", dest.parent_path(), dest);
            else
                job_records::begin(&jobs, "export", dest);
            std::atomic<bool> stop{false};
            index::exporting::run_export(plan, {zip, dest.string()}, stop,
                                         [](const index::exporting::ExportProgress&) {});
            job_records::end(&jobs, "export");
        };
        // A zip is written through a small buffer, a folder in one write per photo.
        const KillAt kills[] = {{Op::Write, zip ? 10 : 3},
                                {Op::Write, zip ? 3 : 2},
                                {Op::Sync, 3},
                                {Op::Rename, zip ? 1 : 2},
                                {Op::Write, zip ? 20 : 4}};
        for (const auto& at : kills) {
            EXPECT_TRUE(killed_at(at, run)) << "the run ended before its kill";
            EXPECT_FALSE(fs::exists(out / "photos.zip")) << "a zip cut short has no zip's name";
            if (!zip) expect_only_whole_files(dest, {});
        }
        EXPECT_GT(std::ranges::count_if(files(out), [](const std::string& n) { return is_our_part(n); }), 1)
            << "the last kill left its part file";
        job_records::tidy_at_start(journal());
        for (const auto& name : files(out))
            EXPECT_TRUE(!is_our_part(name) || name == ".vexlo-copy-mine.part") << name << " is left";
        EXPECT_EQ(read_all(out / ".vexlo-copy-mine.part"), "someone's");
    }
}

TEST_F(JobKills, ASyncCopyKilledMidwayLeavesOnlyWholeCopiesAndItsPartsAreSwept) {
    // The card's photos, as a library folder that feeds the sync folder.
    const fs::path phone = root_ / "phone", sync = root_ / "Family";
    fs::create_directories(sync);
    {
        auto db = index::Db::open(root_ / "data" / "vexlo.db");
        ASSERT_TRUE(db);
        const auto folder = index::FolderStore(*db).add_folder(phone.string());
        ASSERT_TRUE(folder);
        for (const auto& [path, bytes] : originals_) {
            const fs::path p = phone / fs::path(path).filename();
            fs::create_directories(phone);
            std::ofstream(p, std::ios::binary) << bytes;
            core::PhotoMeta m;
            m.taken_at = 1'717'000'000'000;
            ASSERT_TRUE(index::PhotoStore(*db).upsert_photo(*folder, p.string(), std::int64_t(bytes.size()), 1000, m));
        }
        ASSERT_TRUE(index::SyncStore(*db).set_master_folder(sync.string()));
        ASSERT_TRUE(index::SyncStore(*db).set_folder_feeds(*folder, true));
    }
    std::ofstream(sync / ".vexlo-copy-mine.part") << "someone's";
    const auto run = [&] {
        auto db = index::Db::open(root_ / "data" / "vexlo.db");
        if (!db) ::_exit(2);
        const auto jobs = journal();
        job_records::begin(&jobs, "sync", sync);
        std::atomic<bool> stop{false};
        auto done = index::copier::run(*db, stop, [](const index::copier::CopyProgress&) {});
        job_records::end(&jobs, "sync");
        if (!done) ::_exit(3);
    };
    const auto whole = [&] {
        std::set<std::string> contents;
        for (const auto& [path, bytes] : originals_) contents.insert(bytes);
        for (const auto& name : files(sync)) {
            if (is_our_part(name) || name == ".vexlo-sync") continue;
            EXPECT_TRUE(contents.contains(read_all(sync / name))) << name << " is cut short";
        }
    };
    const KillAt kills[] = {{Op::Write, 3}, {Op::Sync, 2}, {Op::Rename, 2}, {Op::Write, 5}};
    for (const auto& at : kills) {
        EXPECT_TRUE(killed_at(at, run)) << "the run ended before its kill";
        whole();
    }
    EXPECT_GT(std::ranges::count_if(files(sync), [](const std::string& n) { return is_our_part(n); }), 1)
        << "a kill within a copy left its part file";
    job_records::tidy_at_start(journal());
    for (const auto& name : files(sync))
        EXPECT_TRUE(!is_our_part(name) || name == ".vexlo-copy-mine.part") << name << " is left";
    EXPECT_EQ(read_all(sync / ".vexlo-copy-mine.part"), "someone's");

    // A run to its end copies every photo once.
    EXPECT_FALSE(killed_at({Op::Write, 1 << 30}, run));
    whole();
    EXPECT_EQ(std::ranges::count_if(files(sync), [](const std::string& n) { return n.ends_with(".jpg"); }), kFiles);
}

}  // namespace
}  // namespace vexlo::app
