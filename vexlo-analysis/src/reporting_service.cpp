/*
 * Reports the state of a model and of the analysis built on it, with one template serving both the
 * search and the face model. Small overloads chosen by type supply what differs, such as counts,
 * log tags and wording. Model changes arrive through callbacks set in model_config, and pipeline
 * events through report(); both end in a Status passed to the sink. The last Status is kept under
 * a mutex, so that progress can be told without counting in the database again.
 */
#include "vexlo/analysis/reporting_service.hpp"

#include "vexlo/analysis/pipeline.hpp"
#include "vexlo/index/analysis/analysis_store.hpp"

namespace vexlo::analysis {

namespace {

void hand_over(const PhotoPipeline& p, std::shared_ptr<const Embedder> e) { p.set_embedder(std::move(e)); }
void hand_over(const PhotoPipeline& p, std::shared_ptr<const FaceEngine> e) { p.set_face_engine(std::move(e)); }
// The pointer is only a type tag that picks the overload at compile time. Callers pass null, so it
// must never be dereferenced; the same holds for the Status pointers below.
void take_back(const PhotoPipeline& p, const Embedder*) { p.clear_embedder(); }
void take_back(const PhotoPipeline& p, const FaceEngine*) { p.clear_face_engine(); }
const char* log_tag(const Embedder*) { return "[analysis] "; }
const char* log_tag(const FaceEngine*) { return "[people] "; }
const char* uses(const AnalysisStatus*) { return "search and Auto tags"; }
const char* uses(const PeopleStatus*) { return "finding faces"; }

core::Result<std::pair<std::int64_t, std::int64_t>> counts(const index::Db& db, const std::string& version,
                                                           const AnalysisStatus*) {
    return index::AnalysisStore(db).embedding_counts(version);
}
core::Result<std::pair<std::int64_t, std::int64_t>> counts(const index::Db& db, const std::string& version,
                                                           const PeopleStatus*) {
    return index::AnalysisStore(db).face_counts(version);
}
std::optional<std::string> model_error(const PhotoPipeline& p, const AnalysisStatus*) { return p.embed_error(); }
std::optional<std::string> model_error(const PhotoPipeline& p, const PeopleStatus*) { return p.face_error(); }
void add_extra(const index::Db&, AnalysisStatus&) {}
// A revision that cannot be read is shown as 0 and does not fail the status.
void add_extra(const index::Db& db, PeopleStatus& s) { s.rev = index::AnalysisStore(db).face_rev().value_or(0); }

// The model part of the configuration: the pipeline gets the model and loses
// it again through a weak link.
template <class Model, class Config>
typename ModelService<Model>::Config model_config(Config& c, std::function<void()> changed,
                                                  std::function<void()> progressed) {
    typename ModelService<Model>::Config m;
    m.folder = c.folder;
    // Moves parts out of the caller's configuration, so anything else needed from `set`, such as
    // its name, must be copied before this runs.
    m.set = std::move(c.set);
    m.downloader = std::move(c.downloader);
    m.loader = std::move(c.loader);
    m.log_tag = log_tag(static_cast<const Model*>(nullptr));
    std::weak_ptr<PhotoPipeline> pipeline = c.pipeline;
    m.attach = [pipeline](std::shared_ptr<const Model> model) {
        // If the pipeline is gone or was never given, lock() returns null and the model is simply
        // not handed over. Withdrawing works the same way.
        if (auto p = pipeline.lock()) hand_over(*p, std::move(model));
    };
    m.withdraw = [pipeline] {
        if (auto p = pipeline.lock()) take_back(*p, static_cast<const Model*>(nullptr));
    };
    m.changed = std::move(changed);
    m.progressed = std::move(progressed);
    return m;
}

}  // namespace

void add_pipeline_reporter(const std::shared_ptr<PhotoPipeline>& pipeline, std::function<void()> report) {
    if (pipeline) pipeline->add_reporter(std::move(report));
}

// Members are initialised in the order the class declares them, not the order written here.
// version_ has to come before models_, because model_config moves config.set away. The callbacks
// capture `this`, so the service must stay at its address while models_ can call them.
template <class Model, class Status>
ReportingService<Model, Status>::ReportingService(Config config, bool enabled)
    : db_(config.db),
      version_(config.set.name),
      pipeline_(config.pipeline),
      sink_(std::move(config.sink)),
      models_(model_config<Model>(
                  config, [this] { announce(); }, [this] { announce_progress(); }),
              enabled) {}

template <class Model, class Status>
void ReportingService<Model, Status>::set_paused(bool paused) {
    // Both the models and the pipeline take the new setting before announce(), so the Status sent
    // out already shows it.
    models_.set_paused(paused);
    if (pipeline_) {
        pipeline_->set_paused(paused);
        pipeline_->kick();
    }
    announce();
}

template <class Model, class Status>
void ReportingService<Model, Status>::kick() const {
    if (pipeline_) pipeline_->kick();
}

template <class Model, class Status>
Status ReportingService<Model, Status>::status() const {
    constexpr const Status* kind = nullptr;
    // A null `kind` selects the overloads for this Status; the counts belong to the model version
    // named in the configuration.
    const auto done_total = counts(db_, version_, kind);
    const std::int64_t waiting = pipeline_ ? pipeline_->pending_photos() : 0;
    std::optional<std::string> pipeline_error = pipeline_ ? model_error(*pipeline_, kind) : std::nullopt;
    const ModelState m = models_.state();
    Status s;
    s.models = m.word;
    s.model_done = m.model_done;
    s.model_total = m.model_total;
    s.paused = m.paused;
    // Sentences for the user: the failures' own texts are in the log.
    if (m.trouble)
        s.error = trouble_text(*m.trouble, uses(kind));
    else if (pipeline_error)
        s.error = failing_text(uses(kind));
    // An empty trouble compares unequal, so this is false when nothing is wrong.
    s.offline = m.trouble == ModelTrouble::Offline;
    // Failed counts: nothing done, and only the waiting photos to do.
    s.done = done_total ? done_total->first : 0;
    // With 40 of 100 counted and 5 photos waiting, the result is 40 of 105. Without a pipeline
    // nothing is added.
    s.total = (done_total ? done_total->second : 0) + waiting;
    add_extra(db_, s);
    return s;
}

template <class Model, class Status>
void ReportingService<Model, Status>::announce() const {
    // Held through the sink call, so Statuses from different threads go out one at a time and in
    // the order they were made. The sink must therefore not lead back into an announcement on the
    // same thread.
    std::lock_guard lock(announce_mutex_);
    last_ = status();
    if (sink_) sink_(*last_);
}

template <class Model, class Status>
void ReportingService<Model, Status>::announce_progress() const {
    std::lock_guard lock(announce_mutex_);
    // The first report needs a full Status. Later ones refresh only the model's word and download
    // counts; the error, pause flag and photo counts stay as the last full one left them.
    if (!last_) {
        last_ = status();
    } else {
        const ModelState m = models_.state();
        last_->models = m.word;
        last_->model_done = m.model_done;
        last_->model_total = m.model_total;
    }
    if (sink_) sink_(*last_);
}

template <class Model, class Status>
void ReportingService<Model, Status>::report() {
    // A call that comes when the gate is not due is dropped, not queued, so frequent pipeline
    // reports do not each cost a full status().
    if (gate_.due()) announce();
}

// The member definitions are visible only here, so these two pairs are the ones other sources can
// link against; a further model needs its own line.
template class ReportingService<Embedder, AnalysisStatus>;
template class ReportingService<FaceEngine, PeopleStatus>;

}  // namespace vexlo::analysis
