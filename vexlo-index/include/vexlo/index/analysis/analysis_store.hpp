// AnalysisStore: the analysis's work and results: which files still lack a
// content hash, an embedding, a face scan or an artwork decision; the stored
// embeddings, machine tags and faces; and the progress counts of the status
// line and the folders (analysis/analysis_store.cpp, work_query.cpp,
// scan/load_progress.cpp; records in analysis/work_item.hpp, core/faces.hpp).
//
// Thread safety: safe from any thread. Writes and most reads hold the
// writer's mutex for the method's body (each result is stored in one
// transaction); load_embeddings reads on a reader connection beside the
// writer; embedding_counts and face_counts read on a read-only connection of
// their own, under its own mutex, and answer again from memory until another
// connection commits.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/index/storage/store.hpp"

namespace vexlo::core {
struct LoadProgress;
struct NewFace;
}  // namespace vexlo::core

namespace vexlo::index {

struct StatusQuery;
struct WorkItem;

using core::Result;
using core::Status;

class AnalysisStore : public Store {
public:
    using Store::Store;

    // Files still lacking a content hash (when `hashing`), an embedding of
    // `embed_version`, a face scan of `face_version` or, when `art_possible`,
    // an artwork decision of a stored face; newest rows first, at most `limit`.
    // A version left out asks nothing of that kind.
    Result<std::vector<WorkItem>> photos_needing_work_with(const std::optional<std::string>& embed_version,
                                                           const std::optional<std::string>& face_version,
                                                           bool art_possible, bool hashing, std::int64_t limit) const;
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
    // Counts over the present photos (and videos that are no live-photo clip)
    // of the folders; pending and pending_videos stay 0. An empty list reads nothing.
    Result<core::LoadProgress> load_progress(const std::vector<std::int64_t>& folder_ids,
                                             const std::string& image_version, const std::string& face_version) const;

private:
    Result<std::pair<std::int64_t, std::int64_t>> status_counts(const StatusQuery& q, const std::string& version) const;
};

}  // namespace vexlo::index
