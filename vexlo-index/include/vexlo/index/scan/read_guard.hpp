// ReadGuard: a file that stopped the program while a decoder read it is not
// handed to a decoder again, so one bad file can never stop every start.
//
// Every reader that gives a library file to an outside decoder (metadata,
// stills, thumbnails, the analysis) first asks stopped(); when that is false
// it holds reading() for as long as the decoder may touch the file. reading()
// records the file in the read journal beside the library file (two pwrites
// per file, core::WorkJournal). When the program dies meanwhile, the next
// open() sorts out what the journal's last run left:
//   - a file whose read crashed the program (the journal flags the crashing
//     thread's work), or that was being read on its own, is stored as
//     unreadable with the reason kStoppedReading: stopped() is true for it
//     from then on, until its size or time changes or the user asks for it
//     to be read again (read_again), either of which clears the mark;
//   - a file that was only being read beside others when the program was
//     killed (no crash was seen: out of memory, a power cut) is suspected:
//     its next reading() waits until no other file is being read and keeps
//     the others waiting, so that if it stops the program again it is the
//     only one under way, and is then marked. A read that ends clears it.
//
// Thread-safe: every member may be called from any thread at once. A thread
// holds at most one Reading at a time (a second would wait for itself when
// a suspected file comes).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/core/work_journal.hpp"
#include "vexlo/index/storage/db.hpp"

namespace vexlo::index {

// The reason stored for a file that was being read when the program stopped.
inline constexpr const char* kStoppedReading = "Vexlo stopped while reading this file";

class ReadGuard : public std::enable_shared_from_this<ReadGuard> {
public:
    // Reads the marks and turns what the journal's last run left into marks.
    // A journal that cannot be opened (another process holds it) leaves the
    // guard without one: marks still hold, reads are not recorded.
    static core::Result<std::shared_ptr<ReadGuard>> open(Db db, const std::filesystem::path& journal);
    // A guard without a journal, over the marks already stored.
    static core::Result<std::shared_ptr<ReadGuard>> unrecorded(Db db);

    // True when the file, at this size and time, is marked unreadable: do not
    // decode it. A mark of an earlier version of the path is dropped here.
    bool stopped(const std::string& path, std::int64_t size, std::int64_t mtime) const;

    // One file being read; the record goes when this does.
    class Reading {
    public:
        Reading() = default;
        Reading(Reading&&) noexcept = default;
        Reading& operator=(Reading&& other) noexcept;
        ~Reading() { end(); }
        void end();

    private:
        friend class ReadGuard;
        std::shared_ptr<const ReadGuard> guard_;
        core::WorkJournal::Entry entry_;
        std::string path_;
        bool alone_ = false;
    };
    // Records the file as being read until the Reading ends; a suspected file
    // first waits to be the only one.
    Reading reading(const std::string& path, std::int64_t size, std::int64_t mtime) const;

    // The user asks for a marked file to be read again: its mark goes, so the
    // next reader decodes it, and a second stop marks it again.
    core::Status read_again(const std::string& path) const;

    // The stored row of a stopped file, kept as it is but shown as present
    // again (a scan found it); none when the path has no row.
    core::Result<std::optional<std::int64_t>> keep_stored(const std::string& path) const;

    // Test host only, set before the guard is shared: the process aborts once
    // a file of this name is recorded as being read, as a decoder that
    // crashes on it would.
    void abort_on(std::string file_name);

private:
    struct Mark {
        std::int64_t size = 0;
        std::int64_t mtime = 0;
        bool suspected = false;  // to be read on its own, not yet unreadable
    };
    ReadGuard(Db db, std::unordered_map<std::string, Mark> marks);
    void finished(const std::string& path, bool alone) const;
    // Logs a failed delete of a mark.
    void cleared(const std::string& path, const core::Status& deleted) const;

    Db db_;
    std::unique_ptr<core::WorkJournal> journal_;
    std::optional<std::string> abort_on_;
    mutable std::mutex mutex_;
    mutable std::condition_variable turns_;
    mutable std::unordered_map<std::string, Mark> marks_;
    mutable unsigned beside_ = 0;         // files being read beside each other
    mutable unsigned waiting_alone_ = 0;  // suspected files waiting for their turn
    mutable bool alone_ = false;          // a suspected file is being read
};

// (id, reason) of the photos among `ids` stored as unreadable at their
// current size and time, in id order.
core::Result<std::vector<std::pair<std::int64_t, std::string>>> unreadable_among(const Db& db,
                                                                                 const std::vector<std::int64_t>& ids);

}  // namespace vexlo::index
