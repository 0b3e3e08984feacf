// PeopleStore: the faces found in the library and the people they are grouped
// into: where a face lies, the listings of the People page, the user's edits
// of people and faces, suggestions of whom faces show, and the regrouping of
// the open faces (people/face_location.cpp, people_queries.cpp,
// people_edits.cpp, people_suggest.cpp, people_regroup.cpp; records in
// core/faces.hpp and people/people.hpp).
//
// Thread safety: safe from any thread. Every method runs on the writer
// connection under its mutex; each edit is one transaction that raises the
// people revision. The known people's anchors and the unsorted faces'
// suggestions are kept in memory between calls under that same mutex, the
// suggestions with a copy in the library file for the next start. tidy
// and split_group let the mutex go while they plan, and apply a plan only if
// the people revision has not moved; unsorted_faces lets it go while it ranks
// every face afresh.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/index/storage/store.hpp"

namespace vexlo::core {
struct FaceTile;
struct FaceInfo;
struct FacePerson;
struct UnsortedFace;
struct PersonInfo;
struct FaceOverview;
struct Suggestion;
enum class FaceView : std::uint8_t;
enum class FaceOrder : std::uint8_t;
}  // namespace vexlo::core

namespace vexlo::index {

struct FaceLocation;
namespace people {
struct Snapshot;
struct Plan;
class AnchorMemory;
class UnsortedSuggestions;
}  // namespace people
namespace sql {
class Connection;
}

using core::Result;
using core::Status;

class PeopleStore : public Store {
public:
    using Store::Store;

    // None when the face or its item is gone.
    Result<std::optional<FaceLocation>> face_location(std::int64_t face_id) const;
    // The time of the video frame the face was found in; none for a face of a photo.
    Result<std::optional<std::int64_t>> face_frame_ms(std::int64_t face_id) const;
    // Regroups the open faces; false when the people revision moved under
    // each of three plans (nothing written). Takes the writer itself.
    Result<bool> tidy() const;
    // The same, running `meanwhile` after each plan is made and before it is
    // applied (where tests change the library under a plan).
    Result<bool> tidy(const std::function<void()>& meanwhile) const;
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
    // Gives each listed face (every unassigned face without a list) to the
    // confirmed person it matches confidently; the number of faces assigned.
    Result<std::int64_t> attach_confident(const std::optional<std::vector<std::int64_t>>& face_ids) const;

    // The two locked steps of tidy: what a plan needs, and the plan applied
    // inside the caller's transaction (the number of rows it changed).
    Result<people::Snapshot> snapshot(sql::Connection& conn) const;
    Result<std::int64_t> apply(sql::Connection& conn, const people::Snapshot& snapshot, const people::Plan& plan) const;

private:
    // The known people's anchors, kept between calls; used under the writer's mutex.
    people::AnchorMemory& anchor_memory() const;
    // The unsorted faces' suggestions, kept between calls; used under the writer's mutex.
    people::UnsortedSuggestions& unsorted_suggestions() const;
};

}  // namespace vexlo::index
