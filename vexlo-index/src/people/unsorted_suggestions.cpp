/*
 * Keeps the suggested person for each face that has none, in memory and as a copy in the database
 * that spares a full ranking after a restart. The check either accepts what is held or hands out
 * the input for a new ranking, whose result is then taken over and written down. After that, the
 * log of changed faces is followed from the position in seq_, and only the faces it names are
 * ranked again. What is held counts only while valid_ is set, and belongs to the anchors and log
 * position stored with it.
 */
#include "people/unsorted_suggestions.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "storage/shared_queries.hpp"
#include "people/people_sql.hpp"
#include "vexlo/core/cpus.hpp"
#include "vexlo/index/storage/vector_blob.hpp"

namespace vexlo::index::people {

namespace {

// Order counts: the same vectors in another order are not the same. Zeros of different sign differ
// as well.
bool same_vectors(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Bit for bit, so that a NaN equals itself.
        if (a[i].size() != b[i].size() || std::memcmp(a[i].data(), b[i].data(), a[i].size() * sizeof(float)) != 0)
            return false;
    }
    return true;
}

// Compares position by position, and lists of different lengths are unequal.
bool same_anchors(const Anchors& a, const Anchors& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const PersonAnchors& x, const PersonAnchors& y) {
        return x.person == y.person && same_vectors(x.vectors, y.vectors);
    });
}

// FNV-1a over the anchors' people and vectors: a copy ranked against other anchors is passed over.
std::int64_t fingerprint(const Anchors& anchors) {
    std::uint64_t h = 14695981039346656037ull;
    const auto mix = [&](const void* data, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    };
    for (const auto& a : anchors) {
        // The counts are mixed in so that the boundaries matter: without them, vectors of {1, 2}
        // and {3} would feed in the same bytes as {1} and {2, 3}.
        const std::uint64_t head[] = {std::uint64_t(a.person), a.vectors.size()};
        mix(head, sizeof head);
        for (const auto& v : a.vectors) {
            const std::uint64_t n = v.size();
            mix(&n, sizeof n);
            mix(v.data(), v.size() * sizeof(float));
        }
    }
    // All 64 bits go into the signed integer the database stores, so the value may be negative.
    return std::bit_cast<std::int64_t>(h);
}

// Whether the log still holds every entry after `seq`. With entries 5 to 9, a position of 4 will
// do, since the next one needed is 5; 3 will not, because 4 is gone, and 10 lies past the log's
// end. An empty log, with highest 0, fits only position 0.
bool log_reaches(std::int64_t seq, std::int64_t lowest, std::int64_t highest) {
    return highest == 0 ? seq == 0 : seq >= lowest - 1 && seq <= highest;
}

// The suggested faces among `ids` with `vectors`, each skipping the people it was taken off.
Suggested ranked(const Anchors& anchors, const std::vector<std::int64_t>& ids,
                 const std::vector<std::vector<float>>& vectors, const Rejections& rejections) {
    // These views and the skips below point into the arguments, which have to stay unchanged until
    // the ranking is done.
    const regroup::Vectors views(vectors.begin(), vectors.end());
    std::vector<std::span<const std::int64_t>> skips(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (const auto it = rejections.find(ids[i]); it != rejections.end()) skips[i] = it->second;
    }
    const auto refs = anchor_refs(anchors);
    const auto top = regroup::rank_top_two(views, refs, skips, 3, core::usable_cpus().value_or(1));
    Suggested out;
    // The ranking answers by position, so ids and vectors must run in parallel. A face without a
    // suggestion gets no entry.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (auto s = suggestion_of(top[i])) out[ids[i]] = *s;
    }
    return out;
}

}  // namespace

// Only the first of the ranking counts, and exactly 0.40 is enough. A NaN score gives no
// suggestion.
std::optional<std::pair<std::int64_t, float>> suggestion_of(const regroup::TopTwo& ranked) {
    if (ranked.first && ranked.first->second >= 0.40f) return ranked.first;
    return std::nullopt;
}

// No input means that the held suggestions can be used, though log entries past seq_ may still
// wait for follow. Otherwise the caller gets everything a full ranking needs.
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
    // The stored copy is tried first; restore may leave valid_ unset without failing, and then the
    // full input is read.
    if (!valid_) {
        if (auto st = restore(conn, anchors, lowest, highest); !st) return core::fail(st.error());
    }
    if (valid_ && log_reaches(seq_, lowest, highest) && same_anchors(anchors_, anchors)) return std::nullopt;
    // From here on the old suggestions no longer count, even if one of the reads below fails; take
    // sets the flag again.
    valid_ = false;
    // The log position was read before the faces, so a face logged in between is ranked once more
    // by follow instead of being missed.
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

// Works from the input alone, so what is held stays untouched until take.
Suggested UnsortedSuggestions::rank(const RankingInput& input) {
    return ranked(input.anchors, input.ids, input.vectors, input.rejections);
}

core::Status UnsortedSuggestions::restore(sql::Connection& conn, const Anchors& anchors, std::int64_t lowest,
                                          std::int64_t highest) {
    auto basis = first_row(query(conn, "SELECT anchors, seq FROM suggest_basis WHERE id = 1"), [](sql::Statement& s) {
        return std::pair{s.int64(0), s.int64(1)};
    });
    if (!basis) return core::fail(basis.error());
    // No copy, a copy for other anchors or one the log no longer reaches is not an error: valid_
    // stays unset and the caller ranks anew.
    if (!*basis || (*basis)->first != fingerprint(anchors) || !log_reaches((*basis)->second, lowest, highest))
        return {};
    // Collected apart, so that a read failing halfway leaves the members as they were.
    Suggested kept;
    auto st = query(conn, "SELECT face_id, person_id, score FROM face_suggestions");
    if (!st) return core::fail(st.error());
    auto read = each_row(*st, [&] { kept[st->int64(0)] = {st->int64(1), float(st->real(2))}; });
    if (!read) return core::fail(read.error());
    anchors_ = anchors;
    // The copy's own position and not the log's highest, so that follow picks up what was logged
    // since the copy was written.
    seq_ = (*basis)->second;
    suggested_ = std::move(kept);
    valid_ = true;
    return {};
}

// Writes all suggestions when `faces` is null, otherwise just the rows of those faces. It writes
// from the members, so they must be up to date before the call.
void UnsortedSuggestions::keep(sql::Connection& conn, const std::vector<std::int64_t>* faces) {
    const auto write = [&]() -> core::Status {
        if (!faces) {
            if (auto s = run(conn, "DELETE FROM face_suggestions"); !s) return s;
        } else if (auto s = run(conn, "DELETE FROM face_suggestions WHERE face_id IN (SELECT value FROM json_each(?1))",
                                sql::id_list(*faces));
                   !s) {
            return s;
        }
        const auto put = [&](std::int64_t face, const std::pair<std::int64_t, float>& s) {
            // A face gone since it was ranked is left out.
            return run(conn,
                       "INSERT OR REPLACE INTO face_suggestions(face_id, person_id, score) SELECT ?1, ?2, ?3 "
                       "WHERE EXISTS (SELECT 1 FROM faces WHERE id = ?1)",
                       face, s.first, double(s.second));
        };
        if (!faces) {
            for (const auto& [face, s] : suggested_)
                if (auto r = put(face, s); !r) return r;
        } else {
            // The rows of these faces were deleted above, so one that no longer has a suggestion
            // ends up without a row.
            for (const auto face : *faces)
                if (const auto it = suggested_.find(face); it != suggested_.end())
                    if (auto r = put(face, it->second); !r) return r;
        }
        // Written together with the rows, so that the stored position and anchors match the
        // suggestions beside them.
        return run(conn, "INSERT OR REPLACE INTO suggest_basis(id, anchors, seq) VALUES (1, ?1, ?2)",
                   fingerprint(anchors_), seq_);
    };
    // Inside a caller's transaction the rows go with it.
    auto st = conn.in_transaction() ? write() : sql::in_transaction(conn, write);
    // A failed write costs only the copy: the suggestions in memory stay in use, and the caller is
    // not told.
    if (!st) std::fprintf(stderr, "[people] the suggestions are not kept: %s\n", st.error().log_form().c_str());
}

void UnsortedSuggestions::take(sql::Connection& conn, RankingInput input, Suggested suggested) {
    anchors_ = std::move(input.anchors);
    seq_ = input.seq;
    suggested_ = std::move(suggested);
    valid_ = true;
    keep(conn, nullptr);
}

// Ranks against the held anchors without comparing them or looking at valid_, so check or take has
// to come first.
core::Status UnsortedSuggestions::follow(sql::Connection& conn) {
    auto st = query(conn, "SELECT seq, face_id FROM suggest_log WHERE seq > ?1 ORDER BY seq", seq_);
    if (!st) return core::fail(st.error());
    std::vector<std::int64_t> named;
    std::int64_t last = seq_;
    auto read = each_row(*st, [&] {
        // The rows come in rising order, so the last one read leaves the new position.
        last = st->int64(0);
        named.push_back(st->int64(1));
    });
    if (!read) return core::fail(read.error());
    if (named.empty()) return {};
    // A face logged several times is ranked once.
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    // An error further down leaves the flag unset and seq_ where it was, so the next check
    // restores the copy or asks for a full ranking.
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
    // All named faces go first, since those that have a person by now or are deleted were not read
    // above. If the log names 7, 7 and 9 and 9 has got a person, both lose their entry and only 7
    // can get a new one.
    for (const auto id : named) suggested_.erase(id);
    for (auto& [id, s] : ranked(anchors_, ids, vectors, *rejections)) suggested_[id] = s;
    seq_ = last;
    valid_ = true;
    keep(conn, &named);
    return {};
}

}  // namespace vexlo::index::people
