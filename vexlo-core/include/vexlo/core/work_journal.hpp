// WorkJournal: a small file that says what work is under way, so that the
// start after a crash, a kill or a power cut knows what the stopped run was
// doing and can deal with it (leave a file alone, remove a half-written one).
//
// Each piece of work holds one slot of the file while it runs: begin() writes
// its record (a short text) with one pwrite, and the Entry it answers clears
// the slot when it goes. A process that dies leaves its records with the
// system, which still writes them out; a record that stays a second or more
// is also flushed (fdatasync) by the journal's own thread, so that a machine
// that stops during long work leaves it on disk as well. Short work costs two
// pwrites and no flush.
//
// When the process crashes (SIGSEGV, SIGBUS, SIGFPE, SIGILL or SIGABRT, as
// an outside library that overruns a buffer does), the crashing thread's own
// entries are flagged `crashed` before the signal takes its course: the next
// start knows which work brought the process down, not only what was under
// way beside it. A kill, a power cut, or a crash in a thread that held no
// entry leaves the records unflagged.
//
// open() takes the file for this process alone (another process gets an
// error), installs the crash flagging once per process, and reads what the
// last run left: `leftovers`. Their slots stay as they are until settle(),
// which the owner calls once it has dealt with them, so that a crash in
// between finds them again.
//
// Thread-safe: begin() and settle() may run on any thread at once; an entry
// ends on the thread that began it. An entry may outlive the journal (it
// keeps the file open).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/core/threads.hpp"

namespace vexlo::core {

class WorkJournal {
public:
    // The longest record a slot holds.
    static constexpr std::size_t kMaxRecord = 8192 - 16;

    static Result<std::unique_ptr<WorkJournal>> open(const std::filesystem::path& file);
    ~WorkJournal();
    WorkJournal(const WorkJournal&) = delete;
    WorkJournal& operator=(const WorkJournal&) = delete;

    struct Leftover {
        std::string record;
        bool crashed = false;  // the work of the thread that crashed the process
        bool operator==(const Leftover&) const = default;
    };
    // The records the last run left, in slot order.
    const std::vector<Leftover>& leftovers() const { return leftovers_; }
    // Clears the leftovers' slots for new work.
    Status settle();

    struct State;

    // One piece of work under way; ending it (or letting it go) clears its slot.
    class Entry {
    public:
        Entry() = default;
        Entry(Entry&& other) noexcept;
        Entry& operator=(Entry&& other) noexcept;
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        ~Entry() { end(); }
        // Whether the record is in the file.
        bool recorded() const { return state_ != nullptr; }
        void end();

    private:
        friend class WorkJournal;
        Entry(std::shared_ptr<State> state, std::size_t slot) : state_(std::move(state)), slot_(slot) {}
        std::shared_ptr<State> state_;
        std::size_t slot_ = 0;
    };

    // Records the work until the entry ends. A record longer than kMaxRecord,
    // or one the file refuses (a full disk), is not recorded: the work runs
    // unguarded, and standard error says so once per journal.
    Entry begin(std::string_view record);

private:
    explicit WorkJournal(std::shared_ptr<State> state, std::vector<Leftover> leftovers);
    std::shared_ptr<State> state_;
    std::vector<Leftover> leftovers_;
    ThreadGroup threads_{"journal"};
};

}  // namespace vexlo::core
