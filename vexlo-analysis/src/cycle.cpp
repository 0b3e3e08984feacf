/*
 * Runs one work cycle over files handed over by the intake or listed by the database. Readers take
 * files from a shared lane and load them into a bounded channel, workers analyse them and push
 * outcomes into a second channel, and the calling thread stores these and releases each file from
 * the lane. The end travels the same way: the last reader closes the first channel, the last
 * worker the second, and the storing loop then finishes. A stop, pause or repeated model failure
 * makes cont() false, and every loop leaves at its next check.
 */
#include "cycle.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <thread>

#include "channel.hpp"
#include "log_line.hpp"
#include "shared.hpp"
#include "stall.hpp"
#include "video_sum.hpp"
#include "vexlo/core/cloudlib.hpp"
#include "vexlo/core/effort.hpp"
#include "vexlo/core/perf.hpp"
#include "vexlo/core/threads.hpp"
#include "vexlo/index/analysis/analysis_store.hpp"
#include "vexlo/index/cloud/cloud_status.hpp"
#include "vexlo/index/people/people_store.hpp"
#include "vexlo/index/storage/library_paths.hpp"

namespace vexlo::analysis {

namespace perf = core::perf;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The number of heavy files that may be in flight at once: 2 workers allow 1, 3 to 8 allow 2, 12
// allow 4, and 18 or more allow 6.
std::size_t read_ahead_bound(unsigned effective_workers) {
    if (effective_workers < 3) return 1;
    return std::clamp<std::size_t>(effective_workers / 3, 2, 6);
}

// Heavy files count against read_ahead_bound from the moment they are taken until their result is
// stored. The size is tested first, so a big file skips the path checks.
bool is_heavy(const core::Photo& photo) {
    return photo.size >= kHeavyBytes || core::cloudlib::is_cloud(photo.path) ||
           index::cloud::is_online_only(photo.path);
}

namespace {

// Every cycle thread lets nothing escape: a failure inside ends that thread's
// part of the cycle only, and what follows the body still runs.
template <class F>
void thread_body(const char* name, F&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        log_one_line(std::string("[analysis] ") + name + " stopped: " + e.what());
    } catch (...) {
        log_one_line(std::string("[analysis] ") + name + " stopped");
    }
}

// Builds a work entry from a handed-over file without asking the database. The candidate stays
// attached so that a cycle that ends early can give it back.
Entry intake_entry(const IntakeEntry& e, const CycleInputs& in, bool hashing) {
    const auto& c = e.candidate;
    Entry out;
    out.candidate = e;
    auto& p = out.item.photo;
    p.folder_id = c.folder_id;
    p.path = c.path;
    p.size = c.size;
    p.mtime = c.mtime;
    p.meta.kind = c.kind;
    out.item.need_index = true;
    // A file that had a row gets its row updated; what the new row still
    // lacks is found later by the work query.
    if (!c.known) {
        // Only photos are hashed; a video goes on without that step.
        out.item.need_hash = hashing && c.kind == core::MediaKind::Photo;
        out.item.need_embed = in.embedder != nullptr;
        out.item.need_faces = in.face_engine != nullptr;
        out.item.need_art = in.art.has_value();
    }
    out.heavy = is_heavy(p);
    return out;
}

}  // namespace

// Refills the queue if needed, then takes one file. Gives an entry, Later (ask again after a
// pause), Done (nothing left) or an error text. Each entry taken stays in lane.in_flight until
// release() is called with its path.
NextFile next_file(Shared& shared, const CycleInputs& inputs, Lane& lane) {
    std::unique_lock lock(lane.mutex);
    const std::size_t bound = read_ahead_bound(shared.effective_workers());
    const auto takeable = [&](const Entry& e) { return !e.heavy || lane.heavy_in_flight < bound; };

    // A queue holding nothing but heavy files at their bound counts as not ready, so a fetch can
    // still bring in light ones.
    const bool ready = std::any_of(lane.queue.begin(), lane.queue.end(), takeable);
    if (!ready && lane.queue.size() < kQueueCap && !lane.fetching) {
        const auto now = Clock::now();
        // The work query also lists files that are in flight, as their results are not stored yet.
        // While some are, it is asked at most every 200 ms; with none in flight it is asked at
        // once.
        const bool too_soon =
            !inputs.intake_mode && !lane.in_flight.empty() && lane.last_fetch && now - *lane.last_fetch < 200ms;
        if (!too_soon) {
            // Lets one reader fetch at a time while the mutex is released below; the others get
            // Later or take what is queued.
            lane.fetching = true;
            lane.last_fetch = now;
            // Paths already queued or in flight, to be skipped when the query returns them again.
            // Taking a file during the fetch only moves it from queued to in flight, so this copy
            // still covers it.
            std::unordered_set<std::string> known;
            for (const auto& [path, f] : lane.in_flight) known.insert(path);
            for (const auto& e : lane.queue) known.insert(e.item.photo.path);
            // Leaves room for kFetch new files even if every known one is returned first: 3 in
            // flight and 5 queued ask for 8 + kFetch.
            const auto limit = std::int64_t(lane.in_flight.size() + lane.queue.size() + kFetch);
            // The mutex is not held during the query, so other readers and release() need not wait
            // for the database.
            lock.unlock();

            std::vector<Entry> fetched;
            std::optional<std::string> error;
            if (inputs.intake_mode) {
                for (const auto& e : shared.intake.take(kFetch))
                    fetched.push_back(intake_entry(e, inputs, shared.hashing.load()));
            } else {
                const auto& q = inputs.query;
                auto items = index::AnalysisStore(shared.db).photos_needing_work_with(q.embed_version, q.face_version,
                                                                                      q.art_possible, q.hashing, limit);
                if (!items) {
                    error = items.error().log_form();
                } else {
                    for (auto& item : *items) {
                        if (known.contains(item.photo.path)) continue;
                        Entry e;
                        e.heavy = is_heavy(item.photo);
                        e.item = std::move(item);
                        fetched.push_back(std::move(e));
                    }
                }
            }

            lock.lock();
            lane.fetching = false;
            if (error) return *error;
            for (auto& e : fetched) lane.queue.push_back(std::move(e));
        }
    }

    if (lane.queue.empty()) {
        // Files in flight or a fetch under way may still lead to more work, so the reader must not
        // leave yet.
        if (!lane.in_flight.empty() || lane.fetching) return Later{};
        return Done{};
    }
    auto pick = lane.queue.begin();
    // At the heavy bound the first light file overtakes the heavy ones before it: a queue of
    // heavy, light, heavy gives the light one. Otherwise the front is taken.
    if (lane.heavy_in_flight >= bound) {
        pick = std::find_if(lane.queue.begin(), lane.queue.end(), [](const Entry& e) { return !e.heavy; });
        if (pick == lane.queue.end()) return Later{};
    }
    Entry entry = std::move(*pick);
    lane.queue.erase(pick);
    if (entry.heavy) ++lane.heavy_in_flight;
    ++lane.taken;
    // The sequence number lets result() restore the order of taking, and the candidate is copied
    // because the entry itself moves on to the reader.
    lane.in_flight[entry.item.photo.path] = Flying{entry.candidate, lane.taken, entry.heavy};
    return entry;
}

// Gives back the heavy place along with the file. A path that is not in flight is ignored, so a
// second call changes nothing.
void release(Lane& lane, const std::string& path) {
    std::lock_guard lock(lane.mutex);
    auto it = lane.in_flight.find(path);
    if (it == lane.in_flight.end()) return;
    if (it->second.heavy && lane.heavy_in_flight > 0) --lane.heavy_in_flight;
    lane.in_flight.erase(it);
}

namespace {

// A file between reader and worker. For a video the contents stay empty, as readers load photos
// only.
struct ReadItem {
    index::WorkItem item;
    std::optional<IntakeEntry> candidate;
    Contents contents;
};

struct StoreItem {
    index::WorkItem item;
    std::int64_t id = 0;
    Outcome outcome;
};

// Admits at most the effective worker count to analysis at once.
class Gate {
public:
    class Turn {
    public:
        explicit Turn(Gate& g) : gate_(&g) {}
        // The moved-from turn loses its gate, so a place is given back once only.
        Turn(Turn&& o) noexcept : gate_(std::exchange(o.gate_, nullptr)) {}
        Turn& operator=(Turn&&) = delete;
        ~Turn() {
            if (!gate_) return;
            {
                std::lock_guard lock(gate_->mutex_);
                --gate_->active_;
            }
            gate_->cv_.notify_one();
        }

    private:
        Gate* gate_;
    };

    template <class Limit, class Cont>
    Turn enter(const Limit& limit, const Cont& cont) {
        const auto start = Clock::now();
        std::unique_lock lock(mutex_);
        // limit() is asked again on each round, so a changed effort level takes hold here. If it
        // drops to 3 while 4 are active, a newcomer waits until two have left.
        while (active_ >= limit()) {
            // The timeout is needed because only a departing turn notifies; a raised limit or the
            // end of the cycle does not.
            cv_.wait_for(lock, 200ms);
            // Let a worker through when the cycle ends; it leaves at its next check.
            if (!cont()) break;
        }
        // Counted even when let through at the end of the cycle, because the turn's destructor
        // will subtract it.
        ++active_;
        lock.unlock();
        perf::record(perf::Stage::Wait, Clock::now() - start);
        return Turn(*this);
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    unsigned active_ = 0;
};

// The failure rule: the third failure in a row of a model ends its use in
// this cycle and the cycle itself; a success clears the count and the error.
struct FailureRule {
    // A plain integer, since only the storing thread calls check(); `failing` is atomic because
    // the workers read it to choose their engines.
    int count = 0;
    std::atomic<bool> failing{false};

    template <class Value>
    bool check(const Result<Value>& result, Guarded<std::optional<std::string>>& error, const char* line,
               std::atomic<bool>& abort) {
        if (result) {
            count = 0;
            error.set(std::nullopt);
            return true;
        }
        // The first two failures in a row pass without a log line. Fail, fail, success, fail
        // leaves the count at 1; only an unbroken third failure sets the error and ends the cycle.
        if (++count > 2 && !failing.exchange(true)) {
            log_one_line(std::string(line) + result.error().log_form());
            error.set(result.error().log_form());
            abort.store(true);
        }
        return false;
    }
};

// One cycle's threads and what they share. The constructor starts nothing;
// run() starts the watchdog, the readers and the workers, stores on the
// calling thread, and joins every thread before it returns. The destructor
// joins them too, when storing throws.
class Cycle {
public:
    // The first channel holds two files per worker, so 8 workers have up to 16 waiting. workers_
    // is declared before reads_ because this capacity is computed from it.
    Cycle(Shared& shared, const CycleInputs& inputs)
        : shared_(shared), inputs_(inputs), workers_(std::max(1u, shared.workers)), reads_(2 * std::size_t(workers_)) {}
    ~Cycle() { end_threads(); }
    Cycle(const Cycle&) = delete;
    Cycle& operator=(const Cycle&) = delete;

    CycleResult run() {
        start("vexlo-watchdog", [this] { watch(); });
        start_readers();
        start_workers();
        store_results();
        // Every worker has ended; readers still going (a worker failed) stop now.
        end_threads();
        return result();
    }

private:
    // Once false, false for the rest of the cycle, so no thread waits on
    // another that has already left. Files handed over end a cycle of the
    // library's own work as a running scan does: a scan quicker than the
    // readers' pause would otherwise slip past the hold-off, and its files
    // would wait for the whole work list.
    bool cont() {
        if (draining_.load()) return false;
        // A cycle on intake files ignores the hold-off and a filled intake, as those files are its
        // own work. A changed generation ends either kind, because the inputs were made for the
        // older one.
        const bool ok = !shared_.stop.load() && !shared_.paused.load() &&
                        (inputs_.intake_mode || (!shared_.held_off() && shared_.intake.empty())) && !abort_.load() &&
                        shared_.generation.load() == inputs_.generation;
        if (!ok) draining_.store(true);
        return ok;
    }

    // May run twice, from run() and from the destructor. The flag stops the loops and the closed
    // channels wake threads waiting in them; both must come before the join in stop(). results_
    // has no capacity limit, so no worker can be stuck pushing to it.
    void end_threads() {
        draining_.store(true);
        reads_.close();
        stop_watch_.close();
        threads_.stop();
    }

    bool start(const char* name, std::function<void()> body) {
        auto started = threads_.start(name, [body = std::move(body)](std::stop_token) { body(); });
        if (!started) {
            // A thread that cannot start ends the whole cycle, the watchdog included. Callers
            // starting a reader or worker must also count it as gone, or the channel after it
            // would stay open.
            log_one_line(std::string("[analysis] cannot start ") + name + ": " + started.error().log_form());
            abort_.store(true);
        }
        return bool(started);
    }

    void watch() {
        // Waiting on the channel instead of sleeping lets the watchdog leave as soon as
        // end_threads closes it, while it still looks for a stall every second.
        while (!stop_watch_.wait_closed(Clock::now() + 1s)) {
            if (auto line = trail_.stalled(Clock::now(), 30s)) log_one_line(*line);
        }
    }

    // A reader or worker that cannot start counts as one that has left.
    void start_readers() {
        for (std::size_t r = 0; r < kReaders; ++r) {
            // reader_left stands outside thread_body so that it also runs after an exception;
            // without it the workers would wait for files without end.
            if (!start("vexlo-reader", [this] {
                    thread_body("vexlo-reader", [this] { read_loop(); });
                    reader_left();
                }))
                reader_left();
        }
    }
    void reader_left() {
        // Files already in the channel can still be popped after closing, so the workers finish
        // them unless the cycle is ending.
        if (--readers_left_ == 0) reads_.close();
    }
    void start_workers() {
        // Set before the first worker starts; otherwise one that leaves early could bring the
        // count to zero and close results_ while others are still to come.
        workers_left_ = workers_;
        for (unsigned w = 0; w < workers_; ++w) {
            if (!start("vexlo-worker", [this] {
                    thread_body("vexlo-worker", [this] { work_loop(); });
                    worker_left();
                }))
                worker_left();
        }
    }
    void worker_left() {
        // Outcomes already pushed are still stored, even when the cycle was stopped.
        if (--workers_left_ == 0) results_.close();
    }

    void read_loop() {
        while (cont()) {
            auto next = next_file(shared_, inputs_, lane_);
            if (auto* error = std::get_if<std::string>(&next)) {
                log_one_line("[analysis] cannot list photos: " + *error);
                abort_.store(true);
                return;
            }
            if (std::holds_alternative<Done>(next)) return;
            if (std::holds_alternative<Later>(next)) {
                // Later means that other files must finish first, so the reader pauses instead of
                // spinning on the lane's mutex.
                std::this_thread::sleep_for(50ms);
                continue;
            }
            if (!hand_on(read_one(std::get<Entry>(next)))) return;
        }
    }

    ReadItem read_one(Entry& entry) {
        const bool video = entry.item.photo.meta.kind == core::MediaKind::Video;
        // Must come before the item is moved out of the entry below.
        if (!video) trail_.reading(entry.item.photo.path);
        // Repeated for each file, so a change of the effort level reaches a thread that is already
        // running.
        if (shared_.follow_effort) core::effort::apply_to_this_thread();
        perf::set_video(video);
        ReadItem ri{std::move(entry.item), std::move(entry.candidate), {}};
        if (!video) {
            auto timer = perf::time(perf::Stage::Read);
            auto file = index::library_path(shared_.db, ri.item.photo);
            // A file whose path cannot be resolved travels on with the error as its contents, so
            // it passes through the workers and is released like any other.
            ri.contents = file ? read_contents(*file) : Contents{Bytes(core::fail(file.error())), false};
        }
        return ri;
    }

    // Never blocks on a full channel: a pause or stop must be seen quickly.
    // false when the cycle ends first.
    bool hand_on(ReadItem& ri) {
        for (;;) {
            const auto put = reads_.try_push(ri);
            if (put == Push::Done) return true;
            // The file is dropped here but stays in lane_.in_flight, from where result() returns
            // its intake candidate.
            if (put == Push::Closed || !cont()) return false;
            std::this_thread::sleep_for(5ms);
        }
    }
    bool hand_on(ReadItem&& ri) { return hand_on(ri); }

    void work_loop() {
        for (;;) {
            // The turn comes before the file: a worker held back by the effort
            // level holds no file, so the files in memory are the readers',
            // the channel's and those of the workers analysing.
            std::optional<Gate::Turn> turn;
            if (shared_.follow_effort) {
                turn.emplace(gate_.enter([this] { return std::max(1u, shared_.effective_workers()); },
                                         [this] { return cont(); }));
                core::effort::apply_to_this_thread();
            }
            auto got = reads_.pop();
            // A file popped after the cycle has ended is not analysed; as it was not released, it
            // still counts as unfinished.
            if (!got || !cont()) return;
            analyse(*got);
        }
    }

    // An engine left null is one the worker shall not run: the file does not need it, or its model
    // has failed three times in a row in this cycle.
    Engines engines_for(const index::WorkItem& item) const {
        Engines engines;
        if (item.need_embed && !embed_rule_.failing.load()) engines.embedder = inputs_.embedder;
        if (item.need_faces && !face_rule_.failing.load()) engines.faces = inputs_.face_engine;
        // Art is also passed when faces are wanted or the file is being indexed, not only when the
        // art check itself is due.
        if (inputs_.art && (item.need_art || item.need_faces || item.need_index)) engines.art = inputs_.art;
        if (shared_.follow_effort) {
            // Makes the engines open enough sessions for the workers now admitted, so these need
            // not queue for one.
            const unsigned n = shared_.effective_workers();
            if (engines.embedder) engines.embedder->grow(n);
            if (engines.faces) engines.faces->grow(n);
        }
        return engines;
    }

    void analyse(ReadItem& got) {
        const auto& item = got.item;
        perf::set_video(item.photo.meta.kind == core::MediaKind::Video);
        const Engines engines = engines_for(item);
        trail_.analysing(item.photo.path);
        std::pair<std::int64_t, Outcome> done;
        {
            auto timer = perf::time(perf::Stage::Photo);
            done =
                process_one(shared_, item, got.candidate ? &*got.candidate : nullptr, std::move(got.contents), engines);
        }
        perf::photo_done();
        trail_.finished();
        // The push cannot be refused: results_ has no capacity limit and closes only after the
        // last worker has left.
        results_.push(StoreItem{item, done.first, std::move(done.second)});
    }

    // Storing, here on the supervisor's thread, one result at a time.
    void store_results() {
        std::uint64_t stored = 0;
        while (auto got = results_.pop()) {
            const auto& item = got->item;
            perf::set_video(item.photo.meta.kind == core::MediaKind::Video);
            {
                auto timer = perf::time(perf::Stage::Store);
                store(*got);
            }
            // Only after storing: released earlier, the file could be fetched again by the work
            // query while its results are still missing from the database.
            release(lane_, item.photo.path);
            ++stored;
            bool empty = false;
            {
                std::lock_guard lock(lane_.mutex);
                empty = lane_.queue.empty() && lane_.in_flight.empty();
            }
            // Progress goes out after every fourth file and whenever the lane runs empty, so the
            // final state is reported too: 10 files report after 4, 8 and the last.
            if (empty || stored % 4 == 0) shared_.report();
            shared_.tidy_faces(false);
        }
    }

    template <class R>
    void stored_as(const char* tag, const index::WorkItem& item, const R& result) {
        shared_.check_stored(tag, item.photo, result);
    }

    void store(StoreItem& got) {
        switch (got.outcome.kind) {
            case Outcome::Kind::Skipped:
            case Outcome::Kind::Duplicate: break;
            case Outcome::Kind::Unreadable: store_unreadable(got.item, got.id); break;
            case Outcome::Kind::Analysed:
                store_art_decisions(got.item, got.outcome.analysed);
                store_embedding(got.item, got.id, got.outcome.analysed);
                store_faces(got.item, got.id, got.outcome.analysed);
                break;
        }
    }

    void store_unreadable(const index::WorkItem& item, std::int64_t id) {
        // Each kind of work the file needed gets its own closing record under the current model
        // version: a failed embedding, an empty list of faces, a settled art check. Work that was
        // not asked for is left as it is.
        if (inputs_.embedder && inputs_.embed_version && item.need_embed)
            stored_as("analysis", item,
                      index::AnalysisStore(shared_.db).put_embedding_failed(id, *inputs_.embed_version));
        if (inputs_.face_engine && inputs_.face_version && item.need_faces)
            stored_as("people", item, index::AnalysisStore(shared_.db).replace_faces(id, *inputs_.face_version, {}));
        if (item.need_art) stored_as("people", item, index::AnalysisStore(shared_.db).settle_art(id));
    }

    template <class A>
    void store_art_decisions(const index::WorkItem& item, const A& a) {
        if (a.art_decisions.empty()) return;
        // Adds one for the whole file, however many decisions it holds, whereas store_faces adds
        // one per face.
        ++shared_.pending_faces;
        for (const auto& [face, art] : a.art_decisions)
            stored_as("people", item, index::AnalysisStore(shared_.db).set_face_art(face, art));
    }

    template <class A>
    void store_embedding(const index::WorkItem& item, std::int64_t id, const A& a) {
        // picture_vector has two layers: no value means that no embedding was made, while a value
        // can be a vector or the error that the failure rule counts.
        if (!inputs_.embedder || !inputs_.embed_version || !a.picture_vector) return;
        if (!embed_rule_.check(*a.picture_vector, shared_.embed_error, "[analysis] embedder failing: ", abort_)) return;
        const auto& vector = **a.picture_vector;
        auto put = index::AnalysisStore(shared_.db).put_embedding(id, *inputs_.embed_version, vector);
        stored_as("analysis", item, put);
        // Tags are written only once the vector they derive from is stored.
        if (!put || !inputs_.tag_index) return;
        std::vector<std::pair<std::string, float>> tags;
        if (!a.frame_vectors.empty()) {
            std::vector<std::vector<std::pair<std::string, float>>> lists;
            // A video is tagged frame by frame and the lists are merged; a photo takes its tags
            // straight from its one vector.
            for (const auto& v : a.frame_vectors) lists.push_back(inputs_.tag_index->tags_for(v));
            tags = video_sum::merge_tags(lists);
        } else {
            tags = inputs_.tag_index->tags_for(vector);
        }
        stored_as("analysis", item,
                  index::AnalysisStore(shared_.db).set_tags(id, *inputs_.embed_version, kTagsVersion, tags));
    }

    template <class A>
    void store_faces(const index::WorkItem& item, std::int64_t id, const A& a) {
        // As with the embedding, a missing value means that faces were not looked for. An empty
        // list is a real result and replaces the stored faces.
        if (!inputs_.face_engine || !inputs_.face_version || !a.new_faces) return;
        if (!face_rule_.check(*a.new_faces, shared_.face_error, "[people] face engine failing: ", abort_)) return;
        auto ids = index::AnalysisStore(shared_.db).replace_faces(id, *inputs_.face_version, **a.new_faces);
        stored_as("people", item, ids);
        if (!ids) return;
        // The new ids are matched with the art answers by position, up to the shorter list; a face
        // without an answer gets no mark.
        for (std::size_t i = 0; i < ids->size() && i < a.face_art.size(); ++i) {
            if (a.face_art[i])
                stored_as("people", item, index::AnalysisStore(shared_.db).set_face_art((*ids)[i], *a.face_art[i]));
        }
        if (ids->empty()) return;
        // A failed placement is only logged: the faces are stored already and still count as
        // pending below.
        if (auto placed = index::PeopleStore(shared_.db).attach_confident(*ids); !placed)
            log_one_line("[people] cannot place new faces: " + placed.error().log_form());
        shared_.pending_faces += std::int64_t(ids->size());
    }

    // Intake entries taken but not finished, in the order taken, then those
    // still queued.
    CycleResult result() const {
        // Reads the lane without its mutex, which is sound only because run() has joined all
        // threads before.
        CycleResult out;
        out.took_any = lane_.taken > 0;
        out.aborted = abort_.load();
        // Unfinished files of the library's own work need no list, because the work query finds
        // them again.
        if (!inputs_.intake_mode) return out;
        std::vector<const Flying*> flying;
        for (const auto& [path, f] : lane_.in_flight)
            if (f.candidate) flying.push_back(&f);
        // in_flight is keyed by path, so the order of taking has to be restored from the sequence
        // numbers.
        std::sort(flying.begin(), flying.end(), [](const Flying* a, const Flying* b) { return a->seq < b->seq; });
        for (const auto* f : flying) out.unfinished.push_back(*f->candidate);
        for (const auto& e : lane_.queue)
            if (e.candidate) out.unfinished.push_back(*e.candidate);
        return out;
    }

    Shared& shared_;
    // A reference: the inputs must outlive the cycle, which run_cycle ensures by finishing before
    // it returns.
    const CycleInputs& inputs_;
    const unsigned workers_;
    Lane lane_;
    Trail trail_{Clock::now()};
    Gate gate_;
    std::atomic<bool> abort_{false};
    std::atomic<bool> draining_{false};
    FailureRule embed_rule_;
    FailureRule face_rule_;
    Channel<ReadItem> reads_;
    Channel<StoreItem> results_{0};
    // Carries no items; its closing is the signal that wakes the watchdog.
    Channel<bool> stop_watch_{0};
    // Holds the full count from the beginning, so a reader that leaves early cannot close the
    // channel before the others have started.
    std::atomic<std::size_t> readers_left_{kReaders};
    std::atomic<unsigned> workers_left_{0};
    // Last: its threads are joined (by the destructor) before the rest goes.
    core::ThreadGroup threads_{"analysis"};
};

}  // namespace

CycleResult run_cycle(Shared& shared, const CycleInputs& inputs) { return Cycle(shared, inputs).run(); }

}  // namespace vexlo::analysis
