// DupeService: the background finder of exact duplicates. One owned thread
// gives videos their content keys (photos get theirs from the analysis), keeps
// the duplicate flags of the whole library true to the stored hashes and
// reports its figures through a status callback.
//
// Thread safety: every member may be called from any thread. The callback is
// called on the finder's thread, and on the caller's by set_paused, so it must
// be safe from any thread. Dropping the service stops and joins its thread; a
// batch of key work stops before its next file.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "vexlo/core/duplicates.hpp"
#include "vexlo/core/error.hpp"
#include "vexlo/core/threads.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/duplicates/duplicate_flags.hpp"

namespace vexlo::index::dupes {

using StatusSink = std::function<void(const core::DupStatus&)>;
using BusyTest = std::function<bool()>;

// One batch of key work of that kind: quick keys of up to 64 files, or, when
// none lacks one, content hashes of up to 8 whose quick keys collide. The
// number of keys stored; stops before the next file once `interrupt` is set.
std::int64_t work_once(const Db& db, const std::atomic<bool>& interrupt, core::MediaKind kind);

class DupeService {
public:
    // The thread starts at once; `busy` answers true while a library scan runs.
    static core::Result<std::shared_ptr<DupeService>> start(Db db, BusyTest busy, StatusSink sink);
    static core::Result<std::shared_ptr<DupeService>> start_with(Db db, BusyTest busy, StatusSink sink, bool paused);
    ~DupeService();
    DupeService(const DupeService&) = delete;
    DupeService& operator=(const DupeService&) = delete;

    // Sends the status with the new pause value at once, on this thread.
    void set_paused(bool paused);
    // Off clears every flag (every copy shows again) once a running pass has ended, so no
    // refresh flags copies after it; on forces a full refresh and a status.
    void set_enabled(bool enabled);
    bool is_paused() const { return flags_->paused.load(); }
    bool is_enabled() const { return flags_->enabled.load(); }

    struct Flags {
        std::atomic<bool> stop{false};
        std::atomic<bool> paused{false};
        std::atomic<bool> enabled{true};
        std::atomic<bool> refresh{false};
        std::atomic<bool> interrupt{false};
        // Held by the finder for one pass of key work and flag refresh, so that
        // switching off waits for a running refresh before clearing the flags.
        std::mutex pass;
    };

private:
    DupeService(Db db, StatusSink sink, bool paused);

    Db db_;
    std::shared_ptr<StatusSink> sink_;
    std::shared_ptr<Flags> flags_;
    core::ThreadGroup thread_{"dupes"};
};

}  // namespace vexlo::index::dupes
