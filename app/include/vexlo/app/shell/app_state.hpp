// AppState: the application state lent to every command. Every field is a
// shared handle or a small path, so a copy shares every service. Built once by
// the set-up hook and registered as managed state; never changed afterwards.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>

#include "vexlo/app/creations/preview_cache.hpp"
#include "vexlo/app/mosaic/mosaic_job.hpp"
#include "vexlo/app/slideshows/frame_memory.hpp"
#include "vexlo/core/threads.hpp"
#include "vexlo/index/import/copier.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/scan/scan_gate.hpp"
#include "vexlo/index/scan/scan_queue.hpp"

namespace vexlo::index::dupes {
class DupeService;
}
namespace vexlo::index {
class ReadGuard;
}
namespace vexlo::image {
class ThumbService;
}
namespace vexlo::core {
class Activity;
class JobJournal;
}  // namespace vexlo::core
namespace vexlo::analysis {
class PhotoPipeline;
class AnalysisService;
class PeopleService;
}  // namespace vexlo::analysis
namespace vexlo::mail {
class SecretStore;
class Mailer;
}  // namespace vexlo::mail
namespace vexlo::geo {
class TileService;
class PlaceService;
}  // namespace vexlo::geo

namespace vexlo::app::photoslib {
class PhotosBridge;
}
namespace vexlo::app::graph {
class Connection;
}

namespace vexlo::app {

class FolderProbes;
class ScanProblems;
class NoticeBoard;
class DraftOpener;
class SystemOpener;
class ShareSheet;
struct ExportState;
namespace clipboard {
class Pasteboard;
}
struct ImportState;
std::shared_ptr<FolderProbes> standard_folder_probes();
std::shared_ptr<ScanProblems> no_scan_problems();

struct AppState {
    explicit AppState(index::Db database) : db(std::move(database)) {}

    index::Db db;
    std::shared_ptr<image::ThumbService> thumbs;
    // Files that stopped the program are not decoded again (none in some tests).
    std::shared_ptr<const index::ReadGuard> reads;
    std::shared_ptr<geo::TileService> tiles;
    std::shared_ptr<geo::PlaceService> places;
    std::filesystem::path posters_dir;
    std::filesystem::path faces_dir;
    std::shared_ptr<mail::SecretStore> secrets;  // the mail password
    std::shared_ptr<mail::Mailer> mailer;
    std::shared_ptr<DraftOpener> opener;   // mail drafts and links in other programs
    std::shared_ptr<SystemOpener> system;  // files, folders and links opened or revealed by the desktop
    std::shared_ptr<ShareSheet> share;
    std::shared_ptr<clipboard::Pasteboard> pasteboard;
    std::shared_ptr<graph::Connection> cloud;  // the cloud drive: sign-in, tokens, share-link stop
    std::shared_ptr<std::atomic<bool>> scan_cancel = std::make_shared<std::atomic<bool>>(false);
    index::scanner::ScanGate scan_gate;
    index::queue::ScanQueue scan_queue;
    std::shared_ptr<analysis::AnalysisService> analysis;
    std::shared_ptr<analysis::PeopleService> people;
    std::shared_ptr<analysis::PhotoPipeline> pipeline;
    std::shared_ptr<index::dupes::DupeService> dupes;
    std::shared_ptr<index::copier::CopyJob> copy_job;
    std::shared_ptr<core::Activity> activity;
    std::shared_ptr<MosaicJob> mosaic;
    std::shared_ptr<editor::PreviewCache> previews = std::make_shared<editor::PreviewCache>();
    // Where the window stood before the slideshow moved it for full screen.
    std::shared_ptr<FrameMemory> full_screen_frame = std::make_shared<FrameMemory>();
    std::shared_ptr<ImportState> import;
    std::shared_ptr<ExportState> export_;  // `export` is a C++ keyword
    std::shared_ptr<photoslib::PhotosBridge> photos;
    std::filesystem::path thumbs_dir;
    std::filesystem::path inbox_dir;
    // Set once at exit: no scan job starts after it.
    std::shared_ptr<std::atomic<bool>> closing = std::make_shared<std::atomic<bool>>(false);
    // Folders whose last scan stopped before it was through.
    std::shared_ptr<ScanProblems> scan_problems = no_scan_problems();
    // The records of jobs under way (job_records.hpp); set by the set-up.
    std::shared_ptr<core::JobJournal> jobs;
    // The notices that stay on the page until the back end clears them; set by the set-up.
    std::shared_ptr<NoticeBoard> notices;
    // The folder_states probes, joined when the state goes.
    std::shared_ptr<FolderProbes> folder_probes = standard_folder_probes();
    // Threads of single scheme requests (video spans, video face crops, cloud
    // posters); they hold none of this state. The app joins them at exit.
    std::shared_ptr<core::ThreadGroup> request_threads = std::make_shared<core::ThreadGroup>("shell");
};

}  // namespace vexlo::app
