// ThumbService: makes thumbnails on a small pool of worker threads.
//
// One job per thumbnail key; any number of requests wait on the same job; the
// newest request is made first (a stack, not a queue); a key whose job failed
// is answered with the same error for the retry window (300 s) without a new
// attempt. A ThumbService is a cheap handle: copies share one service, and the
// workers stop (after their current job) and are joined when the last copy is
// gone; jobs still waiting are then dropped with their callbacks uncalled.
//
// Thread-safety: every member may be called from any thread at once. Callbacks
// run outside the service's lock, on a worker thread (or on the caller's
// thread for a remembered failure), and may call request_with again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/image/thumbs.hpp"

namespace vexlo::image {

class ThumbService {
public:
    // (root, class, id, mtime, size, source) -> thumbnail path; thumbs::ensure_thumbnail by default.
    using Generator = std::function<core::Result<std::string>(const std::string& root, ThumbClass cls, std::int64_t id,
                                                              std::int64_t mtime, std::int64_t size,
                                                              const core::LibraryPath& source)>;
    // Called exactly once with the thumbnail path or the error.
    using Callback = std::function<void(const core::Result<std::string>&)>;

    struct PrefetchItem {
        ThumbClass cls = ThumbClass::Grid;
        std::int64_t id = 0;
        std::int64_t mtime = 0;
        std::int64_t size = 0;
        core::LibraryPath source;
    };

    static constexpr std::chrono::seconds kRetryWindow{300};

    // max(workers, 1) worker threads with ensure_thumbnail as generator. When
    // no worker can be started, every request fails at once.
    static ThumbService create(std::string root, unsigned workers);
    static ThumbService with_generator_and_retry(std::string root, unsigned workers, Generator generator,
                                                 std::chrono::steady_clock::duration retry);

    // A library file's source is read beneath its folder.
    void request_with(const ThumbKey& key, const core::LibraryPath& source, Callback callback) const;
    // Queues thumbnails nobody waits for, behind everything already queued,
    // skipping keys pending, failed recently or already on disk.
    void prefetch(const std::vector<PrefetchItem>& items) const;

    // Drops the remembered failures of a photo's thumbnails, so the next
    // request tries again at once (the user asked for the file to be read again).
    void forget_failures(std::int64_t id) const;
    // Drops every remembered failure (the disk that keeps the thumbnails had
    // no room for them, and now has).
    void forget_all_failures() const;

    const std::string& root() const;

    struct Inner;
    struct Guard;

private:
    ThumbService(std::shared_ptr<Inner> inner, std::shared_ptr<Guard> guard);
    std::shared_ptr<Inner> inner_;
    std::shared_ptr<Guard> guard_;
};

}  // namespace vexlo::image
