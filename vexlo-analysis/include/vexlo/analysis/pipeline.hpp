// PhotoPipeline: the one background analysis pipeline of the process.
//
// It takes the files library scans hand over (the intake, newest first) and,
// when none wait, the library's own list of unfinished work, and for each file
// computes what is missing: metadata and the library row for new files,
// content keys and duplicate flags, the grid thumbnail, the image embedding
// with its machine tags, and faces with their artwork decision (the model
// steps only while a model is attached). One supervisor thread paces the work
// in cycles; every result is stored on that thread, one file at a time.
//
// Thread safety: every member may be called from any thread at any time; each
// holds a pipeline mutex only for a short copy or update and never calls the
// library while holding one. Reporters and the latest-item listener run
// without pipeline locks held and may call back into the pipeline. `stop` (or
// dropping the last handle) waits for the supervisor to end.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexlo/core/threads.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/scan/scanner.hpp"
#include "vexlo/index/analysis/work_item.hpp"

namespace vexlo::index {
class ReadGuard;
}

namespace vexlo::analysis {

class Embedder;
class FaceEngine;
struct Shared;

using index::WorkItem;
using index::scanner::Candidate;
using index::scanner::LatestItem;

struct PipelineConfig {
    index::Db db;
    std::filesystem::path thumbs;  // root folder of the thumbnail files
    // True while the pipeline should hold back from the library's own work
    // list (a library scan runs); files in the intake are analysed anyway.
    std::function<bool()> hold_off;
    std::vector<std::string> labels;  // the tag vocabulary, in vocabulary order
    std::chrono::milliseconds interval{500};
    unsigned workers = 1;
    bool follow_effort = false;
    // Files that stopped the program are not read again; the others are
    // recorded while they are read. None: nothing is guarded (tests).
    std::shared_ptr<const index::ReadGuard> reads;

    // Workers: half the processors, 1 to 4.
    static PipelineConfig create(index::Db db, std::filesystem::path thumbs, std::function<bool()> hold_off);
    // The same, with the effort level's largest worker count, following the
    // level's worker count and thread class while it runs.
    static PipelineConfig following_effort(PipelineConfig config);
};

class PhotoPipeline {
public:
    // Starts the supervisor thread.
    static std::shared_ptr<PhotoPipeline> start(PipelineConfig config);
    ~PhotoPipeline();
    PhotoPipeline(const PhotoPipeline&) = delete;
    PhotoPipeline& operator=(const PhotoPipeline&) = delete;

    // Ends the running cycle and waits for the supervisor; later calls return at once.
    void stop();
    bool stopped() const;
    // Cuts the supervisor's current wait short.
    void kick() const;

    // ---- intake ----
    // Adds files at the back, newest modification time first; a path already
    // queued (or taken and not yet stored) is ignored.
    void enqueue(std::vector<Candidate> candidates) const;
    // Adds files at the front, in the given order (saved creations).
    void enqueue_first(std::vector<Candidate> candidates) const;
    // Forgets every waiting file (a cancelled scan).
    void clear_intake() const;
    // Forgets the waiting files of a folder that is being removed.
    void forget_folder(std::int64_t folder_id) const;
    // (photos, videos) of those folders waiting or taken and not yet stored.
    std::pair<std::int64_t, std::int64_t> pending_in(const std::vector<std::int64_t>& folder_ids) const;
    // Waiting photos of every folder (videos not counted).
    std::int64_t pending_photos() const;
    // (stored, handed over) of the files scans handed over since the intake
    // last ran empty.
    std::pair<std::int64_t, std::int64_t> intake_run() const;

    // ---- models ----
    void set_embedder(std::shared_ptr<const Embedder> embedder) const;
    void clear_embedder() const;
    void set_face_engine(std::shared_ptr<const FaceEngine> engine) const;
    void clear_face_engine() const;
    void set_paused(bool paused) const;
    bool paused() const;

    // ---- status ----
    void add_reporter(std::function<void()> reporter) const;
    void set_latest_listener(std::function<void(const LatestItem&)> listener) const;
    std::optional<std::string> embed_error() const;
    std::optional<std::string> face_error() const;

    struct Key {
        explicit Key() = default;
    };  // only start() makes a pipeline
    PhotoPipeline(Key, std::shared_ptr<Shared> shared);

private:
    std::shared_ptr<Shared> shared_;
    std::mutex stop_mutex_;
    core::ThreadGroup supervisor_{"analysis"};
};

}  // namespace vexlo::analysis
