// Regrouping people as data: the snapshot of the library a plan is made
// from, the plan itself, and the pure steps between them (the known people's
// anchors as ranking records, the re-split of mixed clusters, the turning of
// clusters into groups that keep earlier group ids). No database access; the
// PeopleStore reads the snapshot and applies the plan. Safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vexlo/index/people/regroup.hpp"

namespace vexlo::index::people {

// The vectors that stand for one confirmed person, in face id order.
struct PersonAnchors {
    std::int64_t person = 0;
    std::vector<std::vector<float>> vectors;
};
// Ascending person id.
using Anchors = std::vector<PersonAnchors>;
// Face id -> the people it was taken off.
using Rejections = std::unordered_map<std::int64_t, std::vector<std::int64_t>>;

// A face regrouping may place: on a present photo, not ignored, and with no
// person or only an unconfirmed group.
struct OpenFace {
    std::int64_t id = 0;
    std::vector<float> vector;
    std::optional<std::int64_t> person;
    std::int64_t photo_id = 0;
    bool art = false;
};

struct Snapshot {
    std::int64_t rev = 0;
    std::vector<OpenFace> faces;             // ascending face id
    std::vector<std::int64_t> unconfirmed;   // every unconfirmed person
    std::shared_ptr<const Anchors> anchors;  // every confirmed person
    Rejections rejections;
};

struct Group {
    std::optional<std::int64_t> id;  // the earlier group it continues
    std::vector<std::int64_t> faces;
    bool operator==(const Group&) const = default;
};

struct Plan {
    std::vector<std::pair<std::int64_t, std::int64_t>> assignments;  // (face, confirmed person)
    std::vector<Group> groups;                                       // a group without an id holds at least two faces
    std::vector<std::int64_t> take_out;
    std::vector<std::int64_t> review;  // the review order of the faces of no one
    bool operator==(const Plan&) const = default;
};

std::vector<regroup::Anchor> anchor_refs(const Anchors& anchors);

// Clusters of six or more that look like several people (mixed fraction 0.06
// or more) are split again, at most three levels deep; all final clusters by
// their smallest index.
regroup::Clustering settle(const regroup::Vectors& vectors, regroup::Clustering clustering);

// One face being grouped.
struct GroupFace {
    std::int64_t id = 0;
    std::optional<std::int64_t> person;
    std::int64_t photo_id = 0;
};
struct Groups {
    std::vector<Group> groups;
    std::vector<std::int64_t> leftovers;
};
// Clusters of at least `min_faces` faces from `min_photos` photos become
// groups, each continuing the earlier group that holds at least half of it
// (one cluster per earlier group; `reused` holds the ids already continued
// and grows). Faces rejected from the group they would continue, and the
// faces of smaller clusters, are left over.
Groups make_groups(const Rejections& rejections, std::span<const GroupFace> faces,
                   const regroup::Clustering& clustering, std::size_t min_faces, std::size_t min_photos,
                   std::set<std::int64_t>& reused);

// Confident matches join their known person, the rest form groups in two
// passes (0.45 with 3 faces on 3 photos, then 0.40 with 2 on 2), and the
// faces left get a review order; artwork faces leave every group.
Plan plan(const Snapshot& snapshot);

}  // namespace vexlo::index::people
