/*
 * Runs the photo analysis on one supervisor thread, steered from other threads through
 * PhotoPipeline. The handle's methods change the state in Shared and mostly wake the supervisor;
 * Shared::run reads that state afresh on each pass, prepares the models' indexes, runs one cycle
 * and then reports, or sleeps when there is nothing to do. The thread shares ownership of Shared,
 * so the state lasts as long as either side uses it. Replacing a model raises a generation number,
 * by which a pass notices that its models are out of date.
 */
#include "vexlo/analysis/pipeline.hpp"
#include "vexlo/analysis/tag_vocabulary.hpp"

#include <algorithm>
#include <cstdio>

#include "cycle.hpp"
#include "log_line.hpp"
#include "neighbours.hpp"
#include "shared.hpp"
#include "vexlo/core/effort.hpp"
#include "vexlo/index/analysis/analysis_store.hpp"
#include "vexlo/index/storage/folder_store.hpp"

namespace vexlo::analysis {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Faces that must be waiting before people are regrouped between cycles; once the work runs out, a
// single one is enough.
constexpr std::int64_t kRegroupAfter = 300;
// The stop flag is read between batches, so this also bounds how much tagging follows a stop
// request.
constexpr std::int64_t kBackfillBatch = 500;

}  // namespace

// ---- configuration ----

PipelineConfig PipelineConfig::create(index::Db db, std::filesystem::path thumbs, std::function<bool()> hold_off) {
    const auto cores = core::effort::available_parallelism();
    // Half the cores, from 1 to 4: 1 core gives 1, 6 give 3 and 16 give 4. An unknown number gives
    // 1.
    const unsigned workers = cores ? std::clamp(*cores / 2, 1u, 4u) : 1u;
    std::vector<std::string> labels;
    for (const tags::Category& c : tags::vocabulary())
        for (std::string_view label : c.labels) labels.emplace_back(label);
    return PipelineConfig{
        std::move(db), std::move(thumbs), std::move(hold_off), std::move(labels), 500ms, workers, false, {}};
}

// Here workers becomes the upper bound; effective_workers asks for the current level each time.
PipelineConfig PipelineConfig::following_effort(PipelineConfig config) {
    config.workers = core::effort::max_workers();
    config.follow_effort = true;
    return config;
}

// ---- shared state ----

Shared::Shared(PipelineConfig config)
    : db(std::move(config.db)),
      thumbs(config.thumbs.string()),
      labels(std::move(config.labels)),
      interval(config.interval),
      hold_off(std::move(config.hold_off)),
      workers(std::max(config.workers, 1u)),
      follow_effort(config.follow_effort),
      reads(std::move(config.reads)) {
    // The first latest-item report is never held back.
    last_latest.set(Clock::now() - 100ms);
}

void Shared::kick() {
    {
        // Setting the flag under the mutex keeps a kick from being lost between the test in wait
        // and its going to sleep.
        std::lock_guard lock(wake_mutex);
        woken = true;
    }
    wake.notify_all();
}

// A kick that came before the call makes it return at once. Clearing the flag folds several kicks
// into one wake-up.
void Shared::wait(Clock::duration timeout) {
    std::unique_lock lock(wake_mutex);
    if (!woken && !stop.load()) wake.wait_for(lock, timeout, [&] { return woken || stop.load(); });
    woken = false;
}

void Shared::report() const {
    for (const auto& reporter : reporters.get()) {
        // Calling an empty std::function would throw.
        if (reporter) reporter();
    }
}

// Reports less than 100 ms after the last are dropped, not delayed, so a fast run does not flood
// the listener.
void Shared::report_latest(const core::Photo& photo) {
    if (Clock::now() - last_latest.get() >= 100ms) report_latest_now(photo);
}

void Shared::report_latest_now(const core::Photo& photo) {
    const auto listener = latest_listener.get();
    if (!listener) return;
    last_latest.set(Clock::now());
    LatestItem item;
    item.id = photo.id;
    item.mtime = photo.mtime;
    item.size = photo.size;
    item.name = std::filesystem::path(photo.path).filename().string();
    // A failed lookup or a removed folder leaves the folder field unset; the item is still
    // reported.
    if (auto folder = index::FolderStore(db).get_folder(photo.folder_id); folder && *folder)
        item.folder = (*folder)->path;
    item.kind = photo.meta.kind;
    listener(item);
}

unsigned Shared::effective_workers() const {
    if (!follow_effort) return workers;
    return std::max(1u, std::min(core::effort::workers(), workers));
}

void Shared::store_failed(const char* tag, const std::string& path, std::optional<std::int64_t> folder_id,
                          const core::VexloError& error) const {
    // A full library disk is said once, by the disk watch.
    if (db.disk_full()) {
        if (folder_id) db.note_unstored(*folder_id);
        return;
    }
    if (folder_id) {
        auto folder = index::FolderStore(db).get_folder(*folder_id);
        // Silent only when the lookup worked and found no folder; a failed lookup still lets the
        // message through.
        if (folder && !*folder) return;  // the folder was removed meanwhile
    }
    log_one_line(std::string("[") + tag + "] cannot store result for " + path + ": " + error.log_form());
}

void Shared::tidy_faces(bool force) {
    const std::int64_t pending = pending_faces.load();
    if (pending == 0 || (pending < kRegroupAfter && !force)) return;
    // Subtracts what was read instead of storing zero, so faces counted meanwhile are kept: with
    // 320 read and 5 added, 5 remain. If the plan was not applied the 320 come back, giving 325.
    // After an error they do not, so the next attempt waits for new faces.
    pending_faces -= pending;
    auto applied = neighbours::regroup_people(db);
    if (!applied) {
        log_one_line("[people] cannot regroup faces: " + applied.error().log_form());
    } else if (!*applied) {
        pending_faces += pending;
    }
}

// Repeats the query until it returns nothing, relying on stored rows dropping out of it. A row
// that failed may come up again in the next batch. Returns the number of rows stored.
std::size_t backfill_tags(const index::Db& db, const std::string& version, const TagIndex& tags,
                          const std::atomic<bool>& stop) {
    std::size_t stored_all = 0;
    while (!stop.load()) {
        auto batch = index::AnalysisStore(db).embeddings_needing_tags(version, kTagsVersion, kBackfillBatch);
        if (!batch || batch->empty()) break;
        std::size_t stored = 0;
        for (const auto& [id, vector] : *batch) {
            if (auto st = index::AnalysisStore(db).set_tags(id, version, kTagsVersion, tags.tags_for(vector)); !st) {
                log_one_line("[analysis] cannot store tags for " + std::to_string(id) + ": " + st.error().log_form());
            } else {
                ++stored;
            }
        }
        stored_all += stored;
        // Rows whose storing keeps failing would be answered again for ever.
        if (stored == 0) break;
    }
    return stored_all;
}

// The supervisor's loop. A pass that found work goes straight on to the next, and one that found
// none sleeps up to 5 s or until a kick.
void Shared::run() {
    // A plain pair, not an optional: g++ 12 sees an optional time point as maybe unset.
    bool idle = false;
    Clock::time_point idle_since{};
    bool shrunk = false;
    while (!stop.load()) {
        // A pause stops everything, whereas holding off still lets files in the intake through.
        if (paused.load() || (held_off() && intake.empty())) {
            // The exchange returns the former value, so one report goes out on parking and not one
            // on each wait.
            if (!parked.exchange(true)) report();
            wait(interval);
            continue;
        }
        parked.store(false);

        if (!last_pairing || Clock::now() - *last_pairing >= 30s) {
            // Set before the attempt, so a failing one also waits 30 s for its next turn.
            last_pairing = Clock::now();
            auto n = neighbours::pair_live_clips(db);
            if (!n) {
                log_one_line("[live] cannot look for clips of Live Photos: " + n.error().log_form());
            } else if (*n > 0) {
                log_one_line("[live] " + std::to_string(*n) + " clips of Live Photos hidden");
            }
        }

        CycleInputs in;
        // Read before the models. The setters replace a model first and raise the number after, so
        // an old model cannot be picked up together with the new number.
        in.generation = generation.load();
        in.embedder = embedder.get();
        in.face_engine = face_engine.get();
        if (in.embedder) {
            in.tag_index = tag_index.get();
            if (!in.tag_index) {
                if (auto built = build_tag_index(*in.embedder, labels); !built) {
                    log_one_line("[analysis] cannot prepare tags: " + built.error().log_form());
                } else {
                    in.tag_index = *built;
                    // If a model was replaced during the build, the index is not shared. This pass
                    // may still use it, because it was built from the embedder held in the inputs.
                    if (generation.load() == in.generation) tag_index.set(in.tag_index);
                }
            }
            if (in.tag_index) backfill_tags(db, in.embedder->version(), *in.tag_index, stop);
            auto art = art_index.get();
            if (!art) {
                if (auto built = build_art_index(*in.embedder); !built) {
                    log_one_line("[analysis] cannot prepare the artwork check: " + built.error().log_form());
                } else {
                    art = *built;
                    if (generation.load() == in.generation) art_index.set(art);
                }
            }
            if (art) in.art = ArtPair{in.embedder, art};
            in.embed_version = in.embedder->version();
        }
        if (in.face_engine) in.face_version = in.face_engine->version();
        in.query = Query{in.embed_version, in.face_version, in.art.has_value(), hashing.load()};
        // Noted before the cycle, which takes entries out: an intake that is empty afterwards may
        // still have unfinished ones to get back.
        in.intake_mode = !intake.empty();

        if (follow_effort) core::effort::apply_to_this_thread();
        auto result = run_cycle(*this, in);
        if (in.intake_mode) intake.put_back(result.unfinished);

        if (result.took_any || in.intake_mode) {
            tidy_faces(false);
            report();
            // Ten intervals, 5 s with the default 500 ms, keep a cycle that aborts from being
            // repeated at full speed.
            if (result.aborted) wait(10 * interval);
            idle = false;
            shrunk = false;
            continue;
        }
        // The state may have changed during the cycle; idle work must not start then.
        if (paused.load() || held_off()) {
            wait(interval);
            continue;
        }
        tidy_faces(true);
        report();
        if (!idle) {
            idle = true;
            idle_since = Clock::now();
        }
        // Happens once per idle stretch, after 30 s without work. A kick that brings no work does
        // not restart the clock, but a pass with work does.
        if (!shrunk && Clock::now() - idle_since >= 30s) {
            if (in.embedder) in.embedder->shrink();
            if (in.face_engine) in.face_engine->shrink();
            shrunk = true;
        }
        wait(5s);
    }
}

// ---- the handle ----

PhotoPipeline::PhotoPipeline(Key, std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

std::shared_ptr<PhotoPipeline> PhotoPipeline::start(PipelineConfig config) {
    auto shared = std::make_shared<Shared>(std::move(config));
    auto handle = std::make_shared<PhotoPipeline>(Key{}, shared);
    // The thread captures the shared state and not the handle; holding the handle would keep its
    // destructor, and with it stop, from ever running.
    if (auto started = handle->supervisor_.start("vexlo-analysis", [shared](std::stop_token) { shared->run(); });
        !started) {
        // A pipeline without its thread analyses nothing, and says so once.
        log_one_line("[analysis] the pipeline cannot start: " + started.error().log_form());
        // Makes stopped() answer true for a pipeline that never ran.
        shared->stop.store(true);
    }
    return handle;
}

PhotoPipeline::~PhotoPipeline() { stop(); }

void PhotoPipeline::stop() {
    std::lock_guard lock(stop_mutex_);
    // The flag goes up before the kick, so the woken supervisor finds it. The mutex lets one
    // caller at a time through, the destructor included.
    shared_->stop.store(true);
    shared_->kick();
    supervisor_.stop();
}

bool PhotoPipeline::stopped() const { return shared_->stop.load(); }

void PhotoPipeline::kick() const { shared_->kick(); }

void PhotoPipeline::enqueue(std::vector<Candidate> candidates) const {
    sort_newest_first(candidates);
    shared_->intake.add(candidates, false);
    shared_->kick();
    shared_->report();
}

// Unlike enqueue, keeps the caller's order and goes ahead of all that is queued.
void PhotoPipeline::enqueue_first(std::vector<Candidate> candidates) const {
    shared_->intake.add(candidates, true);
    shared_->kick();
    shared_->report();
}

void PhotoPipeline::clear_intake() const { shared_->intake.clear(); }

void PhotoPipeline::forget_folder(std::int64_t folder_id) const { shared_->intake.forget_folder(folder_id); }

std::pair<std::int64_t, std::int64_t> PhotoPipeline::pending_in(const std::vector<std::int64_t>& folder_ids) const {
    return shared_->intake.pending_in(folder_ids);
}

std::int64_t PhotoPipeline::pending_photos() const { return shared_->intake.pending_photos(); }

std::pair<std::int64_t, std::int64_t> PhotoPipeline::intake_run() const { return shared_->intake.run(); }

void PhotoPipeline::set_embedder(std::shared_ptr<const Embedder> embedder) const {
    // Both indexes hold vectors of the former embedder. They go before the new one becomes
    // visible, so a pass that sees the new embedder does not find the old indexes.
    shared_->tag_index.set(nullptr);
    shared_->art_index.set(nullptr);
    shared_->embedder.set(std::move(embedder));
    ++shared_->generation;
    shared_->kick();
}

// Does not wake the supervisor, which notices the missing embedder on its next pass; a cycle
// already running keeps its own reference.
void PhotoPipeline::clear_embedder() const {
    shared_->tag_index.set(nullptr);
    shared_->art_index.set(nullptr);
    shared_->embedder.set(nullptr);
    ++shared_->generation;
}

void PhotoPipeline::set_face_engine(std::shared_ptr<const FaceEngine> engine) const {
    shared_->face_engine.set(std::move(engine));
    ++shared_->generation;
    shared_->kick();
}

void PhotoPipeline::clear_face_engine() const {
    shared_->face_engine.set(nullptr);
    ++shared_->generation;
}

void PhotoPipeline::set_paused(bool paused) const {
    shared_->paused.store(paused);
    // Wakes the supervisor both ways: to go on at once after a pause, or to park and report it
    // without sitting out an idle wait.
    shared_->kick();
}

bool PhotoPipeline::paused() const { return shared_->paused.load(); }

void PhotoPipeline::add_reporter(std::function<void()> reporter) const {
    shared_->reporters.update([&](auto& list) { list.push_back(std::move(reporter)); });
}

void PhotoPipeline::set_latest_listener(std::function<void(const LatestItem&)> listener) const {
    shared_->latest_listener.set(std::move(listener));
}

std::optional<std::string> PhotoPipeline::embed_error() const { return shared_->embed_error.get(); }
std::optional<std::string> PhotoPipeline::face_error() const { return shared_->face_error.get(); }

}  // namespace vexlo::analysis
