/*
 * Keys videos on a background thread so that copies can be found, and reports progress through a
 * status sink. Each pass of run_loop calls work_once for one small batch, then refreshes the
 * duplicate flags and recounts the status when each is due. The service steers the loop through
 * the shared Flags: interrupt ends a batch between two files, and the pass mutex is held for a
 * whole pass so that switching off can wait for it. The thread holds its own references to the
 * flags and the sink, not to the service.
 */
#include "vexlo/index/duplicates/duplicate_service.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "vexlo/core/effort.hpp"
#include "vexlo/core/perf.hpp"
#include "vexlo/index/duplicates/content_keys.hpp"
#include "vexlo/index/duplicates/duplicate_store.hpp"
#include "vexlo/index/scan/work_meter.hpp"

namespace vexlo::index::dupes {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Upper limits for one pass. A pass writes quick keys or full hashes, not both, so at most 64 or 8
// files are read under one hold of the pass mutex.
constexpr std::int64_t kQuickBatch = 64;
constexpr std::int64_t kHashBatch = 8;

// The key of one file, metered as the finder's work.
template <class F>
core::Result<std::string> keyed(const std::string& path, F&& key) {
    // The error_code form does not throw for a file that is gone. Its size is then metered as 0,
    // and the failure itself is left to key(path) to report.
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    auto busy = working::busy(working::kDupes, path, ec ? 0 : size);
    auto timer = core::perf::time(core::perf::Stage::Dupes);
    return key(path);
}

// Stored or not, the row is tried again at a later pass when storing failed.
std::int64_t stored(const Status& st) { return st ? 1 : 0; }

struct Sent {
    core::DupStatus status;
    // 2: send at the next chance; 1: the last status sent was held; 0: it was not.
    int state = 2;
};

// Leaves out paused and held: the loop compares paused itself, and state 1 tells it that a held
// status has to be replaced.
bool same_counts(const core::DupStatus& a, const core::DupStatus& b) {
    return a.done == b.done && a.total == b.total && a.groups == b.groups && a.extra_files == b.extra_files &&
           a.extra_bytes == b.extra_bytes && a.hidden == b.hidden;
}

void run_loop(std::stop_token token, Db db, BusyTest busy, std::shared_ptr<StatusSink> sink,
              std::shared_ptr<DupeService::Flags> flags) {
    std::optional<Clock::time_point> last_refresh;
    std::optional<Clock::time_point> last_check;
    std::int64_t stored_since_refresh = 0;
    Clock::duration check_every = 1s;
    Sent sent;
    const auto send = [&](core::DupStatus s) {
        (*sink)(s);
        sent.status = s;
    };
    // Either signal ends the loop: the stop flag set by the destructor, or the thread's own token.
    while (!flags->stop.load() && !token.stop_requested()) {
        core::effort::apply_to_this_thread();
        if (flags->paused.load() || !flags->enabled.load()) {
            core::sleep_unless_stopped(token, 200ms);
            continue;
        }
        if (busy && busy()) {
            // The held status goes out once per busy spell. In state 0 the last counts are reused
            // without a query; in state 2 they may be stale or absent, so they are counted, and a
            // failed count leaves state 2 for another try a second later.
            if (sent.state == 0) {
                auto s = sent.status;
                s.paused = flags->paused.load();
                s.held = true;
                send(s);
                sent.state = 1;
            } else if (sent.state == 2) {
                if (auto s = DuplicateStore(db).dup_status()) {
                    s->paused = flags->paused.load();
                    s->held = true;
                    send(*s);
                    sent.state = 1;
                }
            }
            core::sleep_unless_stopped(token, 1s);
            continue;
        }
        std::int64_t n = 0;
        {
            std::lock_guard pass(flags->pass);
            // Asked again under the mutex: set_enabled(false) may have cleared the flags since the
            // test above, and a refresh now would set them again.
            if (!flags->enabled.load()) continue;
            // Taking the request also clears it. With both times reset, the refresh and the count
            // are due in this very pass, and state 2 sends the status even if no figure changed.
            if (flags->refresh.exchange(false)) {
                last_refresh.reset();
                last_check.reset();
                sent.state = 2;
            }
            n = work_once(db, flags->interrupt, core::MediaKind::Video);
            // Keys stored since the last refresh make it due after 2 s, also when
            // this pass found nothing more: the last batch's copies show soon.
            stored_since_refresh += n;
            const auto due = stored_since_refresh > 0 ? 2s : 30s;
            if (!last_refresh || Clock::now() - *last_refresh > due) {
                // Failures are dropped: the next refresh tries again.
                if (auto r = DuplicateStore(db).refresh_dup_flags(); !r)
                    std::fprintf(stderr, "[dupes] cannot refresh the duplicate flags: %s\n",
                                 r.error().log_form().c_str());
                // Set after a failure too, so the retry waits 30 s, or 2 s once another key is
                // stored.
                last_refresh = Clock::now();
                stored_since_refresh = 0;
            }
            if (!last_check || Clock::now() - *last_check > check_every) {
                last_check = Clock::now();
                auto computed = DuplicateStore(db).dup_status();
                // Counting a very large library is not done more than a tenth of the time.
                check_every = std::max<Clock::duration>(1s, (Clock::now() - *last_check) * 10);
                if (auto s = std::move(computed)) {
                    s->paused = flags->paused.load();
                    if (sent.state == 2 || !same_counts(*s, sent.status) || s->paused != sent.status.paused ||
                        sent.state == 1)
                        send(*s);
                    // Holds also when nothing was sent, as the sink already has these same counts
                    // in a status that was not held.
                    sent.state = 0;
                }
            }
        }
        // Sleeps with the mutex released, which gives a waiting set_enabled(false) its chance. If
        // nothing could be stored n is 0, so failing writes are retried once a second instead of
        // every 20 ms.
        core::sleep_unless_stopped(token, n > 0 ? 20ms : 1000ms);
    }
}

}  // namespace

// Returns the number of rows stored, not of files tried. The interrupt is looked at only between
// files, so a key already being computed is finished and stored first.
std::int64_t work_once(const Db& db, const std::atomic<bool>& interrupt, core::MediaKind kind) {
    std::int64_t count = 0;
    auto quick = DuplicateStore(db).photos_needing_quick_key(kind, kQuickBatch);
    if (quick && !quick->empty()) {
        for (const auto& [id, path] : *quick) {
            if (interrupt.load()) return count;
            auto key = keyed(path, [](const std::string& p) { return quick_key(p); });
            // A failed key is stored as kUnreadable, not left NULL: a NULL would put the same file
            // into every later batch.
            count += stored(DuplicateStore(db).set_quick_key(id, key ? *key : std::string(kUnreadable)));
        }
        // Every video has a quick key before any is hashed in full.
        return count;
    }
    auto hash = DuplicateStore(db).photos_needing_hash(kind, kHashBatch);
    if (!hash) return 0;
    for (const auto& [id, path] : *hash) {
        if (interrupt.load()) return count;
        auto h = keyed(path, [](const std::string& p) { return full_hash(p); });
        // The marker takes an unreadable file out of every collision, so it is not tried again.
        count += stored(h ? DuplicateStore(db).set_hash(id, *h) : DuplicateStore(db).set_quick_key(id, kUnreadable));
    }
    return count;
}

// A paused start sets interrupt as well, the same pairing that set_paused keeps.
DupeService::DupeService(Db db, StatusSink sink, bool paused)
    : db_(std::move(db)), sink_(std::make_shared<StatusSink>(std::move(sink))), flags_(std::make_shared<Flags>()) {
    flags_->paused.store(paused);
    flags_->interrupt.store(paused);
}

core::Result<std::shared_ptr<DupeService>> DupeService::start(Db db, BusyTest busy, StatusSink sink) {
    return start_with(std::move(db), std::move(busy), std::move(sink), false);
}

// The thread's function captures db, sink and flags but not the service. Capturing the shared_ptr
// would keep the service alive through its own thread, and its destructor would never run.
core::Result<std::shared_ptr<DupeService>> DupeService::start_with(Db db, BusyTest busy, StatusSink sink, bool paused) {
    std::shared_ptr<DupeService> service(new DupeService(db, std::move(sink), paused));
    auto started =
        service->thread_.start("dupes", [db, busy = std::move(busy), sink = service->sink_, flags = service->flags_](
                                            std::stop_token token) { run_loop(token, db, busy, sink, flags); });
    if (!started) return core::fail(started.error());
    return service;
}

// The flags are set before the thread is stopped, so that a running batch ends after its current
// file.
DupeService::~DupeService() {
    flags_->stop.store(true);
    flags_->interrupt.store(true);
    thread_.stop();
}

// Resuming does not clear interrupt once stop is set. The status is sent from the caller's thread,
// so the sink must cope with calls from there and from the loop.
void DupeService::set_paused(bool paused) {
    flags_->paused.store(paused);
    flags_->interrupt.store(paused ? true : flags_->stop.load());
    if (auto s = DuplicateStore(db_).dup_status()) {
        s->paused = paused;
        (*sink_)(*s);
    }
}

void DupeService::set_enabled(bool enabled) {
    flags_->enabled.store(enabled);
    if (enabled) {
        flags_->refresh.store(true);
        flags_->interrupt.store(flags_->paused.load() ? true : flags_->stop.load());
        return;
    }
    // The order matters: enabled is already false and interrupt cuts the running batch short, then
    // the mutex waits for that pass to end. Only then are the flags cleared, so no refresh can
    // come after and set them again. The caller may wait as long as one file takes.
    flags_->interrupt.store(true);
    std::lock_guard pass(flags_->pass);
    if (auto st = DuplicateStore(db_).clear_dup_flags(); !st)
        std::fprintf(stderr, "[dupes] cannot show the duplicates again: %s\n", st.error().log_form().c_str());
}

}  // namespace vexlo::index::dupes
