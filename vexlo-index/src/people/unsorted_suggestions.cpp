#include "people/unsorted_suggestions.hpp"

#include <algorithm>
#include <cstring>

#include "storage/shared_queries.hpp"
#include "people/people_sql.hpp"
#include "vexlo/core/cpus.hpp"
#include "vexlo/index/storage/vector_blob.hpp"

namespace vexlo::index::people {

namespace {

bool same_vectors(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Bit for bit, so that a NaN equals itself.
        if (a[i].size() != b[i].size() || std::memcmp(a[i].data(), b[i].data(), a[i].size() * sizeof(float)) != 0)
            return false;
    }
    return true;
}

bool same_anchors(const Anchors& a, const Anchors& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const PersonAnchors& x, const PersonAnchors& y) {
        return x.person == y.person && same_vectors(x.vectors, y.vectors);
    });
}

// The suggested faces among `ids` with `vectors`, each skipping the people it was taken off.
Suggested ranked(const Anchors& anchors, const std::vector<std::int64_t>& ids,
                 const std::vector<std::vector<float>>& vectors, const Rejections& rejections) {
    const regroup::Vectors views(vectors.begin(), vectors.end());
    std::vector<std::span<const std::int64_t>> skips(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (const auto it = rejections.find(ids[i]); it != rejections.end()) skips[i] = it->second;
    }
    const auto refs = anchor_refs(anchors);
    const auto top = regroup::rank_top_two(views, refs, skips, 3, core::usable_cpus().value_or(1));
    Suggested out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (auto s = suggestion_of(top[i])) out[ids[i]] = *s;
    }
    return out;
}

}  // namespace

std::optional<std::pair<std::int64_t, float>> suggestion_of(const regroup::TopTwo& ranked) {
    if (ranked.first && ranked.first->second >= 0.40f) return ranked.first;
    return std::nullopt;
}

core::Result<std::optional<RankingInput>> UnsortedSuggestions::check(sql::Connection& conn, const Anchors& anchors) {
    // Two subqueries: each is one step of the key's index, where one query asking both reads every entry.
    auto range = first_row(query(conn,
                                 "SELECT COALESCE((SELECT MIN(seq) FROM suggest_log), 0), "
                                 "COALESCE((SELECT MAX(seq) FROM suggest_log), 0)"),
                           [](sql::Statement& s) {
                               return std::pair{s.int64(0), s.int64(1)};
                           });
    if (!range) return core::fail(range.error());
    const auto [lowest, highest] = range->value_or(std::pair<std::int64_t, std::int64_t>{0, 0});
    const bool reaches = highest == 0 ? seq_ == 0 : seq_ >= lowest - 1 && seq_ <= highest;
    if (valid_ && reaches && same_anchors(anchors_, anchors)) return std::nullopt;
    valid_ = false;
    RankingInput in{anchors, highest, {}, {}, {}};
    auto st = query(conn, "SELECT id, embedding FROM faces WHERE person_id IS NULL");
    if (!st) return core::fail(st.error());
    auto read = each_row(*st, [&] {
        in.ids.push_back(st->int64(0));
        in.vectors.push_back(blob_vector(st->blob(1)));
    });
    if (!read) return core::fail(read.error());
    auto r = rejections_of(conn);
    if (!r) return core::fail(r.error());
    in.rejections = std::move(*r);
    return std::optional<RankingInput>(std::move(in));
}

Suggested UnsortedSuggestions::rank(const RankingInput& input) {
    return ranked(input.anchors, input.ids, input.vectors, input.rejections);
}

void UnsortedSuggestions::take(RankingInput input, Suggested suggested) {
    anchors_ = std::move(input.anchors);
    seq_ = input.seq;
    suggested_ = std::move(suggested);
    valid_ = true;
}

core::Status UnsortedSuggestions::follow(sql::Connection& conn) {
    auto st = query(conn, "SELECT seq, face_id FROM suggest_log WHERE seq > ?1 ORDER BY seq", seq_);
    if (!st) return core::fail(st.error());
    std::vector<std::int64_t> named;
    std::int64_t last = seq_;
    auto read = each_row(*st, [&] {
        last = st->int64(0);
        named.push_back(st->int64(1));
    });
    if (!read) return core::fail(read.error());
    if (named.empty()) return {};
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    valid_ = false;  // until the faces are ranked again
    std::vector<std::int64_t> ids;
    std::vector<std::vector<float>> vectors;
    auto rows = query(
        conn, "SELECT id, embedding FROM faces WHERE person_id IS NULL AND id IN (SELECT value FROM json_each(?1))",
        sql::id_list(named));
    if (!rows) return core::fail(rows.error());
    auto got = each_row(*rows, [&] {
        ids.push_back(rows->int64(0));
        vectors.push_back(blob_vector(rows->blob(1)));
    });
    if (!got) return core::fail(got.error());
    auto rejections = rejections_of_faces(conn, ids);
    if (!rejections) return core::fail(rejections.error());
    for (const auto id : named) suggested_.erase(id);
    for (auto& [id, s] : ranked(anchors_, ids, vectors, *rejections)) suggested_[id] = s;
    seq_ = last;
    valid_ = true;
    return {};
}

}  // namespace vexlo::index::people
