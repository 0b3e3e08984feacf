/*
 * Builds the running application: it finds and makes the data folder, opens the database, starts
 * the background services and gathers them into one AppState. Services report through listeners
 * that update the shared activity object and emit events to the windows. The order matters, since
 * later parts are built from earlier ones and requests are answered from the moment the state is
 * registered. A full disk and the saver mode each leave some of the work out.
 */
#include "vexlo/app/shell/setup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "vexlo/app/creations/editor.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "vexlo/analysis/clip.hpp"
#include "vexlo/analysis/faces.hpp"
#include "vexlo/analysis/models.hpp"
#include "vexlo/analysis/people_service.hpp"
#include "vexlo/analysis/pipeline.hpp"
#include "vexlo/analysis/service.hpp"
#include "vexlo/app/shell/app.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/scan/autoscan.hpp"
#include "vexlo/app/scan/drives.hpp"
#include "vexlo/app/search/find.hpp"
#include "vexlo/app/handoff/clipboard.hpp"
#include "vexlo/app/export/export_commands.hpp"
#include "vexlo/app/handoff/handoff_commands.hpp"
#include "vexlo/app/shell/geo_settings.hpp"
#include "vexlo/app/cloud/graph.hpp"
#include "vexlo/app/scan/importer.hpp"
#include "vexlo/app/shell/job_records.hpp"
#include "vexlo/app/shell/leftovers.hpp"
#include "vexlo/app/shell/library_disk.hpp"
#include "vexlo/app/shell/notices.hpp"
#include "vexlo/app/shell/media_routes.hpp"
#include "vexlo/app/mosaic/mosaic.hpp"
#include "vexlo/app/scan/photoslib.hpp"
#include "vexlo/app/scan/scan_jobs.hpp"
#include "vexlo/app/shell/shell_threads.hpp"
#include "vexlo/app/slideshows/slideshow_os.hpp"
#include "vexlo/app/shell/startup.hpp"
#include "vexlo/app/handoff/system_opener.hpp"
#include "vexlo/core/activity.hpp"
#include "vexlo/core/cloudlib.hpp"
#include "vexlo/core/cpus.hpp"
#include "vexlo/core/effort.hpp"
#include "vexlo/core/job_journal.hpp"
#include "vexlo/core/json_write.hpp"
#include "vexlo/core/process_memory.hpp"
#include "vexlo/geo/tiles.hpp"
#include "vexlo/image/thumb_service.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/setting_store.hpp"
#include "vexlo/index/undo/undo.hpp"
#include "vexlo/index/duplicates/duplicate_service.hpp"
#include "vexlo/app/mail/hand_off.hpp"
#include "vexlo/index/scan/read_guard.hpp"
#include "vexlo/mail/keystore.hpp"
#include "vexlo/mail/smtp.hpp"

namespace vexlo::app {

namespace fs = std::filesystem;
using core::VexloError;

// XDG_DATA_HOME counts only when it is an absolute path; unset, empty or relative, it gives way to
// .local/share under HOME. A HOME that is missing or relative is an error, so the result never
// depends on the working directory.
core::Result<fs::path> data_folder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    fs::path base;
    if (xdg && *xdg && fs::path(xdg).is_absolute()) {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home || !fs::path(home).is_absolute())
            return core::fail(VexloError::io("the data folder cannot be named: neither XDG_DATA_HOME nor HOME is set"));
        base = fs::path(home) / ".local" / "share";
    }
    return base / std::string(kIdentifier);
}

// One processor is left free, within 2 to 6 workers: 1 processor gives 2, 4 give 3, and 16 give 6.
// Zero means the count is unknown and gives 3.
std::size_t thumb_worker_count(unsigned processors) {
    if (processors == 0) return 3;
    return std::min<std::size_t>(std::max<std::size_t>(processors - 1, 2), 6);
}

std::string setup_failure_text(const VexloError& error) {
    return "Failed to setup app: error encountered during setup hook: " + error.log_form();
}

// The data folder holds the user's library and secrets' metadata: owner only.
core::Status make_private_folder(const fs::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    if (ec) return core::fail(VexloError::from_error_code(ec, "cannot make the data folder " + dir.string()));
    // The last folder is made with its mode in the same call, so it is never open to others for a
    // moment. One that already exists is accepted here and examined below.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return core::fail(VexloError::from_errno(errno, "cannot make the data folder " + dir.string()));
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return core::fail(VexloError::io("cannot make the data folder " + dir.string() + ": it is not a folder"));
    // Only a folder owned by this user is tightened: 0755 has bits in common with 077 and becomes
    // 0700, while 0700 has none and is left alone.
    if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) ::chmod(dir.c_str(), 0700);
    return {};
}

namespace {

// A model set's files: the fixed table, or for a test host the fixtures its
// flags name. Plain HTTP only to a loopback test server.
struct ModelSource {
    analysis::ModelSet set;
    std::shared_ptr<const analysis::Downloader> downloader;
};

core::Result<ModelSource> model_source(const App& app, analysis::ModelSet set) {
    ModelSource source{std::move(set), std::make_shared<analysis::HttpDownloader>()};
    // The base address is applied first and the manifest second, so the manifest works on a set
    // that already points at the test server.
    if (auto base = app.endpoints().find("models"); base != app.endpoints().end()) {
        source.set = analysis::from_base(source.set, base->second);
        // The colon or slash is part of the prefix, so a host name that merely continues the
        // loopback address with a dot does not match.
        const bool loopback =
            base->second.starts_with("http://127.0.0.1:") || base->second.starts_with("http://127.0.0.1/");
        source.downloader = std::make_shared<analysis::HttpDownloader>(loopback);
    }
    if (app.model_manifest()) {
        auto replaced = analysis::with_manifest(source.set, *app.model_manifest());
        if (!replaced) return core::fail(replaced.error());
        source.set = std::move(*replaced);
    }
    return source;
}

// The loader of a model service: the model as the pipeline's interface.
template <class Interface, class Model>
core::Result<std::shared_ptr<const Interface>> as_shared(core::Result<std::shared_ptr<const Model>> loaded) {
    // The error is passed on unchanged; on success only the pointer type changes, and the model is
    // still the one object.
    if (!loaded) return core::fail(loaded.error());
    return std::shared_ptr<const Interface>(std::move(*loaded));
}

// A model service's status listener: its slot of the last statuses, its
// download task in the activity panel, then its event to every window.
template <class Status>
std::function<void(const Status&)> status_listener(App& app, std::shared_ptr<StatusSlots> slots,
                                                   std::optional<Status> StatusSlots::*slot,
                                                   std::mutex StatusSlots::*mutex, core::TaskKind task, EventName event,
                                                   std::shared_ptr<core::Activity> activity) {
    // The two member pointers choose the slot and the mutex that guards it, so one template serves
    // both model services. The lock covers the store alone and is released before the activity is
    // updated and the event emitted.
    return [&app, slots, slot, mutex, task, event, activity](const Status& s) {
        {
            std::lock_guard lock((*slots).*mutex);
            (*slots).*slot = s;
        }
        activity_feed::apply(*activity,
                             activity_feed::models_updates(task, s.models, s.model_done, s.model_total, s.error));
        app.emit(event, core::json::write(s));
    };
}

// The thumbnail service, whose decodes a file that stopped the program never reaches.
image::ThumbService guarded_thumbnails(std::string thumbs_root, unsigned workers,
                                       std::shared_ptr<const index::ReadGuard> reads) {
    return image::ThumbService::with_generator_and_retry(
        std::move(thumbs_root), workers,
        [reads](const std::string& root, image::ThumbClass cls, std::int64_t id, std::int64_t mtime, std::int64_t size,
                const core::LibraryPath& source) -> core::Result<std::string> {
            if (reads->stopped(source.path, size, mtime)) return core::fail(VexloError::image(index::kStoppedReading));
            const auto made = image::thumbs::thumb_path(root, cls, id, mtime, size);
            std::error_code ec;
            // A thumbnail that already exists is returned without touching the source. An error
            // from this test counts as not there, and the thumbnail is then made.
            if (fs::exists(made, ec)) return made;
            // This value must live until ensure_thumbnail has returned, so that the read is on
            // record for the whole decode.
            auto reading = reads->reading(source.path, size, mtime);
            return image::thumbs::ensure_thumbnail(root, cls, id, mtime, size, source);
        },
        image::ThumbService::kRetryWindow);
}

// The Photos library is watched from the start when it is one of the library folders.
void watch_photos_if_added(App& app, const index::Db& db) {
    auto folders = index::FolderStore(db).list_folders();
    if (!folders) {
        std::fprintf(stderr, "[photos] the library folders cannot be read: %s\n", folders.error().log_form().c_str());
        return;
    }
    // The comparison is by exact path text, so the folder must be stored just as the provider
    // names its root.
    const std::string root = core::cloudlib::root(photoslib::kProviderName);
    if (std::any_of(folders->begin(), folders->end(), [&](const core::Folder& f) { return f.path == root; }))
        photoslib::watch_photos_library(app);
}

}  // namespace

// The first error that is returned ends the setup, and background work started before it is not
// undone here. The app is captured by reference in many listeners below, so it must outlive the
// services that hold them.
core::Status run_setup(App& app) {
    // Before the background threads: what files and pictures in flight take
    // goes back to the system when they are done.
    core::process::map_large_blocks_directly();
    auto dir = data_folder();
    if (!dir) return core::fail(dir.error());
    if (auto made = make_private_folder(*dir); !made) return made;

    auto db = index::Db::open(*dir / "vexlo.db");
    if (!db) return core::fail(db.error());
    // On a full disk the library opens read-only: what the start would write waits for room.
    const bool full = db->disk_full();
    {
        auto& shared = *db->undo_shared();
        std::lock_guard lock(shared.listener_mutex);
        shared.listener = [&app](const index::undo::UndoEvent& e) {
            app.emit("undo-event", index::undo::to_json_text(e));
        };
    }

    // A bridge supplied by the app takes the place of the platform's own. Its provider is
    // installed before the services that read library files are built.
    auto photos =
        app.photos() ? app.photos() : std::make_shared<photoslib::PhotosBridge>(photoslib::platform_backend());
    core::cloudlib::install(photos->provider(), *dir / "cloud-cache");
    if (auto started = start_cloud_trim(app.background(), *dir / "cloud-cache"); !started) return started;
    // Temporaries of writes that a killed run left half-done.
    if (auto started = start_leftover_sweep(app.background(), *dir); !started) return started;

    // Before anything reads the library's files: one that stopped the last
    // run is marked now, and every read from here on is recorded.
    auto reads = index::ReadGuard::open(*db, *dir / "reading.journal");
    if (!reads) return core::fail(reads.error());
    if (app.abort_on_file()) (*reads)->abort_on(*app.abort_on_file());

    // An unknown processor count is passed as 0 and gives 3 workers. The read guard goes in here
    // and again into the analysis pipeline, so both use the same record of files that stopped the
    // program.
    auto thumbs = std::make_shared<image::ThumbService>(guarded_thumbnails(
        (*dir / "thumbs").string(), unsigned(thumb_worker_count(core::usable_cpus().value_or(0))), *reads));

    // In saver mode the analysis and duplicate services still exist but are switched off, so the
    // state has no empty places for them. Prefetch, facet warm-up, pruning and the automatic scan
    // are not started at all.
    const bool saver = saver_arg(app.args()) == 1;

    // The stored level is applied before the pipeline configuration that follows it is made. A
    // setting that is missing, unreadable or not a known level leaves the current one in force.
    if (auto stored = index::SettingStore(*db).get_setting("work.effort"); stored && *stored)
        if (auto level = core::effort::parse_level(**stored)) core::effort::set_level(*level);

    // A full disk leaves out the prefetch alone; the facet warm-up still runs then.
    if (!saver) {
        if (!full)
            if (auto started = start_prefetch(app.background(), *db, thumbs); !started) return started;
        if (auto started = start_facet_warmup(app.background(), *db); !started) return started;
    }

    const GeoSettings geo_where = geo_settings(*db, app.endpoints());
    auto cache = geo::PlaceCache::open(*dir / "places.db");
    // Only a full disk allows the fallback to memory, and places found in that run are then not
    // kept on disk. Any other failure to open the cache ends the setup below.
    if (!cache && full) {
        std::fprintf(stderr, "[places] %s cannot be opened on the full disk; places are kept in memory for now: %s\n",
                     (*dir / "places.db").c_str(), cache.error().log_form().c_str());
        cache = geo::PlaceCache::in_memory();
    }
    if (!cache) return core::fail(VexloError::io((*dir / "places.db").string() + ": " + cache.error().text()));
    // One fetcher for both services: the places and the map tiles.
    auto fetcher = std::make_shared<geo::HttpFetcher>(geo_where.contact);
    auto places = std::make_shared<geo::PlaceService>(fetcher, std::move(*cache), geo_where.places);
    auto tiles = std::make_shared<geo::TileService>(*dir / "tiles", fetcher, geo_where.tiles, 2);

    index::scanner::ScanGate gate;
    auto activity = std::make_shared<core::Activity>(std::make_shared<core::SystemClock>());
    // Files handed over by a scan are analysed while it runs; the library's
    // own work list waits for the scan to end.
    // Work that writes waits while the library's disk is full.
    const auto held = [gate, db = *db] { return gate.is_busy() || db.disk_full(); };
    // The held test goes to the pipeline and to the duplicate service. It asks the gate and the
    // database again at every call, while the full flag was read once at the start and does not
    // follow later changes.
    auto pipeline_config =
        analysis::PipelineConfig::following_effort(analysis::PipelineConfig::create(*db, *dir / "thumbs", held));
    pipeline_config.reads = *reads;
    auto pipeline = analysis::PhotoPipeline::start(std::move(pipeline_config));
    // Each item first updates the activity with its folder and is then sent to the windows, so the
    // activity is already current when the event arrives.
    pipeline->set_latest_listener([&app, activity](const index::scanner::LatestItem& item) {
        activity_feed::feed_place(*activity, item.folder);
        app.emit("analysis-latest", item.to_json());
    });

    // Shared by the two model listeners, which write the last statuses, and the activity inputs
    // made further down.
    auto slots = std::make_shared<StatusSlots>();
    const auto options = saver ? analysis::AnalysisOptions{false, false} : analysis::read_analysis_options(*db);
    // Both model sets are settled before either service starts, so a bad manifest for the faces
    // also stops the setup before the search model is running.
    auto clip = model_source(app, analysis::clip_models());
    if (!clip) return core::fail(clip.error());
    auto faces = model_source(app, analysis::face_models());
    if (!faces) return core::fail(faces.error());
    // The folder is named before the set is moved into the service, because the name is part of
    // the set. The face models below keep the same order.
    const fs::path clip_folder = *dir / "models" / clip->set.name;
    auto search_model = analysis::AnalysisService::start_with(
        {*db, clip_folder, std::move(clip->set), std::move(clip->downloader),
         [](const fs::path& folder) { return as_shared<analysis::Embedder>(analysis::ClipEmbedder::load(folder)); },
         pipeline,
         status_listener<analysis::AnalysisStatus>(app, slots, &StatusSlots::analysis, &StatusSlots::analysis_mu,
                                                   core::TaskKind::Models, "analysis-status", activity)},
        options.tags);
    const fs::path face_folder = *dir / "models" / faces->set.name;
    auto people = analysis::PeopleService::start_with(
        {*db, face_folder, std::move(faces->set), std::move(faces->downloader),
         [](const fs::path& folder) { return as_shared<analysis::FaceEngine>(analysis::FaceModels::load(folder)); },
         pipeline,
         status_listener<analysis::PeopleStatus>(app, slots, &StatusSlots::people, &StatusSlots::people_mu,
                                                 core::TaskKind::FaceModels, "people-status", activity)},
        options.faces);

    // The callback may run on a thread other than this one, so it holds its own shared pointer to
    // the activity and nothing local to this function.
    auto dupes = index::dupes::DupeService::start(*db, held, [&app, activity](const core::DupStatus& s) {
        activity_feed::apply(*activity, activity_feed::dupes_updates(s));
        app.emit("duplicate-status", core::json::write(s));
    });
    if (!dupes) return core::fail(dupes.error());
    if (saver) (*dupes)->set_enabled(false);

    // The names are checked where the shell's threads emit them.
    auto emit = [&app](std::string_view event, std::string payload) { app.events().emit(event, std::move(payload)); };
    auto inputs = ActivityInputs::standard(emit, slots, activity);
    // The lambda owns a share of the pipeline, which therefore lives at least as long as the
    // inputs that ask it for its counts.
    inputs.intake = [pipeline] {
        const auto [stored, total] = pipeline->intake_run();
        return activity_feed::IntakeRun{std::uint64_t(stored), std::uint64_t(total), pipeline->paused()};
    };
    if (auto started = start_activity(app.background(), std::move(inputs)); !started) return started;

    // A folder that already exists is no error to create_directories. The separate folder test
    // supplies its own message for when the call reports nothing and yet no folder is there.
    std::error_code ec;
    const fs::path inbox = *dir / "inbox";
    fs::create_directories(inbox, ec);
    // On a full disk the Inbox is made when a zip is extracted into it.
    if (!full && (ec || !fs::is_directory(inbox)))
        return core::fail(VexloError::invalid("The Inbox folder cannot be made: " +
                                              (ec ? ec.message() : std::string("it is not a folder"))));

    // These go in before the AppState, because the router starts to serve requests as soon as it
    // finds that one.
    app.managed().manage(std::make_shared<find::FindState>());
    app.managed().manage(std::make_shared<find::FindJob>());

    // The state is filled completely while only this function can see it. Anything a route or a
    // command needs must be set before manage is called, or an early request could find it empty.
    auto state = std::make_shared<AppState>(*db);
    state->notices = std::make_shared<NoticeBoard>(emit);
    state->jobs = std::make_shared<core::JobJournal>(*dir / "jobs");
    // Before any job runs: what killed runs left in the user's folders goes.
    job_records::tidy_at_start(*state->jobs);
    state->thumbs = thumbs;
    state->reads = *reads;
    state->tiles = tiles;
    state->places = places;
    state->posters_dir = *dir / "posters";
    state->faces_dir = *dir / "faces";
    state->opener = standard_opener(app.contained());
    state->system = standard_system_opener(app.contained());
    // Made from the opener, which must therefore be set first.
    state->share = std::make_shared<MailShareSheet>(state->opener);
    state->pasteboard = app.shell().pasteboard();
    // Without a pasteboard from the shell, copies stay within the program, and later code need not
    // test for null.
    if (!state->pasteboard) state->pasteboard = std::make_shared<clipboard::MemoryPasteboard>();
    // A contained run keeps its secrets in memory, so it neither reads nor changes the user's
    // keystore. The cloud connection follows the same rule with a store of its own.
    if (app.contained())
        state->secrets = std::make_shared<mail::keystore::MemorySecrets>();
    else
        state->secrets = std::make_shared<mail::keystore::OsSecrets>("Vexlo mail");
    state->cloud = std::make_shared<graph::Connection>(
        graph::standard_settings(app.endpoints(), app.cloud_client_id()),
        app.contained() ? std::shared_ptr<const mail::SecretStore>(std::make_shared<mail::keystore::MemorySecrets>())
                        : std::make_shared<mail::keystore::OsSecrets>("Vexlo OneDrive"),
        graph::system_clock());
    state->mailer = std::make_shared<mail::SmtpMailer>();
    state->scan_cancel = std::make_shared<std::atomic<bool>>(false);
    state->scan_gate = gate;
    state->analysis = search_model;
    state->people = people;
    state->pipeline = pipeline;
    state->dupes = *dupes;
    state->copy_job = std::make_shared<index::copier::CopyJob>();
    state->activity = activity;
    state->mosaic = std::make_shared<MosaicJob>(*dir / "mosaic", *dir / "thumbs");
    state->import = std::make_shared<ImportState>();
    state->export_ = std::make_shared<ExportState>();
    state->photos = photos;
    state->thumbs_dir = *dir / "thumbs";
    state->inbox_dir = inbox;
    // Routes first: the router answers as soon as the state is registered.
    register_media_routes(app.scheme());
    editor::register_route(app.scheme());
    mosaic::register_mosaic_route(app.scheme());
    // From here on the routes find a state and stop answering 503.
    app.managed().manage(state);
    // What an earlier run left is tidied before an interrupted import is taken up again, so the
    // tidying does not meet the files of the resumed work. Both need the finished state.
    importer::tidy_at_start(*state);
    importer::resume_after_kill(app, state);
    if (auto started = start_library_disk_watch(app.background(), app, state); !started) return started;

    if (!saver) {
        if (auto started = start_perf(app.background(), state->activity); !started) return started;
        if (auto started = start_prune(app.background(), state->thumbs_dir, state->db); !started) return started;
        // The callback gets folder ids and asks for an ordinary scan. If that cannot start, the
        // failure is only logged, since no caller is waiting for it. The callback shares ownership
        // of the state.
        auto autoscan = AutoScan::start(
            *db, [](const std::string& path) { return drives::is_network_path(path); },
            [&app, state](std::vector<std::int64_t> ids) {
                if (auto requested = request_scan(app, state, std::move(ids)); !requested)
                    std::fprintf(stderr, "[autoscan] the rescan cannot start: %s\n",
                                 requested.error().log_form().c_str());
            },
            std::chrono::seconds(3), std::chrono::seconds(1), std::chrono::seconds(5));
        if (!autoscan) return core::fail(autoscan.error());
        // Ownership moves to the app here; left in the local variable, the scanner would be
        // destroyed at the end of this block.
        app.managed().manage(std::move(*autoscan));
        // Trouble reading the folder list is logged inside and does not fail the setup.
        watch_photos_if_added(app, *db);
    } else {
        prepare_saver_window(app);
    }
    return {};
}

}  // namespace vexlo::app
