// The storage steps of people on a connection the caller holds (and, where a
// change is made, inside the caller's transaction; none opens or commits
// one): the revision counter, person summaries, pruning, new people, the
// shared steps of the edits, anchors and rejections, covers, and the undo
// after-hook of the people tables.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vexlo/core/faces.hpp"
#include "vexlo/index/people/people.hpp"
#include "vexlo/index/storage/sqlite.hpp"
#include "vexlo/index/undo/undo.hpp"

namespace vexlo::index::people {

// Conditions on the photos (alias h) and faces (alias f) of the people queries.
inline constexpr const char* kVisiblePhoto = "h.missing = 0 AND h.dup = 0 AND h.hidden = 0";
inline constexpr const char* kPresentPhoto = "h.missing = 0 AND h.dup = 0";
inline constexpr const char* kUsableFace = "f.art IS NOT 1 AND f.ignored = 0";

core::Result<std::int64_t> rev_of(sql::Connection& conn);
core::Status bump_rev(sql::Connection& conn);

// Centroid, face count and mixed measure from the person's faces; a person
// without faces keeps what it had.
core::Status recompute_person(sql::Connection& conn, std::int64_t person);
// Deletes every unnamed person without faces.
core::Status prune_people(sql::Connection& conn);
// The same among the given people only: enough wherever every change that
// takes faces away prunes the people it took them from.
core::Status prune_among(sql::Connection& conn, const std::vector<std::int64_t>& people);
// recompute_person for each in order, then prune_among them.
core::Status refresh_people(sql::Connection& conn, const std::vector<std::int64_t>& people);
// An unnamed, unconfirmed person whose centroid is the face's vector.
core::Result<std::int64_t> new_person_in(sql::Connection& conn, std::int64_t face);
// People whose faces lie on photos matching `condition` (on alias p).
core::Result<std::vector<std::int64_t>> people_in(sql::Connection& conn, const std::string& condition,
                                                  const sql::Params& params);
// Whether any face lies on a photo matching `condition` (on alias p).
core::Result<bool> faces_in(sql::Connection& conn, const std::string& condition, const sql::Params& params);

// Confirmed faces of confirmed people (named and visible ones only with
// `named_only`); more than 9 trimmed to the 85 % nearest their centroid,
// more than 200 then sampled evenly down to 200.
core::Result<Anchors> anchors_of(sql::Connection& conn, bool named_only);
core::Result<Rejections> rejections_of(sql::Connection& conn);
// The rejections of the given faces only.
core::Result<Rejections> rejections_of_faces(sql::Connection& conn, const std::vector<std::int64_t>& faces);

// The person and every face it holds become confirmed.
core::Status confirm_in(sql::Connection& conn, std::int64_t person);
// Moves every face and rejection of `from` into `into` (taking its confirmed
// state), deletes `from` and recomputes `into`; nothing when equal.
core::Status merge_in(sql::Connection& conn, std::int64_t from, std::int64_t into);
// The lowest id of another person of that name, letter case aside.
core::Result<std::optional<std::int64_t>> same_name(sql::Connection& conn, const std::string& name,
                                                    std::int64_t leave_out);
core::Result<std::vector<std::int64_t>> people_of_faces(sql::Connection& conn, const std::vector<std::int64_t>& faces);

// The face the user chose, while the person holds it on a visible photo.
core::Result<std::optional<std::int64_t>> chosen_cover(sql::Connection& conn, std::int64_t person);
// The chosen cover, else the most typical of the 150 heaviest visible faces.
core::Result<std::optional<std::int64_t>> cover_face(sql::Connection& conn, std::int64_t person);

// A row whose first eight columns are face id, photo id, mtime, size, x, y, w, h.
core::FaceTile row_to_tile(const sql::Statement& st);
// (id, name) of every named person.
core::Result<std::unordered_map<std::int64_t, std::string>> names_of_people(sql::Connection& conn);

// The undo after-hook of people, faces and face_rejections: recomputes the
// people the replayed rows name and raises the revision.
core::Status people_after(sql::Connection& conn, const std::vector<undo::Change>& changes);

// The known people's anchors as a shared, read-only list (one read per call).
class AnchorMemory {
public:
    core::Result<std::shared_ptr<const Anchors>> get(sql::Connection& conn, bool named_only);
};

}  // namespace vexlo::index::people
