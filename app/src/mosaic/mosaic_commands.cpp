// The mosaic commands: indexing and building behind the one job gate, drafts
// beside them, the status and cancel, the last build's record and the
// design document, and the viewer's tile route.
#include <openssl/evp.h>

#include <charconv>
#include <chrono>
#include <set>

#include "mosaic_errors.hpp"
#include "vexlo/app/shell/app.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/commands/creations.hpp"
#include "vexlo/app/mosaic/mosaic.hpp"
#include "vexlo/app/creations/saved.hpp"
#include "vexlo/image/mosaic_pyramid.hpp"
#include "vexlo/image/mosaic_render.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/setting_store.hpp"

namespace vexlo::app::mosaic {

namespace {

constexpr const char* kBuiltKey = "mosaic_built";
constexpr const char* kDocKey = "mosaic";
// Counted in bytes; a document of exactly this size is still accepted.
constexpr std::size_t kMaxDoc = 1'000'000;

std::string base64(const std::vector<std::uint8_t>& bytes) {
    // Four characters for each three bytes or part of three: 5 bytes give 4 * (7 / 3) = 8.
    // EVP_EncodeBlock also writes a closing zero, which lands on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), int(bytes.size()));
    out.resize(std::size_t(std::max(n, 0)));
    return out;
}

std::int64_t now_ms() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // A clock set before 1970 gives 0 rather than a negative time.
    return ms < 0 ? 0 : std::int64_t(ms);
}

// Moves the cell colours out of the plan, so whatever reads p.cell_colours, such as assign, has to
// run before this.
image::mosaic::Grid grid_of(MosaicPlan& p) { return {std::move(p.cell_colours), p.cols, p.rows}; }

// An unsigned 32-bit decimal: an optional "+" and digits, no overflow.
std::optional<std::uint32_t> u32_of(std::string_view s) {
    // from_chars takes no plus sign, so one is removed here. A lone "+" is then empty and refused,
    // and "12a" fails below because parsing stops before the end.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Phases 1 and 2 are the numbers the index and build commands hand to gated; other values read as
// idle. The three values are loaded one after another, so a status taken during a change may mix
// old and new.
Status status_of(const MosaicJob& job) {
    const auto phase = job.phase.load(std::memory_order_acquire);
    return {phase == 2   ? "build"
            : phase == 1 ? "index"
                         : "idle",
            job.done.load(std::memory_order_acquire), job.total.load(std::memory_order_acquire)};
}

// Stores the count and broadcasts it; for a build, whether to go on.
bool report(App& app, MosaicJob& job, EventName event, std::uint64_t done, std::uint64_t total) {
    // The counts are stored before the event goes out, so a page that asks for the status on
    // receiving it does not find older numbers than these.
    job.done.store(done, std::memory_order_release);
    job.total.store(total, std::memory_order_release);
    app.emit(event, core::json::write(Progress{done, total}));
    return !job.cancel.load(std::memory_order_acquire);
}

}  // namespace

// Plans the design, gives each cell a tile, and paints a small picture from the tiny images kept
// in the signatures, so no tile photo is opened here. It does not go through the gate and does not
// look at the cancel flag itself.
core::Result<DraftResult> draft_core(const index::Db& db, MosaicJob& job, const DraftArgs& args) {
    auto p = plan(db, job, args);
    if (!p) return core::fail(p.error());
    const auto a = image::mosaic::assign(p->cell_colours, p->cols, p->tile_colours, args.gap);
    std::vector<const std::vector<std::uint8_t>*> tinys;
    tinys.reserve(p->sigs.size());
    // These are pointers into p->sigs, so the plan has to stay alive and its signatures unmoved
    // until the draft is painted.
    for (const auto& s : p->sigs) tinys.push_back(&s.tiny);
    const auto cell = image::mosaic::preview_tile_px(p->cols, p->rows);
    const auto grid = grid_of(*p);
    const auto picture = image::mosaic::draft(grid, a.tiles, tinys, cell, args.blend);
    auto jpeg = image::mosaic::jpeg_bytes(picture, 85);
    if (!jpeg) return core::fail(own_text(jpeg.error()));
    return DraftResult{base64(*jpeg),    grid.cols,  grid.rows, std::uint64_t(grid.cols) * grid.rows,
                       p->usable.size(), p->skipped, a.radius,  std::move(p->key)};
}

// Plans and assigns as a draft does, but reads the tile files and writes the page to
// job.mosaic_dir. Progress and preview may be empty functions. The caller is expected to hold the
// gate, since the output directory is shared by all builds.
core::Result<BuiltInfo> build_core(const index::Db& db, MosaicJob& job, const DraftArgs& args,
                                   const BuildProgress& progress, const PreviewSink& preview) {
    auto p = plan(db, job, args);
    if (!p) return core::fail(p.error());
    const auto a = image::mosaic::assign(p->cell_colours, p->cols, p->tile_colours, args.gap);
    // The assignment was made by position in tile_colours, which follows the signatures, while
    // paths follows the usable photos. The two lists must therefore share one order.
    std::vector<core::LibraryPath> paths;
    paths.reserve(p->usable.size());
    for (const auto& t : p->usable) paths.push_back(index::mosaic::tile_file(t));

    std::set<std::uint32_t> failed;
    const auto& colours = p->tile_colours;
    image::mosaic::BuildHooks hooks;
    // Without a progress callback the build simply goes on; with one, a false answer is passed on
    // to the builder as the wish to stop.
    hooks.progress = [&](std::uint32_t done, std::uint32_t total) { return !progress || progress(done, total); };
    hooks.replacement = [&](std::uint32_t bad) -> std::optional<std::uint32_t> {
        failed.insert(bad);
        std::optional<std::uint32_t> best;
        std::uint32_t best_d = 0;
        for (std::uint32_t i = 0; i < colours.size(); ++i) {
            if (failed.contains(i)) continue;
            std::uint32_t d = 0;
            for (int k = 0; k < 3; ++k) {
                const int diff = int(colours[i][std::size_t(k)]) - int(colours[bad][std::size_t(k)]);
                // Squared distance over three channels: (10, 20, 30) against (13, 24, 30) gives 9
                // + 16 + 0 = 25. On a tie the lower index stays, because the test below is strict.
                d += std::uint32_t(diff * diff);
            }
            if (!best || d < best_d) best = i, best_d = d;
        }
        return best;
    };
    // A preview that cannot be encoded is dropped without stopping the build.
    hooks.preview = [&](const image::Picture& pic) {
        if (!preview) return;
        if (auto jpeg = image::mosaic::jpeg_bytes(pic, 80)) preview(Preview{base64(*jpeg)});
    };

    // The page goes to the pyramid a band at a time: it is never held whole.
    auto writer = image::mosaic::PyramidWriter::begin(job.mosaic_dir, p->page_w, p->page_h, args.dpi);
    if (!writer) return core::fail(own_text(writer.error()));
    const auto grid = grid_of(*p);
    auto built =
        image::mosaic::build(grid, a.tiles, paths, p->page_w, p->page_h, hooks, args.blend,
                             [&](const image::Picture& band, std::uint32_t) { return (*writer)->add_band(band); });
    if (!built) return core::fail(own_text(built.error()));
    // finish comes after the last band, and it supplies the dimensions, dpi and levels for the
    // record.
    auto dims = (*writer)->finish();
    if (!dims) return core::fail(own_text(dims.error()));
    BuiltInfo info{std::move(p->key), dims->width, dims->height, dims->dpi,
                   dims->levels,      now_ms(),    grid.cols,    grid.rows};
    // The record is stored last, so a build that was cancelled or failed earlier leaves no record
    // of its own.
    if (auto kept = index::SettingStore(db).set_setting(kBuiltKey, core::json::write(info)); !kept)
        return core::fail(for_user(kept.error()));
    return info;
}

// Answers with the last build only if its record can be read and full.png is there. A failed read,
// damaged JSON and a deleted picture all count as no mosaic, so callers get no error to handle.
std::optional<BuiltInfo> built_now(const index::Db& db, const MosaicJob& job) {
    auto text = index::SettingStore(db).get_setting(kBuiltKey);
    if (!text || !*text) return std::nullopt;
    auto info = core::json::read_text<BuiltInfo>(**text);
    if (!info) return std::nullopt;
    std::error_code ec;
    // The overload with an error code does not throw for a file system error; such an error counts
    // as a missing file.
    if (!std::filesystem::exists(job.mosaic_dir / "full.png", ec)) return std::nullopt;
    return std::move(*info);
}

// Reads three numbers from the path and answers with that tile, or 404. For "/x/2/5/7/" the outer
// slashes go, "x" is passed over, and 2, 5 and 7 remain.
SchemeResponse tile_response(const MosaicJob& job, std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::vector<std::uint32_t> numbers;
    bool first = true;
    while (true) {
        const auto slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        // The first segment is skipped even if it is a number, so "/2/5/7" leaves two numbers and
        // gives 404. Later segments that are not numbers are ignored.
        if (!first)
            if (auto n = u32_of(segment)) numbers.push_back(*n);
        first = false;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    if (numbers.size() != 3) return status_response(404);
    // Builds share one directory, so the same three numbers can mean another picture after a new
    // build; the no-store header below keeps an old tile from being reused.
    auto bytes = image::mosaic::view_tile(job.mosaic_dir, numbers[0], numbers[1], numbers[2]);
    if (!bytes) return status_response(404);
    // Only the app's own page asks for these: no header for other origins.
    return {200,
            {{"Content-Type", "image/jpeg"}, {"Cache-Control", "no-store"}},
            std::string(bytes->begin(), bytes->end())};
}

void register_mosaic_route(SchemeRouter& router) {
    router.route("mosaic", [](std::shared_ptr<AppState> state, const SchemeRequest& request, Responder respond) {
        // A request can arrive with no state or no mosaic job to serve it; it still needs an
        // answer, hence the 404.
        if (!state || !state->mosaic) return respond(status_response(404));
        respond(tile_response(*state->mosaic, request.path));
    });
}

void register_mosaic_commands(CommandTable& t) {
    using commands::creations::In;
    t.on([](const In<"mosaic_status">& in) { return status_of(*in.state().mosaic); });
    t.on([](const In<"mosaic_cancel">& in) -> core::Status {
        // This only raises the flag. Index workers test it before taking a photo and a build
        // learns of it through report, so the work ends a little after this command returns.
        in.state().mosaic->cancel = true;
        return {};
    });
    t.on([](const In<"get_mosaic_built">& in) { return built_now(in.state().db, *in.state().mosaic); });
    t.on([](const In<"set_mosaic">& in) -> core::Status {
        const auto& doc = in.get<"doc">();
        if (doc.size() > kMaxDoc)
            return core::fail(core::VexloError::invalid("The mosaic settings are too big to keep."));
        // The document is stored as the text it came as; nothing here parses it.
        if (auto kept = index::SettingStore(in.state().db).set_setting(kDocKey, doc); !kept)
            return core::fail(for_user(kept.error()));
        return {};
    });
    // A document that was never stored gives an empty value, which is a success; only a failed
    // read is an error.
    t.on([](const In<"get_mosaic">& in) -> core::Result<std::optional<std::string>> {
        auto doc = index::SettingStore(in.state().db).get_setting(kDocKey);
        if (!doc) return core::fail(for_user(doc.error()));
        return std::move(*doc);
    });
    t.on([](const In<"mosaic_index">& in) -> core::Result<IndexSummary> {
        AppState& state = in.state();
        // Resolved before the gate is taken, so a bad source is refused without starting a job.
        auto source = resolve_source(state.db, in.get<"source">());
        if (!source) return core::fail(source.error());
        MosaicJob& job = *state.mosaic;
        App& app = in.app();
        return gated(job, 1, [&] {
            // The answer of report is not needed here, since the index workers check the cancel
            // flag themselves.
            return index_core(state.db, job, *source, [&](std::uint64_t done, std::uint64_t total) {
                report(app, job, "mosaic-index", done, total);
            });
        });
    });
    t.on([](const In<"mosaic_save">& in) -> core::Result<std::string> {
        const AppState& state = in.state();
        auto plan = saved::plan(state.db, in.get<"choice">(), std::nullopt);
        if (!plan) return core::fail(plan.error());
        const MosaicJob& job = *state.mosaic;
        return saved::run(in.app(), state, in.autoscan(), *plan,
                          [&](const std::string& target, std::uint8_t quality) -> core::Result<std::string> {
                              // The record is read when the save runs, not when it is planned, so
                              // the dpi belongs to the mosaic then on disk.
                              auto built = built_now(state.db, job);
                              if (!built) return core::fail(core::VexloError::invalid("Build the mosaic first."));
                              return image::mosaic::save_built(job.mosaic_dir, target, built->dpi, quality);
                          });
    });
    t.on([](const In<"mosaic_draft">& in) { return draft_core(in.state().db, *in.state().mosaic, in.get<"args">()); });
    t.on([](const In<"mosaic_build">& in) -> core::Result<BuiltInfo> {
        AppState& state = in.state();
        MosaicJob& job = *state.mosaic;
        App& app = in.app();
        return gated(job, 2, [&] {
            return build_core(
                state.db, job, in.get<"args">(),
                [&](std::uint64_t done, std::uint64_t total) { return report(app, job, "mosaic-build", done, total); },
                [&](const Preview& p) { app.emit("mosaic-preview", core::json::write(p)); });
        });
    });
}

}  // namespace vexlo::app::mosaic
