/*
 * Works out, from a snapshot and without touching the database, which faces join known people,
 * which form groups and which stay ungrouped. `plan` sets artwork aside, assigns the faces whose
 * ranking against the anchors is confident and sends the rest through two grouping passes, the
 * second looser and run over the leftovers of the first. A pass clusters the vectors, lets
 * `settle` split mixed clusters and has `make_groups` match clusters to earlier people. The
 * `reused` set is shared by both passes so that an earlier person is claimed at most once.
 */
#include <algorithm>
#include <tuple>

#include "vexlo/core/effort.hpp"
#include "vexlo/index/people/people.hpp"

namespace vexlo::index::people {

namespace {

constexpr std::size_t kCap = 6000;
// Tried from loosest to strictest. The first must stay the lowest, because `settle` hands it to
// the merge tree as its limit and then cuts the tree at each value.
constexpr float kSettleThresholds[] = {0.50f, 0.55f, 0.60f, 0.65f, 0.70f, 0.75f};

// The static empty list lets a face without rejections return a reference too. Any other result
// refers into `rejections`, which must outlive it.
const std::vector<std::int64_t>& rejected_from(const Rejections& rejections, std::int64_t face) {
    static const std::vector<std::int64_t> kNone;
    const auto it = rejections.find(face);
    return it == rejections.end() ? kNone : it->second;
}

std::size_t distinct_photos(std::span<const GroupFace> faces, const regroup::Cluster& cluster) {
    std::vector<std::int64_t> photos;
    photos.reserve(cluster.size());
    for (const auto i : cluster) photos.push_back(faces[i].photo_id);
    // Sorted because std::unique only drops neighbouring repeats: photos 9, 5, 9 become 5, 9, 9
    // and count as 2.
    std::sort(photos.begin(), photos.end());
    return std::size_t(std::unique(photos.begin(), photos.end()) - photos.begin());
}

// One grouping pass over the faces at `sel` (positions in the snapshot).
Groups group_pass(const Snapshot& snap, const std::vector<std::size_t>& sel, float threshold, std::size_t min_faces,
                  std::size_t min_photos, std::set<std::int64_t>& reused) {
    // Filled in step with `faces`, because the clusters hold positions in `vectors` that
    // make_groups uses to index `faces`.
    regroup::Vectors vectors;
    std::vector<GroupFace> faces;
    vectors.reserve(sel.size());
    faces.reserve(sel.size());
    for (const auto i : sel) {
        const auto& f = snap.faces[i];
        vectors.emplace_back(f.vector);
        faces.push_back({f.id, f.person, f.photo_id});
    }
    auto clusters = settle(vectors, regroup::upgma(vectors, kCap, threshold));
    return make_groups(snap.rejections, faces, clusters, min_faces, min_photos, reused);
}

// Positions in the snapshot of face ids (the snapshot is in ascending id).
std::vector<std::size_t> positions_of(const Snapshot& snap, const std::vector<std::int64_t>& ids) {
    std::vector<std::size_t> out;
    out.reserve(ids.size());
    for (const auto id : ids) {
        // The ids must be in the snapshot: for one that is not, the search stops at the next
        // larger id or at the end.
        const auto it = std::lower_bound(snap.faces.begin(), snap.faces.end(), id,
                                         [](const OpenFace& f, std::int64_t v) { return f.id < v; });
        out.push_back(std::size_t(it - snap.faces.begin()));
    }
    return out;
}

}  // namespace

std::vector<regroup::Anchor> anchor_refs(const Anchors& anchors) {
    std::vector<regroup::Anchor> out;
    out.reserve(anchors.size());
    for (const auto& a : anchors) out.push_back({a.person, a.vectors});
    return out;
}

// Splits clusters that look mixed, and splits the parts again where needed. The work list holds
// each cluster with the number of splits that led to it.
regroup::Clustering settle(const regroup::Vectors& vectors, regroup::Clustering clustering) {
    std::vector<std::pair<regroup::Cluster, int>> stack;
    stack.reserve(clustering.size());
    for (auto& c : clustering) stack.emplace_back(std::move(c), 0);
    regroup::Clustering out;
    while (!stack.empty()) {
        auto [cluster, depth] = std::move(stack.back());
        stack.pop_back();
        // A split needs two parts of at least 3, which fewer than 6 members cannot give. Depths 0,
        // 1 and 2 may still be split, so there are at most three splits in a row.
        if (cluster.size() < 6 || depth > 2) {
            out.push_back(std::move(cluster));
            continue;
        }
        regroup::Vectors members;
        members.reserve(cluster.size());
        for (const auto i : cluster) members.push_back(vectors[i]);
        if (regroup::mixed_fraction(members) < 0.06f) {
            out.push_back(std::move(cluster));
            continue;
        }
        bool replaced = false;
        const regroup::MergeTree tree(members, kCap, kSettleThresholds[0]);
        for (const float t : kSettleThresholds) {
            auto parts = tree.cut(t);
            const auto big = std::count_if(parts.begin(), parts.end(), [](const auto& p) { return p.size() >= 3; });
            if (big < 2) continue;
            for (auto& p : parts) {
                // A part holds positions within `members`, so they are turned back into positions
                // in `vectors`: with cluster {4, 9, 12}, part {0, 2} becomes {4, 12}.
                for (auto& i : p) i = cluster[i];
                stack.emplace_back(std::move(p), depth + 1);
            }
            replaced = true;
            break;
        }
        if (!replaced) out.push_back(std::move(cluster));
    }
    // The stack hands clusters out in an order of its own; sorting by first member makes the
    // result independent of it. Clusters must not be empty here.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.front() < b.front(); });
    return out;
}

Groups make_groups(const Rejections& rejections, std::span<const GroupFace> faces,
                   const regroup::Clustering& clustering, std::size_t min_faces, std::size_t min_photos,
                   std::set<std::int64_t>& reused) {
    const std::size_t n = clustering.size();
    std::vector<char> big(n, 0);
    for (std::size_t c = 0; c < n; ++c) {
        big[c] = clustering[c].size() >= min_faces && distinct_photos(faces, clustering[c]) >= min_photos;
    }
    // (count, cluster, person) for every earlier group a cluster holds faces of.
    std::vector<std::tuple<std::size_t, std::size_t, std::int64_t>> candidates;
    for (std::size_t c = 0; c < n; ++c) {
        std::vector<std::int64_t> held;
        for (const auto i : clustering[c]) {
            if (faces[i].person) held.push_back(*faces[i].person);
        }
        std::sort(held.begin(), held.end());
        // Counts runs of equal ids: held {4, 4, 7} gives two faces of person 4 and one of person
        // 7.
        for (std::size_t at = 0; at < held.size();) {
            std::size_t end = at;
            while (end < held.size() && held[end] == held[at]) ++end;
            candidates.emplace_back(end - at, c, held[at]);
            at = end;
        }
    }
    // The largest overlap claims first; ties go to the lower cluster and then the lower person, so
    // equal input gives equal claims.
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) > std::get<0>(b);
        if (std::get<1>(a) != std::get<1>(b)) return std::get<1>(a) < std::get<1>(b);
        return std::get<2>(a) < std::get<2>(b);
    });
    std::vector<std::optional<std::int64_t>> claim(n);
    for (const auto& [count, c, person] : candidates) {
        // A claim needs at least half of the cluster's faces to come from that person: 3 of 5 pass
        // (6 >= 5), 2 of 5 do not (4 < 5).
        if (!big[c] || 2 * count < clustering[c].size() || claim[c] || reused.contains(person)) continue;
        claim[c] = person;
        reused.insert(person);
    }
    Groups out;
    for (std::size_t c = 0; c < n; ++c) {
        if (!big[c]) {
            for (const auto i : clustering[c]) out.leftovers.push_back(faces[i].id);
            continue;
        }
        Group g{claim[c], {}};
        for (const auto i : clustering[c]) {
            const auto& r = rejected_from(rejections, faces[i].id);
            // A face that was rejected from the claimed person must not return to them with its
            // cluster, so it is left over instead.
            if (claim[c] && std::find(r.begin(), r.end(), *claim[c]) != r.end()) {
                out.leftovers.push_back(faces[i].id);
            } else {
                g.faces.push_back(faces[i].id);
            }
        }
        out.groups.push_back(std::move(g));
    }
    return out;
}

Plan plan(const Snapshot& snap) {
    Plan out;
    static const Anchors kNoAnchors;
    const auto refs = anchor_refs(snap.anchors ? *snap.anchors : kNoAnchors);
    std::vector<std::size_t> real;  // the faces that are not artwork
    std::vector<std::int64_t> art;
    regroup::Vectors real_vectors;
    std::vector<std::span<const std::int64_t>> skips;
    for (std::size_t i = 0; i < snap.faces.size(); ++i) {
        const auto& f = snap.faces[i];
        if (f.art) {
            art.push_back(f.id);
            continue;
        }
        // `real`, `real_vectors` and `skips` grow together, so that ranked[j] belongs to the face
        // at real[j].
        real.push_back(i);
        real_vectors.emplace_back(f.vector);
        skips.emplace_back(rejected_from(snap.rejections, f.id));
    }
    const auto ranked = regroup::rank_top_two(real_vectors, refs, skips, 3, core::effort::workers());
    std::vector<std::size_t> to_group;
    for (std::size_t j = 0; j < real.size(); ++j) {
        if (regroup::confident(ranked[j])) {
            out.assignments.emplace_back(snap.faces[real[j]].id, ranked[j].first->first);
        } else {
            to_group.push_back(real[j]);
        }
    }
    std::set<std::int64_t> reused;
    auto first = group_pass(snap, to_group, 0.45f, 3, 3, reused);
    out.groups = std::move(first.groups);
    std::vector<std::int64_t> leftovers = std::move(first.leftovers);
    if (!leftovers.empty()) {
        // Groups of 2 faces from 2 photos are enough now. Its leftovers replace those of the first
        // pass, since it was given all of them.
        auto second = group_pass(snap, positions_of(snap, leftovers), 0.40f, 2, 2, reused);
        for (auto& g : second.groups) out.groups.push_back(std::move(g));
        leftovers = std::move(second.leftovers);
    }
    const auto at = positions_of(snap, leftovers);
    regroup::Vectors vectors;
    vectors.reserve(at.size());
    for (const auto i : at) vectors.emplace_back(snap.faces[i].vector);
    // The order holds positions in `vectors`, which match those in `leftovers`; it must be used
    // before the list is moved away below. Artwork is taken out but not put up for review.
    for (const auto i : regroup::similarity_order(vectors, kCap, 0.33f)) out.review.push_back(leftovers[i]);
    out.take_out = std::move(leftovers);
    out.take_out.insert(out.take_out.end(), art.begin(), art.end());
    return out;
}

}  // namespace vexlo::index::people
