// ReportingService: what the two model services (the search model and the
// face models) share. It owns one model set through a ModelService, hands the
// loaded model to the analysis pipeline while switched on, pauses and wakes
// the pipeline, and sends its status record to a sink after every change of
// its state, when asked, and when the pipeline reports (at most once a
// second: each status counts over the whole library).
//
// Thread safety: every member may be called from any thread. The service lock
// (inside ModelService) is held only to take the model or copy the state,
// never across the library, the pipeline or the sink. The pipeline's reporter
// holds only a weak link to the service.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vexlo/analysis/engines.hpp"
#include "vexlo/analysis/model_service.hpp"
#include "vexlo/analysis/models.hpp"
#include "vexlo/analysis/service_status.hpp"
#include "vexlo/index/storage/db.hpp"

namespace vexlo::analysis {

class PhotoPipeline;

// Model is Embedder (with AnalysisStatus) or FaceEngine (with PeopleStatus).
template <class Model, class Status>
class ReportingService {
public:
    struct Config {
        index::Db db;
        std::filesystem::path folder;  // "models/{set name}" in the data folder
        ModelSet set;
        std::shared_ptr<const Downloader> downloader;
        typename ModelService<Model>::Loader loader;
        std::shared_ptr<PhotoPipeline> pipeline;
        std::function<void(const Status&)> sink;  // receives each status
    };

    ReportingService(Config config, bool enabled);
    ReportingService(const ReportingService&) = delete;
    ReportingService& operator=(const ReportingService&) = delete;

    void begin() { models_.begin(); }
    // A new set-up, unless switched off, setting up or loaded.
    void retry() { models_.begin(); }
    void set_enabled(bool on) { models_.set_enabled(on); }
    // Stores the flag, pauses or resumes the pipeline, wakes it and reports.
    void set_paused(bool paused);
    // Wakes the pipeline (a scan job queued files).
    void kick() const;
    ModelState state() const { return models_.state(); }
    // The state with the library's counts, the photos waiting in the
    // pipeline and, without an error of its own, the pipeline's model error.
    Status status() const;
    // The current status to the sink at once.
    void announce() const;
    // The last status with the download's progress of now: the library's
    // counts did not move with it, and counting them again at every percent
    // would hold the download.
    void announce_progress() const;
    // The pipeline's report: the status to the sink, at most once a second.
    void report();
    // Ends a running download and joins the set-up thread.
    void stop() { models_.stop(); }

protected:
    // Registers the service's reporter with its pipeline, then begin().
    template <class Service>
    static std::shared_ptr<Service> started(std::shared_ptr<Service> service);

    std::shared_ptr<const Model> model() const { return models_.model(); }
    const index::Db& db() const { return db_; }

private:
    index::Db db_;
    std::string version_;  // the set's name, under which results are stored
    std::shared_ptr<PhotoPipeline> pipeline_;
    std::function<void(const Status&)> sink_;
    ReportGate gate_;
    // Reports come from the pipeline and the set-up thread: one at a time, so a
    // status read before a change never reaches the sink after the change's own.
    mutable std::mutex announce_mutex_;
    mutable std::optional<Status> last_;  // the last status sent, under announce_mutex_
    ModelService<Model> models_;          // last: its set-up thread ends before the rest goes
};

// Registers a reporter that holds a weak link to the service.
void add_pipeline_reporter(const std::shared_ptr<PhotoPipeline>& pipeline, std::function<void()> report);

template <class Model, class Status>
template <class Service>
std::shared_ptr<Service> ReportingService<Model, Status>::started(std::shared_ptr<Service> service) {
    std::weak_ptr<Service> weak = service;
    add_pipeline_reporter(service->pipeline_, [weak] {
        if (auto s = weak.lock()) s->report();
    });
    service->begin();
    return service;
}

extern template class ReportingService<Embedder, AnalysisStatus>;
extern template class ReportingService<FaceEngine, PeopleStatus>;

}  // namespace vexlo::analysis
