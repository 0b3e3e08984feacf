// AnalysisService: owns the image-text model (set "clip-b32-q8-1"). It checks
// or downloads the set and loads the model on a set-up thread of its own,
// hands the model to the analysis pipeline while the user has search, tags and
// the artwork check switched on, and runs plain-language searches over the
// library's stored vectors with the model it holds (also while switched off).
//
// Thread safety: every member may be called from any thread. The service lock
// (inside ModelService) is held only to take the model; the vector cache has a
// lock of its own, held while it is checked and reloaded, so overlapping
// searches wait for one reload and then share the read-only list.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "vexlo/analysis/engines.hpp"
#include "vexlo/analysis/model_service.hpp"
#include "vexlo/analysis/models.hpp"
#include "vexlo/analysis/vectors.hpp"
#include "vexlo/index/db.hpp"

namespace vexlo::analysis {

class PhotoPipeline;

inline constexpr const char* kSearchNotReady = "The search model is not ready yet.";

class AnalysisService {
public:
    struct Config {
        index::Db db;
        std::filesystem::path folder;  // "models/clip-b32-q8-1" in the data folder
        ModelSet set;
        std::shared_ptr<const Downloader> downloader;
        ModelService<Embedder>::Loader loader;
        std::shared_ptr<PhotoPipeline> pipeline;
        std::function<void()> changed;  // after every change of the state
    };

    // Made "missing" when enabled, else "off"; then begin().
    static std::shared_ptr<AnalysisService> start_with(Config config, bool enabled);

    void begin() { models_.begin(); }
    void retry() { models_.begin(); }
    void set_enabled(bool on) { models_.set_enabled(on); }
    // Wakes the pipeline (a scan job queued files).
    void kick() const;
    ModelState state() const { return models_.state(); }
    // Ends a running download and joins the set-up thread.
    void stop() { models_.stop(); }

    // The loaded model, if any.
    std::shared_ptr<const Embedder> embedder() const { return models_.model(); }

    // The text search: the number of hits (at most 500, each scoring 0.20 or
    // more) now stored as the library's text hits, or an error text. Without
    // a model a blank text still clears the hits.
    TextResult<std::size_t> search(const std::string& text) const;

    AnalysisService(Config config, bool enabled);

private:
    // The stored vectors, valid while the two counts they were read at hold.
    struct Cache {
        std::mutex mutex;
        std::shared_ptr<const vectors::VectorList> list;
        std::pair<std::int64_t, std::int64_t> counts{-1, -1};
    };
    TextResult<std::shared_ptr<const vectors::VectorList>> vectors_for(const std::string& version) const;

    index::Db db_;
    std::shared_ptr<PhotoPipeline> pipeline_;
    mutable Cache cache_;
    ModelService<Embedder> models_;  // last: its set-up thread ends before the rest goes
};

}  // namespace vexlo::analysis
