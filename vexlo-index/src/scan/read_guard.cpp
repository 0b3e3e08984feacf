/*
 * Keeps a file that stopped the program from stopping it again at each start. Every read is
 * entered in a journal while it lasts; entries left by an earlier run become rows of
 * unreadable_files, either a mark with a reason or a mere suspicion without one. marks_ mirrors
 * those rows in memory under mutex_. A caller asks stopped() first, then holds a Reading for as
 * long as it reads; a suspected file waits until it can be read with no other beside it.
 */
#include "vexlo/index/scan/read_guard.hpp"

#include <sys/resource.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "storage/db_access.hpp"
#include "storage/shared_queries.hpp"
#include "vexlo/core/disk_room.hpp"

namespace vexlo::index {

namespace {

// A journal record: "{a|b} {size} {mtime} {path}", "a" for a file read alone,
// "b" for one read beside others.
struct Record {
    bool alone = false;
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    std::string path;
};

// The path goes last so that spaces in it need no quoting: "b 2048 1700 /p/a b.jpg" reads back
// whole.
std::string record_of(const Record& r) {
    return std::string(r.alone ? "a " : "b ") + std::to_string(r.size) + " " + std::to_string(r.mtime) + " " + r.path;
}

// Gives none for a record of another shape: a wrong first letter, a number that does not parse or
// an empty path.
std::optional<Record> parse_record(std::string_view text) {
    Record r;
    if (text.size() < 2 || (text[0] != 'a' && text[0] != 'b') || text[1] != ' ') return std::nullopt;
    r.alone = text[0] == 'a';
    const char* p = text.data() + 2;
    const char* end = text.data() + text.size();
    for (std::int64_t* v : {&r.size, &r.mtime}) {
        auto [next, ec] = std::from_chars(p, end, *v);
        if (ec != std::errc() || next == end || *next != ' ') return std::nullopt;
        p = next + 1;
    }
    if (p == end) return std::nullopt;
    r.path.assign(p, end);
    return r;
}

std::string file_name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Stores the mark (the reason) or the suspicion (no reason) of a file the
// last run was reading when it stopped.
core::Status store(const Db& db, const Record& r, bool unreadable) {
    auto c = DbAccess::writer(db);
    if (unreadable)
        return run(*c, "INSERT OR REPLACE INTO unreadable_files(path, size, mtime, reason) VALUES (?1, ?2, ?3, ?4)",
                   r.path, r.size, r.mtime, std::string(kStoppedReading));
    return run(*c, "INSERT OR REPLACE INTO unreadable_files(path, size, mtime, reason) VALUES (?1, ?2, ?3, NULL)",
               r.path, r.size, r.mtime);
}

}  // namespace

ReadGuard::ReadGuard(Db db, std::unordered_map<std::string, Mark> marks)
    : db_(std::move(db)), marks_(std::move(marks)) {}

// Loads the stored marks but attaches no journal, so reading() hands out empty Readings and takes
// no turns.
core::Result<std::shared_ptr<ReadGuard>> ReadGuard::unrecorded(Db db) {
    std::unordered_map<std::string, Mark> marks;
    {
        // The writer is held only inside this block and let go before `db` is moved into the
        // guard.
        auto c = DbAccess::writer(db);
        auto rows = all_rows(query(*c, "SELECT path, size, mtime, reason IS NULL FROM unreadable_files"),
                             [](sql::Statement& st) {
                                 return std::pair{st.text(0), Mark{st.int64(1), st.int64(2), st.int64(3) != 0}};
                             });
        if (!rows) return core::fail(rows.error());
        marks.insert(rows->begin(), rows->end());
    }
    return std::shared_ptr<ReadGuard>(new ReadGuard(std::move(db), std::move(marks)));
}

// A journal that cannot be opened costs only the recording; a mark that cannot be stored fails the
// call, unless the library's disk is full.
core::Result<std::shared_ptr<ReadGuard>> ReadGuard::open(Db db, const std::filesystem::path& journal_file) {
    auto journal = core::WorkJournal::open(journal_file);
    // Marks a full library disk refused: held in memory for this run, and
    // left in the journal for the next start to store.
    std::vector<std::pair<std::string, Mark>> held;
    if (!journal) {
        std::fprintf(stderr, "[scan] files being read are not recorded: %s\n", journal.error().log_form().c_str());
    } else {
        // Stored before the journal lets go of them, so a stop in between finds them again.
        for (const auto& left : (*journal)->leftovers()) {
            const auto r = parse_record(left.record);
            if (!r) continue;
            // One file is to blame only if its reader crashed or it was read alone. If two files
            // were being read side by side and neither entry is marked as crashed, both become
            // suspects; should one then stop the program while read alone, its "a" record makes it
            // unreadable next time.
            const bool unreadable = left.crashed || r->alone;
            if (auto stored = store(db, *r, unreadable); !stored) {
                if (!core::room::is_library_full(stored.error())) return core::fail(stored.error());
                held.push_back({r->path, Mark{r->size, r->mtime, !unreadable}});
                continue;
            }
            if (unreadable)
                std::fprintf(stderr, "[scan] %s: %s; it is left alone until it changes\n", r->path.c_str(),
                             kStoppedReading);
            else
                std::fprintf(stderr, "[scan] %s was being read when Vexlo stopped; it is read again on its own\n",
                             r->path.c_str());
        }
        // A single mark held back keeps the journal from being settled.
        if (!held.empty()) {
            std::fprintf(stderr,
                         "[scan] %zu files that were being read are kept aside until the library's disk has room\n",
                         held.size());
        } else if (auto settled = (*journal)->settle(); !settled) {
            std::fprintf(stderr, "[scan] %s\n", settled.error().log_form().c_str());
        }
    }
    auto guard = unrecorded(std::move(db));
    if (!guard) return guard;
    // Laid over the marks from the table, which lacks these or has an older row for the same path.
    for (auto& [path, mark] : held) (*guard)->marks_[path] = mark;
    if (journal) (*guard)->journal_ = std::move(*journal);
    return guard;
}

void ReadGuard::cleared(const std::string& path, const core::Status& deleted) const {
    if (!deleted)
        std::fprintf(stderr, "[scan] %s: its unreadable mark cannot be cleared: %s\n", path.c_str(),
                     deleted.error().log_form().c_str());
}

// True only for a mark with a reason whose size and time still match. A suspected file gives
// false, because it is to be read once more, alone.
bool ReadGuard::stopped(const std::string& path, std::int64_t size, std::int64_t mtime) const {
    {
        std::lock_guard lock(mutex_);
        const auto it = marks_.find(path);
        if (it == marks_.end()) return false;
        if (it->second.size == size && it->second.mtime == mtime) return !it->second.suspected;
        // Erased under mutex_, which is released before the writer is taken, so the two are not
        // held together.
        marks_.erase(it);
    }
    // The file changed since it stopped the program: it is read afresh.
    auto c = DbAccess::writer(db_);
    cleared(path,
            run(*c, "DELETE FROM unreadable_files WHERE path = ?1 AND (size != ?2 OR mtime != ?3)", path, size, mtime));
    return false;
}

// Blocks until the file may be read. A thread must end its own Reading before it asks for another,
// or it can wait for itself forever.
ReadGuard::Reading ReadGuard::reading(const std::string& path, std::int64_t size, std::int64_t mtime) const {
    if (!journal_) return {};
    bool alone = false;
    {
        std::unique_lock lock(mutex_);
        const auto it = marks_.find(path);
        alone = it != marks_.end() && it->second.suspected && it->second.size == size && it->second.mtime == mtime;
        if (alone) {
            // Counted before waiting, so that new ordinary readers hold back: with three files
            // being read, beside_ falls from 3 to 0 and the suspect gets its turn instead of being
            // overtaken endlessly.
            ++waiting_alone_;
            turns_.wait(lock, [&] { return !alone_ && beside_ == 0; });
            --waiting_alone_;
            alone_ = true;
        } else {
            turns_.wait(lock, [&] { return !alone_ && waiting_alone_ == 0; });
            ++beside_;
        }
    }
    Reading r;
    // Keeps the guard alive until the Reading ends.
    r.guard_ = shared_from_this();
    r.path_ = path;
    r.alone_ = alone;
    // Entered only once the turn is granted, so an "a" record means that no other guarded read was
    // under way.
    r.entry_ = journal_->begin(record_of(Record{alone, size, mtime, path}));
    if (abort_on_ && file_name(path) == *abort_on_) {
        std::fprintf(stderr, "[scan] stopping the program before %s is read, as asked\n", path.c_str());
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        std::abort();
    }
    return r;
}

// Gives the turn back and wakes all waiters, since lone and ordinary readers wait on the same
// condition for different things.
void ReadGuard::finished(const std::string& path, bool alone) const {
    {
        std::lock_guard lock(mutex_);
        if (alone) {
            alone_ = false;
            if (auto it = marks_.find(path); it != marks_.end() && it->second.suspected) marks_.erase(it);
        } else {
            --beside_;
        }
    }
    turns_.notify_all();
    // Read through on its own: no longer suspected.
    if (alone) {
        auto c = DbAccess::writer(db_);
        // Only a row without a reason is deleted; a stored mark stays.
        cleared(path, run(*c, "DELETE FROM unreadable_files WHERE path = ?1 AND reason IS NULL", path));
    }
}

ReadGuard::Reading& ReadGuard::Reading::operator=(Reading&& other) noexcept {
    if (this != &other) {
        // Ends the reading held so far, whose turn would otherwise never be given back.
        end();
        guard_ = std::move(other.guard_);
        entry_ = std::move(other.entry_);
        path_ = std::move(other.path_);
        alone_ = other.alone_;
    }
    return *this;
}

// The journal entry ends before the turn is passed on; otherwise a stop just then could leave this
// file's record beside that of a file read alone. A second call does nothing, as guard_ is empty
// by then.
void ReadGuard::Reading::end() {
    if (!guard_) return;
    entry_.end();
    guard_->finished(path_, alone_);
    guard_.reset();
}

// Forgets a mark or suspicion whatever size and time it has. The memory is cleared first, so if
// the delete fails the mark is gone for this run only.
core::Status ReadGuard::read_again(const std::string& path) const {
    {
        std::lock_guard lock(mutex_);
        marks_.erase(path);
    }
    auto c = DbAccess::writer(db_);
    return run(*c, "DELETE FROM unreadable_files WHERE path = ?1", path);
}

// Returns the photo's id, or none when no row has this path.
core::Result<std::optional<std::int64_t>> ReadGuard::keep_stored(const std::string& path) const {
    auto c = DbAccess::writer(db_);
    auto st = query(*c, "UPDATE photos SET missing = 0, reread = 0 WHERE path = ?1 RETURNING id", path);
    if (!st) return core::fail(st.error());
    auto row = st->step();
    if (!row) return core::fail(row.error());
    if (!*row) return std::optional<std::int64_t>{};
    // Read before run() steps the statement past this row.
    const std::int64_t id = st->int64(0);
    // Stepped to the end, so the change is committed now.
    if (auto done = st->run(); !done) return core::fail(done.error());
    return std::optional<std::int64_t>{id};
}

// To be set before any reading starts, since reading() looks at the name without taking mutex_.
void ReadGuard::abort_on(std::string file_name) { abort_on_ = std::move(file_name); }

// Suspected files are left out, and so are marks whose size or time differs from the photo's row.
core::Result<std::vector<std::pair<std::int64_t, std::string>>> unreadable_among(const Db& db,
                                                                                 const std::vector<std::int64_t>& ids) {
    auto c = DbAccess::writer(db);
    return all_rows(query(*c,
                          "SELECT p.id, u.reason FROM photos p JOIN unreadable_files u ON u.path = p.path AND "
                          "u.size = p.size AND u.mtime = p.mtime WHERE u.reason IS NOT NULL AND p.id IN "
                          "(SELECT value FROM json_each(?1)) ORDER BY p.id",
                          sql::id_list(ids)),
                    [](sql::Statement& st) {
                        return std::pair{st.int64(0), st.text(1)};
                    });
}

}  // namespace vexlo::index
