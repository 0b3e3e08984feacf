// Db: the handle of the library database ("vexlo.db"), through which every
// persistent read and write of the library goes.
//
// Thread safety: a Db is cheap to copy and every copy shares the same
// connections. All methods are synchronous and safe to call from many threads
// at once: each method holds the writer-connection mutex for its whole body,
// so a method with several statements is atomic with respect to every other
// library method (not with respect to a crash unless it opens a transaction).
// get_photo alone reads through a second, read-only connection with its own
// mutex. Browse queries run on the writer because the filter switches' hit
// tables are temporary tables of that connection.
//
// The records each area reads and writes live in headers of their own
// (photo_rows, face_location, browse, privacy, filter_switches, facets, people,
// sources, trips, work_item, undo_events and the core records): include the ones
// whose methods you call, so a change to one area recompiles only its users.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vexlo/core/error.hpp"

namespace vexlo::core {
struct Photo;
struct PhotoMeta;
struct Folder;
struct FolderInfo;
struct GeoPoint;
struct DayGroup;
struct LoadProgress;
struct FacetCounts;
struct NewFace;
struct FaceTile;
struct FaceInfo;
struct FacePerson;
struct UnsortedFace;
struct PersonInfo;
struct FaceOverview;
struct Suggestion;
enum class FaceView : std::uint8_t;
enum class MediaKind : std::uint8_t;
struct DupGroup;
struct DupStatus;
enum class FaceOrder : std::uint8_t;
struct UserTagFilter;
struct UserTagCount;
struct TagUse;
namespace dates {
struct DateRules;
struct DateSummary;
}  // namespace dates
}  // namespace vexlo::core

namespace vexlo::core {
struct Slideshow;
struct FilterSet;
struct LiveFilter;
}  // namespace vexlo::core
namespace vexlo::core::mail {
struct Contact;
struct NewContact;
struct MailAccount;
}  // namespace vexlo::core::mail

namespace vexlo::index {

class ViewMemory;
class FacetMemory;
struct StatusQuery;
namespace people {
struct Snapshot;
struct Plan;
class AnchorMemory;
class UnsortedSuggestions;
}  // namespace people
namespace source {
struct SourceInfo;
struct ItemState;
struct SourceSummary;
}  // namespace source

namespace sql {
class Connection;
}
namespace undo {
struct UndoShared;
struct UndoState;
struct UndoEvent;
}  // namespace undo

struct PhotoStat;
struct FaceLocation;
struct ViewFilter;
struct Filter;
struct LocationCounts;
struct MapAsk;
struct MapPins;
struct ShareCounts;
struct ActiveSwitches;
struct FacetRequest;
struct DayItem;
struct Trip;
struct TripSettings;
struct Route;
struct WorkItem;
struct KeeperOrder;
struct KeyWork;
struct PendingItem;
struct CopyCounts;
struct SyncCopies;

using core::Result;
using core::Status;
namespace dates = core::dates;

class Db {
    struct Guarded;  // a connection and its mutex

public:
    // A locked loan of the writer connection: the mutex stays held until the
    // loan is dropped.
    class Loan {
    public:
        sql::Connection& operator*() const { return *conn_; }
        sql::Connection* operator->() const { return conn_; }

    private:
        friend class Db;
        explicit Loan(Guarded& g);
        Loan(std::unique_lock<std::mutex> lock, sql::Connection* conn) : lock_(std::move(lock)), conn_(conn) {}
        std::unique_lock<std::mutex> lock_;
        sql::Connection* conn_;
    };

    // Opens or creates the library file, brings it to the current schema and
    // prepares the connections. `path` is made absolute; it is never read as a URI.
    static Result<Db> open(const std::filesystem::path& path);

    Loan conn() const;
    const std::shared_ptr<undo::UndoShared>& undo_shared() const { return undo_; }
    bool has_reader() const;

    // ---- photo rows (storage/photos.cpp; records: storage/photo_rows.hpp, core/records.hpp) ----
    Result<std::optional<core::Photo>> get_photo(std::int64_t id) const;
    Result<std::optional<PhotoStat>> find_photo_stat(const std::string& path) const;
    // The stored state of every file whose path lies under the folder `root`
    // (whichever library folder holds it), read beside the writer.
    Result<std::unordered_map<std::string, PhotoStat>> photo_stats_under(const std::string& root) const;
    // `meta.taken_at` is already the capture time after the date rules;
    // `exif_at` is the capture time as read from the file.
    Result<std::int64_t> upsert_photo_dated(std::int64_t folder_id, const std::string& path, std::int64_t size,
                                            std::int64_t mtime, const core::PhotoMeta& meta,
                                            std::optional<std::int64_t> exif_at) const;
    Result<std::int64_t> upsert_photo(std::int64_t folder_id, const std::string& path, std::int64_t size,
                                      std::int64_t mtime, const core::PhotoMeta& meta) const;
    // Marks every present photo of the folder whose path is not in `seen`.
    Result<std::int64_t> mark_missing_except(std::int64_t folder_id, const std::unordered_set<std::string>& seen) const;
    Status mark_removed(std::int64_t id) const;
    // (id, mtime, size) of every photo row, present or missing.
    Result<std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>> thumbnail_keys() const;
    Result<std::int64_t> max_photo_id() const;
    // (photos, videos) among the ids, missing files left out.
    Result<std::pair<std::int64_t, std::int64_t>> kind_counts(const std::vector<std::int64_t>& ids) const;

    // ---- faces (people/face_location.cpp and .hpp) ----
    // None when the face or its item is gone.
    Result<std::optional<FaceLocation>> face_location(std::int64_t face_id) const;
    // The time of the video frame the face was found in; none for a face of a photo.
    Result<std::optional<std::int64_t>> face_frame_ms(std::int64_t face_id) const;

    // ---- people (people/people_*.cpp; core/faces.hpp, people/people.hpp) ----
    // Regroups the open faces; false when the people revision moved under
    // each of three plans (nothing written). Takes the writer itself.
    Result<bool> tidy() const;
    // The same, running `meanwhile` after each plan is made and before it is
    // applied (where tests change the library under a plan).
    Result<bool> tidy(const std::function<void()>& meanwhile) const;
    // The two locked steps of tidy: what a plan needs, and the plan applied
    // inside the caller's transaction (the number of rows it changed).
    Result<people::Snapshot> snapshot(sql::Connection& conn) const;
    Result<std::int64_t> apply(sql::Connection& conn, const people::Snapshot& snapshot, const people::Plan& plan) const;

    Result<std::vector<core::FacePerson>> list_face_people(core::FaceView view) const;
    Result<std::vector<core::FaceTile>> faces_of_person(std::int64_t person, std::int64_t offset, std::int64_t limit,
                                                        core::FaceOrder order) const;
    Result<std::vector<core::UnsortedFace>> unsorted_faces(std::int64_t offset, std::int64_t limit) const;
    Result<std::vector<core::FaceTile>> ignored_faces(std::int64_t offset, std::int64_t limit) const;
    Result<core::FaceOverview> face_overview() const;
    Result<std::vector<core::PersonInfo>> list_people() const;  // named people, most photos first
    Result<std::vector<core::FaceInfo>> faces_of(std::int64_t photo_id) const;
    Result<std::optional<std::string>> person_name(std::int64_t person) const;

    // The user's edits: each in one transaction, raising the people revision
    // (all but the cover). Names are trimmed; a blank name is none.
    Status move_faces(const std::vector<std::int64_t>& faces, std::int64_t person) const;
    // The person now carrying the name: another of that name takes this one in.
    Result<std::int64_t> name_person(std::int64_t person, const std::optional<std::string>& name) const;
    Status assign_group(std::int64_t from, std::int64_t into) const;
    Status confirm_person(std::int64_t person) const;
    Status hide_person(std::int64_t person) const;
    Status unhide_person(std::int64_t person) const;
    Status ignore_faces(const std::vector<std::int64_t>& faces) const;
    Status unignore_faces(const std::vector<std::int64_t>& faces) const;
    Status reject_faces(const std::vector<std::int64_t>& faces) const;
    Status confirm_faces(const std::vector<std::int64_t>& faces) const;
    // The person the faces went to (an existing one of that name, or a new confirmed one).
    Result<std::int64_t> new_person_from_faces(const std::vector<std::int64_t>& faces,
                                               const std::optional<std::string>& name) const;
    // Fails (invalid input) for a face the person does not hold; none: the automatic cover.
    Status set_person_cover(std::int64_t person, std::optional<std::int64_t> face) const;

    // Named, visible people likely shown by the faces (a sample of at most
    // about 300), scoring at least 0.40, best first.
    Result<std::vector<core::Suggestion>> suggest(const std::vector<std::int64_t>& faces,
                                                  std::optional<std::int64_t> leave_out) const;
    Result<std::vector<core::Suggestion>> suggest_for_group(std::int64_t group) const;
    Result<std::vector<core::Suggestion>> suggest_for_faces(const std::vector<std::int64_t>& faces) const;
    // Splits an unconfirmed group into the confirmed people it seems to hold;
    // the number of people made of it (0: nothing split).
    Result<std::uint64_t> split_group(std::int64_t group) const;
    // The same, running `meanwhile` between the read of the faces and the split
    // (where tests move faces under it).
    Result<std::uint64_t> split_group(std::int64_t group, const std::function<void()>& meanwhile) const;

    // ---- folder rows (storage/folders.cpp; core/records.hpp) ----
    Result<std::int64_t> add_folder(const std::string& path) const;
    Result<std::optional<core::Folder>> get_folder(std::int64_t id) const;
    Result<std::vector<core::Folder>> list_folders() const;
    Result<std::vector<core::FolderInfo>> folder_infos() const;
    Status remove_folder(std::int64_t id) const;
    // Closes an open import source; the ids of its photo rows, ascending.
    Result<std::vector<std::int64_t>> remove_source(std::int64_t folder_id) const;

    // ---- import sources (import/sources.cpp and .hpp) ----
    // The id of the source at that path, or of a new one; refuses a folder
    // that is, holds or lies in a library folder or overlaps another source.
    Result<std::int64_t> add_source(const std::string& path, const std::string& key, const std::string& label) const;
    Result<std::vector<source::SourceInfo>> list_sources() const;
    // Deletes the photo row only when it belongs to a source.
    Status forget_source_photo(std::int64_t photo_id) const;
    // Present items by id: kept before from this source's key, looking like
    // a shown library photo (same name in any case and size), or new.
    Result<std::vector<std::pair<std::int64_t, source::ItemState>>> source_item_states(std::int64_t folder_id) const;
    Result<std::vector<std::int64_t>> source_new_ids(std::int64_t folder_id) const;
    // Writes the states as hidden codes 2 (new) and 3 (already there).
    Status refresh_source_seen(std::int64_t folder_id) const;
    Result<source::SourceSummary> source_summary(std::int64_t folder_id) const;
    Result<std::int64_t> start_batch(const std::string& key, const std::string& label, std::int64_t dest_folder) const;
    // One kept file, and the batch's totals, in one transaction.
    Status log_kept(std::int64_t batch, const std::string& key, const std::string& path, std::int64_t size,
                    std::int64_t mtime, const std::optional<std::string>& hash, const std::string& dest) const;
    // Picked present items of the folder, oldest pick first.
    Result<std::vector<std::int64_t>> picked_in(std::int64_t folder_id) const;

    // Moves picks and user tags of flagged duplicates to the keeper of their
    // content hash, in one transaction; the number of copies moved.
    Result<std::int64_t> carry_to_keepers() const;

    // ---- settings and hiding (storage/settings.cpp) ----
    Result<std::optional<std::string>> get_setting(const std::string& key) const;
    Status set_setting(const std::string& key, const std::string& value) const;
    // Every (key, value) in one transaction: a failure stores none of them.
    Status set_settings(const std::vector<std::pair<std::string, std::string>>& values) const;
    void set_show_hidden(bool on) const { show_hidden_->store(on); }
    bool show_hidden() const { return show_hidden_->load(); }
    Result<std::int64_t> hide(const std::vector<std::int64_t>& ids) const;
    Result<std::int64_t> unhide(const std::vector<std::int64_t>& ids) const;
    Result<std::vector<std::int64_t>> hidden_among(const std::vector<std::int64_t>& ids) const;
    Result<std::int64_t> hidden_count() const;

    // ---- privacy (sync/privacy.cpp and .hpp) ----
    // Share codes: 0 normal, 3 private, 4 copied to the sync folder.
    Result<std::int64_t> make_private(const std::vector<std::int64_t>& ids) const;
    Result<std::int64_t> release_private(const std::vector<std::int64_t>& ids) const;
    Result<std::int64_t> photo_share(std::int64_t id) const;  // 0 for an unknown id
    Result<ShareCounts> share_counts() const;

    // ---- the sync folder (sync/sync_folder.cpp and .hpp) ----
    // Share codes: 4 once a copy with the same content is in the sync subfolder.
    Result<std::optional<std::string>> master_folder() const;
    Result<std::optional<std::string>> sync_subfolder() const;  // an empty value is none
    // The folder row whose path is the sync folder's, byte for byte.
    Result<std::optional<std::int64_t>> sync_folder_id() const;
    Result<std::optional<SyncCopies>> sync_copies() const;
    // Sets (adding it as a library folder) or clears the sync folder; a new
    // one drops every copied mark first, then the marks follow its content.
    Status set_master_folder(const std::optional<std::string>& path) const;
    // Refuses a name that cannot be a folder path; a change drops the copied marks first.
    Status set_sync_subfolder(const std::string& name) const;
    // The sync folder itself never feeds.
    Status set_folder_feeds(std::int64_t folder_id, bool on) const;
    Result<std::vector<PendingItem>> pending_items() const;  // by id
    Result<CopyCounts> copy_counts() const;
    // A copy made (outcome "copied") or found ("already there"): the photo is
    // marked copied and the copy logged.
    Status mark_copied(std::int64_t id, const std::string& source, const std::string& dest,
                       const std::string& outcome) const;
    Status log_copy_problem(std::int64_t id, const std::string& source, const std::string& outcome,
                            const std::string& detail) const;
    // The copy becomes a library row of the sync folder with the source's
    // facts and keys, in one duplicate group with it. Does nothing without a
    // sync folder, a source row, a readable copy or a key.
    Status register_copy(std::int64_t id, const std::filesystem::path& dest, const std::string& hash) const;
    // Share codes follow the content of the sync subfolder; the rows changed.
    Result<std::int64_t> reconcile_sync() const;

    // ---- picks (browse/picks.cpp) ----
    Status set_pick(std::int64_t id, bool picked) const;
    Status set_picks(const std::vector<std::int64_t>& ids) const;  // one pick time for the batch
    Status clear_picks() const;
    Result<std::vector<std::int64_t>> pick_ids() const;  // by pick time, then id; missing files left out
    Result<std::int64_t> pick_video_count() const;
    Result<std::vector<core::Photo>> list_picked() const;  // newest first
    Result<std::vector<std::int64_t>> list_picked_ids() const;

    // ---- browsing through the view filter (browse/browse.cpp; browse/browse.hpp, browse/view_filter.hpp) ----
    Result<std::vector<core::Photo>> list_photos_in(const ViewFilter& view, std::int64_t offset,
                                                    std::int64_t limit) const;
    Result<std::vector<core::Photo>> list_photos(std::int64_t offset, std::int64_t limit) const;
    Result<std::int64_t> count_photos_in(const ViewFilter& view) const;
    Result<std::vector<std::int64_t>> photo_ids_in(const ViewFilter& view) const;
    Result<std::optional<std::int64_t>> position_of(const ViewFilter& view, std::int64_t id) const;
    // At most 200 positions.
    Result<std::vector<core::Photo>> photos_at(const ViewFilter& view, const std::vector<std::int64_t>& positions) const;
    Result<std::vector<core::Photo>> photos_among(const std::vector<std::int64_t>& ids, bool photos_only,
                                                  std::int64_t limit) const;
    Result<std::vector<core::GeoPoint>> list_geo_points_in(const ViewFilter& view) const;
    // The map's pins of those items for what the map shows (map_pins.hpp).
    Result<MapPins> map_pins(const ViewFilter& view, const MapAsk& ask) const;
    Result<LocationCounts> location_counts() const;

    // ---- dates (storage/library_dates.cpp; core/dates.hpp) ----
    dates::DateRules date_rules() const;  // defaults when absent or unreadable
    Status set_date_rules(const dates::DateRules& rules) const;
    Result<std::uint64_t> apply_date_rules(const dates::DateRules& rules) const;
    Result<dates::DateSummary> date_summary(const dates::DateRules& rules) const;
    Result<std::vector<core::DayGroup>> day_groups(const ViewFilter& view) const;

    // ---- analysis progress (scan/load_progress.cpp; core/records.hpp) ----
    // Counts over the present photos (and videos that are no live-photo clip)
    // of the folders; pending and pending_videos stay 0. An empty list reads nothing.
    Result<core::LoadProgress> load_progress(const std::vector<std::int64_t>& folder_ids,
                                             const std::string& image_version, const std::string& face_version) const;

    // ---- trips (trips/trip_storage.cpp; trips/trips.hpp) ----
    Result<std::vector<DayItem>> trip_items(std::int64_t now) const;
    Result<std::vector<Trip>> trips(const TripSettings& settings, std::int64_t now) const;
    Result<Route> trip_route(std::int64_t since, std::int64_t until, double home_lat, double home_lon,
                             double radius_km, double stop_km) const;
    Status rename_trip(std::int64_t since, std::int64_t until, const std::string& name) const;

    // ---- analysis work and results (analysis/analysis_store.cpp; analysis/work_item.hpp, core/faces.hpp) ----
    // Files still lacking a content hash (when `hashing`), an embedding of
    // `embed_version`, a face scan of `face_version` or, when `art_possible`,
    // an artwork decision of a stored face; newest rows first, at most `limit`.
    // A version left out asks nothing of that kind.
    Result<std::vector<WorkItem>> photos_needing_work_with(const std::optional<std::string>& embed_version,
                                                           const std::optional<std::string>& face_version,
                                                           bool art_possible, bool hashing,
                                                           std::int64_t limit) const;
    Status put_embedding(std::int64_t photo_id, const std::string& version, const std::vector<float>& vector) const;
    // A NULL vector: tried and failed for this version; counts as done.
    Status put_embedding_failed(std::int64_t photo_id, const std::string& version) const;
    // Replaces the photo's machine tags and records the tag-set version, in one transaction.
    Status set_tags(std::int64_t photo_id, const std::string& version, const std::string& tags_version,
                    const std::vector<std::pair<std::string, float>>& tags) const;
    // Replaces the photo's faces and records the scan, in one transaction;
    // the new face ids in input order.
    Result<std::vector<std::int64_t>> replace_faces(std::int64_t photo_id, const std::string& face_version,
                                                    const std::vector<core::NewFace>& faces) const;
    Status set_face_art(std::int64_t face_id, bool art) const;
    // Undecided faces of the photo count as real people.
    Status settle_art(std::int64_t photo_id) const;
    // (face id, x, y, w, h) of the photo's undecided faces, by id.
    Result<std::vector<std::pair<std::int64_t, std::array<float, 4>>>> faces_needing_art(std::int64_t photo_id) const;
    // `hash` none stores NULL (a marker in `quick_key` stands alone).
    Status set_file_keys(std::int64_t id, const std::string& quick_key, const std::optional<std::string>& hash) const;
    // (id, path) of other visible still photos of that size, modified within
    // 2 s of `mtime` (ms), with no hash yet.
    Result<std::vector<std::pair<std::int64_t, std::string>>> unhashed_twins(std::int64_t photo_id, std::int64_t size,
                                                                             std::int64_t mtime) const;
    // (photo id, vector) of stored vectors whose tags are not of `tags_version`.
    Result<std::vector<std::pair<std::int64_t, std::vector<float>>>> embeddings_needing_tags(
        const std::string& version, const std::string& tags_version, std::int64_t limit) const;
    // Gives each listed face (every unassigned face without a list) to the
    // confirmed person it matches confidently; the number of faces assigned.
    Result<std::int64_t> attach_confident(const std::optional<std::vector<std::int64_t>>& face_ids) const;
    // Every stored vector of the version, of files that are present.
    Result<std::vector<std::pair<std::int64_t, std::vector<float>>>> load_embeddings(const std::string& version) const;
    // (done, total) over the visible photos; a failed embedding counts as done.
    Result<std::pair<std::int64_t, std::int64_t>> embedding_counts(const std::string& version) const;
    Result<std::pair<std::int64_t, std::int64_t>> face_counts(const std::string& face_version) const;
    Result<std::int64_t> face_rev() const;
    Result<std::vector<std::pair<std::string, float>>> tags_for(std::int64_t photo_id) const;
    // Most used first, ties by tag text; photos hidden by the user left out.
    Result<std::vector<std::pair<std::string, std::int64_t>>> tag_counts() const;
    Result<std::int64_t> photos_with_any_tag(const std::vector<std::string>& tags) const;

    // ---- duplicate flags (duplicates/duplicate_flags.cpp, duplicate_status.cpp; records in duplicate_flags.hpp, core/duplicates.hpp) ----
    Result<KeeperOrder> keeper_order() const;
    // Hash groups of at least two present rows, the largest possible saving first.
    Result<std::vector<core::DupGroup>> duplicate_groups_all() const;
    // Groups without the copies made in the sync folder (the keeper always stays).
    Result<std::vector<core::DupGroup>> duplicate_groups() const;
    // Every group, those copies listed in `synced`.
    Result<std::vector<core::DupGroup>> duplicate_groups_with_synced() const;
    // Flags every present copy of the hash but the keeper, then carries picks
    // and user tags to the keeper.
    Status refresh_dup_group(const std::string& hash) const;
    // Makes every flag true to the stored hashes (one transaction); the number of flags changed.
    Result<std::int64_t> refresh_dup_flags() const;
    Status clear_dup_flags() const;
    // The user's keeper of its hash group, then a full refresh.
    Status set_keep_pick(std::int64_t id) const;
    Result<bool> is_dup(std::int64_t photo_id) const;  // false for an unknown id
    Status set_quick_key(std::int64_t id, const std::string& key) const;
    Status set_hash(std::int64_t id, const std::string& hash) const;
    // Newest first.
    Result<std::vector<KeyWork>> photos_needing_quick_key(core::MediaKind kind, std::int64_t limit) const;
    Result<std::vector<KeyWork>> photos_needing_hash(core::MediaKind kind, std::int64_t limit) const;
    // `paused` and `held` false.
    Result<core::DupStatus> dup_status() const;
    // Of the requested copies, those that may go: present, hashed, not in the
    // sync folder, and with a copy of the group left that was not asked for.
    Result<std::vector<core::Photo>> removable_copies(const std::vector<std::int64_t>& ids) const;

    // ---- live pairs (duplicates/live_pairs.cpp) ----
    // Marks and hides the short clips that belong to a still; the number paired.
    Result<std::int64_t> pair_live_clips() const;
    Result<std::optional<core::Photo>> live_clip_of(std::int64_t photo_id) const;

    // ---- bursts (duplicates/bursts.cpp) ----
    // Runs of quick shots, newest first; `now` in Unix seconds.
    Result<std::vector<std::vector<core::Photo>>> bursts(std::int64_t now) const;

    // ---- filter switches (browse/filter_switches.cpp and .hpp) ----
    // Process-lifetime; all off after every open.
    // The text switch: on with these search results (an empty list matches nothing).
    Status set_search_hits(const std::vector<std::int64_t>& ids) const;
    Status clear_search_hits() const;
    // Each: on with the value, off when absent.
    Status set_tag_filter(const std::optional<std::string>& tag) const;
    Status set_person_filter(std::optional<std::int64_t> person) const;
    // A normalised camera name, or "vendor:" and a vendor.
    Status set_camera_filter(const std::optional<std::string>& camera) const;
    // "location" is the only kind; anything else turns the switch off.
    Status set_missing_filter(const std::optional<std::string>& kind) const;
    // "new" or "private" while a sync folder is set; anything else turns it off.
    Status set_share_filter(const std::optional<std::string>& kind) const;
    Result<ActiveSwitches> active_filters() const;
    Result<std::optional<std::string>> active_missing() const;
    Result<std::optional<std::string>> active_share() const;
    Result<bool> find_active() const;

    // ---- facet counts of the sidebar (facets/facet_counts.cpp; facets/facets.hpp) ----
    // tag_group_names is left empty for the caller to fill.
    Result<core::FacetCounts> facet_counts(const ViewFilter& view, const FacetRequest& request) const;
    // Brings the rows' copy the counts keep in memory up to date (the first
    // time from the copy kept in the file, or from the rows), so that the next
    // count does not wait for it, and writes it into the file when the copy
    // there lags far behind; `go_on` may stop a read of every row (an error).
    Status prepare_facet_counts(const std::function<bool()>& go_on = {}) const;

    // ---- user tags (browse/user_tags.cpp; core/user_tags.hpp) ----
    // The tag as stored (an existing spelling wins over a new one that differs in case).
    Result<std::string> tag_photos(const std::vector<std::int64_t>& ids, const std::string& tag) const;
    Status untag_photos(const std::vector<std::int64_t>& ids, const std::string& tag) const;
    Result<std::vector<core::Photo>> list_tagged(const std::string& tag) const;
    Result<std::vector<std::int64_t>> list_tagged_ids(const std::string& tag) const;
    Result<std::vector<core::UserTagCount>> user_tags() const;
    Result<std::vector<core::TagUse>> tag_usage(const std::vector<std::int64_t>& ids) const;
    // Tags the photo at `path`, or promises the tag to the file once it is stored.
    Result<std::string> tag_path_when_known(const std::string& path, const std::string& tag) const;
    Status set_user_tag_filter(const std::optional<core::UserTagFilter>& filter) const;
    // "picked" or "tag:" and a name; a tag no longer listed turns the switch off.
    Result<std::optional<std::string>> active_user_tag() const;

    // ---- slideshows and filter sets (slideshows/slideshows.cpp; records in core/slideshows.hpp) ----
    // Names are trimmed and cut to 80 characters; a blank name fails. Every
    // slideshow answered carries its count of playable photos.
    Result<core::Slideshow> create_slideshow(const std::string& name, bool live,
                                             const std::optional<core::LiveFilter>& filter,
                                             const std::vector<std::int64_t>& ids) const;
    Result<std::vector<core::Slideshow>> slideshows() const;  // most recently used first
    Result<std::optional<core::Slideshow>> slideshow(std::int64_t id) const;
    Result<std::vector<std::int64_t>> slideshow_photo_ids(std::int64_t id) const;
    Result<std::vector<core::Photo>> slideshow_photos(std::int64_t id) const;
    // Writes the settings and switches; a switch turned on goes off on every other slideshow.
    Status save_slideshow(const core::Slideshow& show) const;
    Status touch_slideshow(std::int64_t id) const;
    Status delete_slideshow(std::int64_t id) const;
    Result<core::Slideshow> duplicate_slideshow(std::int64_t id, const std::string& name) const;
    // Without `at` the photos follow the others; with it they stand before the photo at that index.
    Status slideshow_add(std::int64_t id, const std::vector<std::int64_t>& ids, std::optional<std::uint64_t> at) const;
    Status slideshow_remove(std::int64_t id, const std::vector<std::int64_t>& ids) const;
    Status slideshow_reorder(std::int64_t id, const std::vector<std::int64_t>& ids) const;
    Status slideshow_replace(std::int64_t id, const std::vector<std::int64_t>& ids) const;
    // (daily desktop, daily lock screen).
    Result<std::pair<std::optional<core::Slideshow>, std::optional<core::Slideshow>>> daily_slideshows() const;
    Result<std::optional<core::Slideshow>> screen_saver_slideshow() const;
    // Turns the chosen switches off on every slideshow.
    Status clear_switches(bool desktop, bool lock, bool saver) const;
    Result<std::optional<core::FilterSet>> filter_set(std::int64_t id) const;
    Result<std::vector<core::FilterSet>> filter_sets() const;  // by name
    // Names are unique without regard to ASCII case; the filter's set_name becomes the name.
    Result<core::FilterSet> save_filter_set(const std::string& name, const core::LiveFilter& filter) const;
    Result<core::FilterSet> rename_filter_set(std::int64_t id, const std::string& name) const;
    Status delete_filter_set(std::int64_t id) const;

    // ---- mail account and contacts (storage/mail_store.cpp; records in core/mail.hpp) ----
    Result<std::optional<core::mail::Contact>> get_contact(std::int64_t id) const;
    Result<std::vector<core::mail::Contact>> list_contacts() const;  // by nickname, any letter case
    // Validates, inserts (no id) or updates, and reads the row back.
    Result<core::mail::Contact> save_contact(const core::mail::NewContact& contact) const;
    Status delete_contact(std::int64_t id) const;
    Result<std::optional<core::mail::MailAccount>> get_mail_account() const;
    Status save_mail_account(const core::mail::MailAccount& account) const;
    Status delete_mail_account() const;

    // ---- undo and redo (undo/undoable.cpp; undo/undo_events.hpp) ----
    // Runs `change` (which makes its change through Db methods on this thread)
    // as one undoable action labelled `label`, and returns its result as is.
    // A change inside another undoable change joins the outer action. A change
    // whose action cannot be kept is taken back and fails with the keeping's
    // error, so nothing stays changed that undo does not know of.
    template <class F>
    auto undoable(const std::string& label, bool quiet, F&& change) const -> std::invoke_result_t<F&> {
        std::optional<std::invoke_result_t<F&>> result;
        auto run = [&] { result.emplace(change()); };
        if (auto kept = run_undoable(label, quiet, [](void* c) { (*static_cast<decltype(run)*>(c))(); }, &run);
            !kept && *result) {
            return core::fail(kept.error());
        }
        return std::move(*result);
    }
    // An action that could not be kept: logged once, its rows put back as they
    // were before the change, its journal dropped, and a "failed" event sent.
    void take_back(std::int64_t id, const std::string& label, const core::VexloError& why) const;
    Status keep_action(std::int64_t id, const std::string& label, bool quiet) const;
    Status forget_rows(const std::vector<std::int64_t>& ids) const;
    void announce(const undo::UndoEvent& event) const;
    // No event and no error when the stack is empty.
    Result<std::optional<undo::UndoEvent>> step(bool undo) const;
    Result<std::optional<undo::UndoEvent>> undo() const;
    Result<std::optional<undo::UndoEvent>> redo() const;
    undo::UndoState undo_state() const;
    // Replaces the listener of undo events; it runs on the thread that kept,
    // undid or redid the action, under the listener mutex.
    void set_undo_listener(std::function<void(const undo::UndoEvent&)> listener) const;

private:
    Db() = default;
    std::int64_t next_action() const;
    static Result<Db> init(sql::Connection conn);
    Filter filter_of(const ViewFilter& view) const;
    // The search hits are temporary tables of the writer: only it can read a view that uses them.
    Loan browse_conn(const Filter& f) const;
    // The body of undoable(): `run(change)` makes the change, as the actor of
    // a new action unless the thread is one already; the action is then kept,
    // or taken back and its keeping's error returned.
    Status run_undoable(const std::string& label, bool quiet, void (*run)(void*), void* change) const;

    std::shared_ptr<Guarded> writer_;
    std::shared_ptr<std::atomic<bool>> show_hidden_;
    std::shared_ptr<undo::UndoShared> undo_;
    // Read-only connections for the reads of the page, which need no
    // temporary table of the writer: under write-ahead logging they read
    // beside the writer and never wait for it. Empty when none could be opened.
    struct Readers;
    // A free reader (waiting for one when all are busy), else the writer.
    Loan read_conn() const;

    std::shared_ptr<Readers> readers_;
    // The status counts' own connection and their last answers (status_counts.hpp).
    struct StatusCounts;
    Result<std::pair<std::int64_t, std::int64_t>> status_counts(const StatusQuery& q, const std::string& version) const;
    std::shared_ptr<StatusCounts> status_;
    std::shared_ptr<ViewMemory> views_;  // counts, day groups and page boundaries of recent views
    std::shared_ptr<FacetMemory> facets_;  // the facet counts of recent sidebar requests
    struct FacetRows;  // the rows' copy the facet counts read (facet_columns.hpp)
    std::shared_ptr<FacetRows> facet_rows_;
    std::shared_ptr<people::AnchorMemory> anchors_;  // the known people's anchors, under the writer's mutex
    std::shared_ptr<people::UnsortedSuggestions> suggestions_;  // of the unsorted faces, under the writer's mutex
    struct MapPoints;  // the located items of recent map views (map_points.hpp)
    std::shared_ptr<MapPoints> map_points_;
};

}  // namespace vexlo::index
