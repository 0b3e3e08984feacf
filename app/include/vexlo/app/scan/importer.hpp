// Imports: one open import source at a time (a folder, a volume or a zip
// extracted into the Inbox), read on a thread with progress events, kept
// into a library folder by the keep job, closed or discarded. The read, the
// extraction and the keep run on threads of the app's jobs, which the app
// stops and joins at exit; commands only change this state and return.
//
// Thread-safety: ImportState is shared by the commands and the job threads;
// `scanning` and `extracting` have a mutex each and no code holds both.
// `opening` serialises opening a source and preparing a zip, so two opens
// at once can never both pass the one-source rule.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexlo/core/describe.hpp"
#include "vexlo/core/error.hpp"
#include "vexlo/core/json_write.hpp"
#include "vexlo/index/import/copier.hpp"
#include "vexlo/index/import/sources.hpp"

namespace vexlo::core {
struct Photo;
}

namespace vexlo::app {

class App;
class CommandTable;
struct AppState;

struct ImportState {
    std::mutex scanning_mu;
    std::optional<std::int64_t> scanning;
    std::mutex extracting_mu;
    std::optional<std::int64_t> extracting;
    index::copier::CopyJob copy;      // the keep gate
    std::atomic<bool> cancel{false};  // stops the read or the extraction
    std::mutex opening;
};

namespace importer {

struct OpenSource {
    std::int64_t id = 0;
    std::string path;
    std::string label;
    std::string key;
    bool scanning = false;
    bool extracting = false;
    bool inbox = false;
    index::source::SourceSummary summary;
};
VEXLO_RECORD(OpenSource, "OpenSource", id, path, label, key, scanning, extracting, inbox, summary)

struct ZipLook {
    std::string name;
    std::uint64_t photos = 0;
    std::uint64_t videos = 0;
    std::uint64_t other = 0;
    std::uint64_t archives = 0;
    std::uint64_t encrypted = 0;
    std::uint64_t unsafe_names = 0;
    std::uint64_t too_big = 0;
    std::uint64_t bytes = 0;
    std::uint64_t free = 0;
    bool fits = false;
};
VEXLO_RECORD(ZipLook, "ZipLook", name, photos, videos, other, archives, encrypted, unsafe_names, too_big, bytes, free,
             fits)

// "{} bytes" below 1 KiB, else one decimal and KB, MB, GB or TB.
std::string human(std::uint64_t bytes);

// Starts the read of a source on a thread of its own; fails only when the
// thread cannot be started.
core::Status scan(App& app, const std::shared_ptr<AppState>& state, std::int64_t source_id);
// Refuses while a source with another key is open.
core::Status only_one_open(const AppState& state, const std::string& key);
// Every row of a source (none when they cannot be read).
std::vector<core::Photo> source_rows(const AppState& state, std::int64_t source_id);
// Removes a source and its cached pictures; the source's files stay.
void close_source(AppState& state, std::int64_t source_id);
// Closes every source whose folder has gone.
void prune_sources(AppState& state);
bool in_inbox(const AppState& state, std::int64_t source_id);
void forget_thumbnails(const AppState& state, const std::vector<core::Photo>& rows,
                       const std::vector<std::int64_t>& ids);
// At exit: asks the read, the extraction and the keep to stop.
void stop_imports(AppState& state);
// At start: closes sources whose folder went and empties the Inbox of
// folders no source uses.
void tidy_at_start(AppState& state);

// The record of a zip extraction under way (a job record, job_records.hpp):
// phase "extracting" until every entry is out, then "reading" until the
// source has been read, when it is dropped.
void record_extraction(const AppState& state, std::int64_t source, const std::string& zip, const std::string& folder,
                       std::string_view phase);
void extraction_read(const AppState& state, std::int64_t source);
// At start, after tidy_at_start: an extraction that a kill cut short is never
// offered as complete. It starts again from its zip into its emptied folder
// (or, the zip gone, its partial copy is discarded), and a read it did not
// finish runs again.
void resume_after_kill(App& app, const std::shared_ptr<AppState>& state);

void register_import_source_commands(CommandTable& table);

}  // namespace importer
}  // namespace vexlo::app
