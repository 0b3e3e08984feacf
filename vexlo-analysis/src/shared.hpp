// The state the pipeline's handle, its supervisor and the threads of each
// work cycle share. Fixed configuration, then one mutex per mutable part;
// no two of these mutexes are ever held at once, and none is held across a
// library call or a callback.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "intake.hpp"
#include "vexlo/analysis/engines.hpp"
#include "vexlo/analysis/pipeline.hpp"

namespace vexlo::analysis {

// Version text of the machine tags made by this pipeline.
inline constexpr const char* kTagsVersion = "tags-5";

template <class T>
class Guarded {
public:
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    template <class F>
    void update(F&& f) {
        std::lock_guard lock(mutex_);
        f(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

struct Shared {
    using Clock = std::chrono::steady_clock;

    explicit Shared(PipelineConfig config);

    // ---- fixed after start ----
    index::Db db;
    std::string thumbs;
    std::vector<std::string> labels;
    std::chrono::milliseconds interval;
    std::function<bool()> hold_off;
    unsigned workers;
    bool follow_effort;
    std::shared_ptr<const index::ReadGuard> reads;  // none: nothing is guarded

    // ---- mutable ----
    Intake intake;
    Guarded<std::function<void(const LatestItem&)>> latest_listener;
    Guarded<Clock::time_point> last_latest;
    Guarded<std::shared_ptr<const Embedder>> embedder;
    Guarded<std::shared_ptr<const FaceEngine>> face_engine;
    Guarded<std::shared_ptr<const TagIndex>> tag_index;
    Guarded<std::shared_ptr<const ArtIndex>> art_index;
    Guarded<std::vector<std::function<void()>>> reporters;
    Guarded<std::optional<std::string>> embed_error;
    Guarded<std::optional<std::string>> face_error;
    std::atomic<std::int64_t> pending_faces{0};
    std::optional<Clock::time_point> last_pairing;  // the supervisor's own
    std::atomic<std::uint64_t> generation{0};
    std::mutex wake_mutex;
    std::condition_variable wake;
    bool woken = false;
    std::atomic<bool> paused{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> parked{false};
    std::atomic<bool> hashing{true};

    void kick();
    // Waits for a kick, the stop or the timeout; a kick before the wait cuts it short.
    void wait(Clock::duration timeout);
    void report() const;
    // At most one photo report per 100 ms.
    void report_latest(const core::Photo& photo);
    void report_latest_now(const core::Photo& photo);
    bool held_off() const { return hold_off && hold_off(); }
    // The worker count in effect now: the effort level's, up to `workers`.
    unsigned effective_workers() const;

    // A library or thumbnail write that failed: "[{tag}] cannot store result
    // for {path}: {error}", once, unless the file's folder (when known) was
    // removed meanwhile.
    void store_failed(const char* tag, const std::string& path, std::optional<std::int64_t> folder_id,
                      const core::VexloError& error) const;
    template <class T>
    void check_stored(const char* tag, const core::Photo& photo, const core::Result<T>& result) const {
        if (!result) store_failed(tag, photo.path, photo.folder_id, result.error());
    }

    // Regroups people after 300 new or re-judged faces, or (with force) after any.
    void tidy_faces(bool force);

    // The supervisor loop; returns once `stop` is set.
    void run();
};

// Makes the machine tags of stored vectors whose tags are not current, 500 at
// a time, until none are left, `stop` is set, or a batch stored nothing.
// The number stored.
std::size_t backfill_tags(const index::Db& db, const std::string& version, const TagIndex& tags,
                          const std::atomic<bool>& stop);

}  // namespace vexlo::analysis
