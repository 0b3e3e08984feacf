// AnalysisService: owns the image-text model (set "clip-b32-q8-1"). As a
// ReportingService it checks or downloads the set and loads the model on a
// set-up thread of its own, hands the model to the analysis pipeline while the
// user has search, tags and the artwork check switched on, and reports its
// status; it also runs plain-language searches over the library's stored
// vectors with the model it holds (also while switched off).
//
// Thread safety: every member may be called from any thread. The vector cache
// has a lock of its own, held while it is checked and reloaded, so
// overlapping searches wait for one reload and then share the read-only list.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "vexlo/analysis/engines.hpp"
#include "vexlo/analysis/reporting_service.hpp"
#include "vexlo/analysis/vectors.hpp"
#include "vexlo/index/storage/db.hpp"

namespace vexlo::analysis {

inline constexpr const char* kSearchNotReady = "The search model is not ready yet.";

class AnalysisService : public ReportingService<Embedder, AnalysisStatus> {
public:
    // Made "missing" when enabled, else "off"; registers its reporter with
    // the pipeline; then begin().
    static std::shared_ptr<AnalysisService> start_with(Config config, bool enabled);

    // The loaded model, if any.
    std::shared_ptr<const Embedder> embedder() const { return model(); }

    // The text search: the number of hits (at most 500, each scoring 0.20 or
    // more) now stored as the library's text hits, or an error text. Without
    // a model a blank text still clears the hits.
    Result<std::size_t> search(const std::string& text) const;

    AnalysisService(Config config, bool enabled) : ReportingService(std::move(config), enabled) {}

private:
    // The stored vectors, valid while the two counts they were read at hold.
    struct Cache {
        std::mutex mutex;
        std::shared_ptr<const vectors::VectorList> list;
        std::pair<std::int64_t, std::int64_t> counts{-1, -1};
    };
    Result<std::shared_ptr<const vectors::VectorList>> vectors_for(const std::string& version) const;

    mutable Cache cache_;
};

}  // namespace vexlo::analysis
