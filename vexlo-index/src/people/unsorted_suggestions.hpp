// Which faces of no one have a suggestion, kept between calls: the list of
// unsorted faces puts those first, and ranking every unsorted face against
// the named people on every call cost a second at twenty thousand faces.
//
// A face's suggestion depends only on its vector, its rejections and the
// named people's anchors. The memory holds the suggestion of every face that
// had no person when it was last ranked, and follows the faces through
// suggest_log, which the library's triggers fill with every face that is
// added, comes to have no person, changes its vector or gains or loses a
// rejection: only those are ranked again. It ranks everything afresh when
// the anchors differ from the ones it ranked against, or when the log no
// longer reaches back to where it was.
//
// The library file keeps a copy (face_suggestions, with the anchors'
// fingerprint and the log entry it is current at in suggest_basis), written
// with every change of the memory: a library just opened starts from it
// instead of ranking every face again. A copy that cannot be written is
// said on stderr and costs only that ranking at the next start.
//
// Thread safety: none; Db keeps it under the writer's mutex.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/index/people/people.hpp"
#include "vexlo/index/storage/sqlite.hpp"

namespace vexlo::index::people {

// A face's best named person and score, when it scores at least 0.40.
using Suggested = std::unordered_map<std::int64_t, std::pair<std::int64_t, float>>;

// What a full ranking reads under the writer, so that it can be ranked once the writer is let go.
struct RankingInput {
    Anchors anchors;
    std::int64_t seq = 0;
    std::vector<std::int64_t> ids;
    std::vector<std::vector<float>> vectors;
    Rejections rejections;
};

class UnsortedSuggestions {
public:
    // Whether the memory can follow the log to now for these anchors; when
    // not, the full ranking's input as `conn` reads it.
    core::Result<std::optional<RankingInput>> check(sql::Connection& conn, const Anchors& anchors);
    // Ranks a full input (any thread, no connection).
    static Suggested rank(const RankingInput& input);
    // Takes a full ranking and keeps it in the file; then follows the log from its revision.
    void take(sql::Connection& conn, RankingInput input, Suggested suggested);
    // Brings the memory to the log's end on `conn`, ranking the faces named since.
    core::Status follow(sql::Connection& conn);

    const Suggested& suggested() const { return suggested_; }

private:
    // Takes the file's copy when it was ranked against these anchors and the log reaches it.
    core::Status restore(sql::Connection& conn, const Anchors& anchors, std::int64_t lowest, std::int64_t highest);
    // Writes the suggestions of `faces` (all of them: none given) and the basis.
    void keep(sql::Connection& conn, const std::vector<std::int64_t>* faces);

    bool valid_ = false;
    Anchors anchors_;
    std::int64_t seq_ = 0;
    Suggested suggested_;
};

// The suggestion the faces' ranking gives: the best person at 0.40 or more.
std::optional<std::pair<std::int64_t, float>> suggestion_of(const regroup::TopTwo& ranked);

}  // namespace vexlo::index::people
