// Library scan jobs: bring the library up to date with a list of library
// folders. One job runs at a time in the process (the scan gate); every wish
// to scan goes through request_scan, which starts a job, hands the folders to
// the running job's queue, or waits on a thread of its own until the gate is
// free, so a request is never lost and never refused.
//
// A job walks each local folder with the scanner and lists each cloud-library
// root through its provider; it hands new and changed files to the analysis
// pipeline's intake (the pipeline reads and stores them), marks files that
// went as missing, and reports "scan-progress", "scan-error" and exactly one
// "scan-done". At its end it wakes the analysis and people services and asks
// for the grid thumbnails of the newest stills.
//
// Thread-safety: every function may be called from any thread. The job runs
// on a thread of its own, owned by the app's jobs, and sends its events from it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/image/thumb_service.hpp"
#include "vexlo/index/scan/scan_gate.hpp"
#include "vexlo/index/scan/scan_queue.hpp"

namespace vexlo::index {
class Db;
}

namespace vexlo::app {

class App;
struct AppState;

// Where the ids of one request went.
struct Placed {
    enum class Case : std::uint8_t { Started, Placed, LeftOver };
    Case kind = Case::Placed;
    std::vector<std::int64_t> left;  // LeftOver: the ids still unplaced, in the given order
    bool queued = false;             // some id was taken by the running job's queue
};

using StartJob = std::function<void(std::vector<std::int64_t> ids, index::scanner::ScanGuard guard)>;

// Tries the gate, else offers the ids to the running job's queue, up to
// `tries` times with `pause` between; `start` is called at most once.
Placed place_folders(std::vector<std::int64_t> ids, const index::scanner::ScanGate& gate,
                     index::queue::ScanQueue& queue, int tries, std::chrono::milliseconds pause, const StartJob& start);

// Holds the caller for about 2 s at most. True when some folder joined the
// running job's queue or was left to wait for the gate. Fails only when the
// job's (or the waiting) thread cannot be started ("failed to spawn thread").
core::Result<bool> request_scan(App& app, const std::shared_ptr<AppState>& state, std::vector<std::int64_t> folder_ids);

// Clears the cancel flag, marks the queue running and starts the job thread,
// which owns the guard; the thread belongs to the app's jobs. When it cannot
// be started the queue is finished, the gate freed and the error answered.
core::Status spawn_scan_job(App& app, const std::shared_ptr<AppState>& state, index::scanner::ScanGuard guard,
                            std::vector<std::int64_t> folder_ids, bool full);

// The sentence of a failed folder scan. Only a not-found error with a path
// gets its own sentence: can't reach (its removable volume is gone) or can't find.
std::string scan_error_message(const core::VexloError& error, const std::optional<std::string>& path,
                               const std::vector<std::string>& volume_folders);
std::string scan_error_message(const core::VexloError& error, const std::optional<std::string>& path);

// Grid thumbnail jobs of the stills among the photos (videos dropped), each
// read beneath its library folder (one whose folder is gone is dropped too).
std::vector<image::ThumbService::PrefetchItem> prefetch_newest(const index::Db& db,
                                                               const std::vector<core::Photo>& photos);

// The payload of "scan-done": the folders scanned and the media files met.
struct ScanDone {
    std::uint64_t folders = 0;
    std::uint64_t found = 0;
};
VEXLO_RECORD(ScanDone, "ScanDone", folders, found)

// The payload of "scan-error": a folder's scan failed, with the sentence.
struct ScanErrorEvent {
    std::int64_t folder_id = 0;
    std::string message;
};
VEXLO_RECORD(ScanErrorEvent, "ScanErrorEvent", folder_id, message)

// At exit: no new jobs start and the running one is cancelled; the app then
// joins the job threads.
void stop_scans(AppState& state);

}  // namespace vexlo::app
