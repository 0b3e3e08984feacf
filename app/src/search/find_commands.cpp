/*
 * Connects the find commands to the functions that prepare, run, cancel and show a search, and
 * answers the lookups of people and places itself. The commands share two pieces of state: the
 * areas of places offered so far, stored by key, and the job with its running and stop flags and
 * the latest results. A plan names places by key, so find_places must have stored a key before a
 * plan that uses it can be narrowed. A run gets its own copy of the areas, a scorer built from the
 * loaded model and a callback that reports progress.
 */
#include "vexlo/app/search/find_commands.hpp"

#include <fmt/format.h>

#include "vexlo/analysis/focus.hpp"
#include "vexlo/analysis/service.hpp"
#include "vexlo/app/shell/app.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/commands/search.hpp"
#include "vexlo/app/search/find.hpp"
#include "vexlo/geo/service.hpp"
#include "vexlo/image/decode.hpp"
#include "vexlo/image/thumbs.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/browse/find.hpp"

namespace vexlo::app {

namespace find {
namespace {

using commands::search::In;

constexpr std::uint32_t kViewEdge = 1600;
constexpr std::size_t kPlacesCounted = 12;
constexpr std::size_t kPlacesOffered = 6;

// The close look of the loaded model at one picture's view thumbnail.
std::function<core::Result<Scorer>(const std::string&)> model_scorer(
    std::shared_ptr<analysis::AnalysisService> service) {
    // Called once per run with the words asked for. The phrase and background vectors are worked
    // out here a single time, and the scorer returned reuses them for each picture. A missing
    // service and a model that is not loaded give the same error.
    return [service = std::move(service)](const std::string& contents) -> core::Result<Scorer> {
        std::shared_ptr<const analysis::Embedder> embedder = service ? service->embedder() : nullptr;
        if (!embedder) return core::fail(core::VexloError::invalid(analysis::kSearchNotReady));
        auto phrase = analysis::focus::phrase_vector(*embedder, contents);
        if (!phrase) return core::fail(commands::as_log_form(phrase.error()));
        auto background = analysis::focus::Background::build(*embedder, contents);
        if (!background) return core::fail(commands::as_log_form(background.error()));
        // The embedder is held by shared pointer, so it lives as long as the scorer does, even if
        // the service lets go of its own. The lambda is not mutable, so the worker threads that
        // call it together share the captured vectors without changing them.
        return Scorer([embedder, phrase = std::move(*phrase), background = std::move(*background)](
                          const std::string& root, std::int64_t id, std::int64_t mtime, std::int64_t size,
                          const core::LibraryPath& file) -> core::Result<float> {
            auto thumb = image::thumbs::ensure_thumbnail(root, image::ThumbClass::View, id, mtime, size, file);
            if (!thumb) return core::fail(thumb.error());
            auto picture = image::decode::decode_scaled(*thumb, kViewEdge);
            if (!picture) return core::fail(picture.error());
            return analysis::focus::closest_look(*embedder, phrase, background, *picture);
        });
    };
}

// Clears `running` on every way out of a run.
struct RunClaim {
    std::atomic<bool>& running;
    ~RunClaim() { running.store(false); }
};

core::Result<FindResult> find_run(const In<"find_run">& in) {
    FindJob& job = in.job();
    const AppState& state = in.state();
    // A copy, so that a find_places call which adds areas during the run does not alter the map
    // the run reads.
    Areas areas = in.find().copy();
    // The exchange sets the flag and reads its old value in one step, so of two calls at the same
    // moment only one goes on. The refused call returns before a RunClaim exists and so cannot
    // clear the flag of the run in progress.
    if (job.running.exchange(true)) return core::fail(core::VexloError::invalid(kSearchRunning));
    RunClaim claim{job.running};
    // A stop left over from an earlier cancel would end this run at once. It is cleared after the
    // claim, so a refused call does not undo a cancel meant for the running search.
    job.stop.store(false);
    App& app = in.app();
    RunContext ctx{state.db,
                   state.thumbs_dir.string(),
                   job,
                   std::move(areas),
                   model_scorer(state.analysis),
                   [&app](std::uint64_t done, std::uint64_t total) {
                       // Called from the worker threads without a lock around it, so several calls
                       // may overlap.
                       app.emit("find-progress", core::json::write(FindProgress{done, total}));
                   }};
    return run_plan(ctx, in.get<"plan">(), in.get<"limit">());
}

core::Result<std::vector<PersonMatch>> find_people(const In<"find_people">& in) {
    auto people = index::named_people(in.state().db);
    if (!people) return core::fail(people.error());
    const bool exact = in.get<"exact">().value_or(false);
    // Holds one entry per asked name in the order asked, also for a name that matches nobody.
    std::vector<PersonMatch> out;
    for (const auto& name : in.get<"names">()) out.push_back(match_person(name, *people, exact));
    return out;
}

core::Result<std::vector<PlaceOption>> find_places(const In<"find_places">& in) {
    const std::string& query = in.get<"query">();
    const AppState& state = in.state();
    if (!state.places) return core::fail(core::VexloError::io("the place service is not running"));
    auto found = state.places->search(query, in.get<"lang">());
    if (!found) {
        if (found.error().kind() == geo::GeoError::Kind::Network)
            return core::fail(core::VexloError::invalid(fmt::format(
                "Vexlo can't reach OpenStreetMap to find \"{}\". Check your internet connection and try again.",
                query)));
        return core::fail(core::VexloError::invalid(
            fmt::format("Vexlo couldn't look up \"{}\": {}.", query, found.error().log_form())));
    }
    std::vector<std::pair<PlaceOption, geo::Area>> pairs;
    // Up to twelve candidates are counted against the library, in the order the service gave them.
    // A count that fails ends the whole command and offers nothing.
    for (std::size_t i = 0; i < found->size() && i < kPlacesCounted; ++i) {
        const geo::PlaceChoice& c = (*found)[i];
        auto photos = photos_in(state.db, c.area);
        if (!photos) return core::fail(photos.error());
        pairs.emplace_back(PlaceOption{c.key, c.name, c.display, c.kind, *photos}, c.area);
    }
    pairs = geo::merge_same_label(std::move(pairs));
    // Cut after the merge, so the limit of six applies to merged places and not to raw candidates.
    if (pairs.size() > kPlacesOffered) pairs.resize(kPlacesOffered);
    std::vector<PlaceOption> out;
    {
        // The areas are stored before the options are returned, so a key handed to the caller is
        // already known when a plan uses it. A key seen before gets the newer area. Only the areas
        // are moved out here, and the options stay whole for the loop after the lock.
        FindState& places = in.find();
        std::lock_guard lock(places.mu);
        for (auto& [option, area] : pairs) places.areas.insert_or_assign(option.key, std::move(area));
    }
    for (auto& pair : pairs) out.push_back(std::move(pair.first));
    return out;
}

}  // namespace

void register_commands(CommandTable& t) {
    t.on([](const In<"find_prepare">& in) {
        return find_prepare(in.state().db, in.find().copy(), in.job(), in.get<"plan">());
    });
    t.on([](const In<"find_run">& in) { return find_run(in); });
    t.on([](const In<"find_cancel">& in) {
        // Raises the flag and returns without waiting. The workers look at it between pictures, so
        // the run ends once the pictures in hand are finished.
        in.job().stop.store(true);
        return core::Status{};
    });
    t.on([](const In<"find_more">& in) {
        return find_more(in.state().db, in.job(), in.get<"run">(), in.get<"count">());
    });
    t.on([](const In<"find_show">& in) { return find_show(in.state().db, in.job(), in.get<"run">()); });
    t.on([](const In<"find_people">& in) { return find_people(in); });
    t.on([](const In<"find_places">& in) { return find_places(in); });
}

}  // namespace find

void register_find_commands(CommandTable& t) { find::register_commands(t); }

}  // namespace vexlo::app
