/*
 * Average-linkage clustering that holds only the links between units whose mean similarity reaches
 * a floor, instead of the full matrix. Threads compare the units' vector sums in blocks and
 * collect the pairs, and each pair becomes two links, one in either unit's row. A chain then steps
 * from a unit to its nearest linked unit until two point at each other; those merge, and the rows
 * around them are updated. The rows stay symmetric between merges: a link from x to y has a twin
 * from y to x with the same value.
 */
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "people/linkage.hpp"
#include "people/similarity_block.hpp"
#include "vexlo/core/effort.hpp"
#include "vexlo/core/threads.hpp"

namespace vexlo::index::regroup {

namespace {

struct Link {
    std::uint32_t to;
    float sim;
};
using Row = std::vector<Link>;

struct Pair {
    std::uint32_t a, b;
    float sim;
};

constexpr std::size_t kFillRows = 32;  // units per block of the fill

// The mean similarity of two units, as the full matrix starts with it.
float mean_of(float dot, std::size_t na, std::size_t nb) { return dot / (float(na) * float(nb)); }

// Every pair (a < b) at or above the floor, in blocks of rows side by side;
// none once they outgrow `budget`.
std::optional<std::vector<Pair>> pairs_at_least(const std::vector<Unit>& units, float floor, std::size_t budget) {
    const std::size_t n = units.size();
    Targets sums(n);
    Vectors rows;
    rows.reserve(n);
    for (const auto& u : units) {
        sums.push(u.sum);
        rows.emplace_back(u.sum);
    }
    const std::size_t blocks = (n + kFillRows - 1) / kFillRows;
    // One thread per 65536 pairs or so, within the worker count: 1000 units give 500000 >> 16 = 7,
    // and 512 units are the first to get two.
    const std::size_t threads = std::clamp<std::size_t>(n * n / 2 >> 16, 1, core::effort::workers());
    std::atomic<std::size_t> next{0}, found{0};
    std::atomic<bool> over{false};
    std::vector<std::vector<Pair>> shares(threads);
    core::side_by_side(threads, "vexlo-linkage", [&](std::size_t k) {
        std::vector<float> sims;
        auto& mine = shares[k];
        for (std::size_t b; (b = next++) < blocks && !over;) {
            const std::size_t r0 = b * kFillRows, r1 = std::min(n, r0 + kFillRows);
            // Targets before the block's first row are left out, as those pairs belong to earlier
            // blocks: for b = 2 the rows are 64 to 95 and the targets 64 to n - 1.
            const std::size_t from = r0 / 8 * 8, width = n - from;
            sims.resize((r1 - r0) * width);
            sums.sims(std::span(rows.data() + r0, r1 - r0), from, n, sims.data(), width);
            const std::size_t before = mine.size();
            for (std::size_t r = r0; r < r1; ++r) {
                const float* row = sims.data() + (r - r0) * width - from;
                const std::size_t nr = units[r].members.size();
                for (std::size_t c = r + 1; c < n; ++c) {
                    const float v = mean_of(row[c], nr, units[c].members.size());
                    // A NaN fails this comparison, so it leaves no link.
                    if (v >= floor) mine.push_back({std::uint32_t(r), std::uint32_t(c), v});
                }
            }
            // The total runs over all threads, so one of them going over stops the others at their
            // next block. Exactly `budget` pairs still pass.
            if ((found += mine.size() - before) > budget) over = true;
        }
    });
    if (over) return std::nullopt;
    std::vector<Pair> out;
    out.reserve(found);
    for (auto& s : shares) out.insert(out.end(), s.begin(), s.end());
    return out;
}

void add_sum(std::vector<float>& sum, const std::vector<float>& v) {
    const std::size_t n = std::min(sum.size(), v.size());
    for (std::size_t i = 0; i < n; ++i) sum[i] += v[i];
}

// The nearest linked unit (equal values: the higher index).
std::size_t nearest_link(const Row& row) {
    // The row must not be empty. Ties go by index and not by position, so the result does not
    // depend on the order of the links, which varies with the threads' timing and with the
    // removals in a merge.
    const Link* best = &row.front();
    for (const auto& l : row) {
        if (l.sim > best->sim || (l.sim == best->sim && l.to > best->to)) best = &l;
    }
    return best->to;
}

}  // namespace

// The merges come in the order the chain closes them, which need not be falling similarity. In
// each, b's index lives on as the merged unit and a's is used up. An empty list means that no pair
// reached the floor; no value means that there were too many pairs.
std::optional<std::vector<Merge>> sparse_merges(const std::vector<Unit>& units, float floor) {
    const std::size_t n = units.size();
    // Two links of eight bytes a pair: beyond n² / 4 pairs the matrix is smaller.
    auto pairs = pairs_at_least(units, floor, n * n / 4);
    if (!pairs) return std::nullopt;
    std::vector<Row> rows(n);
    {
        std::vector<std::uint32_t> degree(n, 0);
        for (const auto& p : *pairs) ++degree[p.a], ++degree[p.b];
        for (std::size_t i = 0; i < n; ++i) rows[i].reserve(degree[i]);
        for (const auto& p : *pairs) {
            rows[p.a].push_back({p.b, p.sim});
            rows[p.b].push_back({p.a, p.sim});
        }
        // The pairs are given back before the sums are copied, which keeps the peak memory down.
        pairs->clear();
        pairs->shrink_to_fit();
    }
    std::vector<std::vector<float>> sum(n);
    std::vector<std::size_t> size(n);
    for (std::size_t i = 0; i < n; ++i) {
        size[i] = units[i].members.size();
        // A unit without links needs no copy: means are only worked out between units that had a
        // link.
        if (!rows[i].empty()) sum[i] = units[i].sum;
    }
    // A pair below the floor, worked out again from the sums.
    const auto mean = [&](std::size_t x, std::size_t c) {
        // Reads sums and sizes as they stand, so a merge has to ask for its means before it folds
        // a into b.
        return mean_of(similarity(sum[x], sum[c]), size[x], size[c]);
    };

    std::vector<char> in_chain(n, 0);
    std::vector<std::size_t> chain;
    std::vector<Merge> merges;
    // Scratch of one merge: each neighbour's link to b and to a, when it has one.
    std::vector<float> to_b(n), to_a(n);
    // An entry counts only when its stamp is the current merge's, which saves clearing n entries
    // each time. The first merge uses 1, so the zeros here match none.
    std::vector<std::uint32_t> seen_b(n, 0), seen_a(n, 0), stamp_of(n, 0);
    std::uint32_t stamp = 0;
    std::vector<std::uint32_t> around;
    std::size_t lowest = 0;
    for (;;) {
        if (chain.empty()) {
            // A unit without links never gains one: it merges below the floor only.
            while (lowest < n && rows[lowest].empty()) ++lowest;
            if (lowest == n) break;
            chain.push_back(lowest);
            in_chain[lowest] = 1;
        }
        const std::size_t a = chain.back();
        // An earlier merge may have dropped this unit's last link below the floor. It leaves the
        // chain, and the one before it looks for its nearest again.
        if (rows[a].empty()) {
            chain.pop_back();
            in_chain[a] = 0;
            continue;
        }
        const std::size_t b = nearest_link(rows[a]);
        // The unit before a on the chain led to a, and a leads back to it: the two are each
        // other's nearest and merge.
        if (chain.size() >= 2 && b == chain[chain.size() - 2]) {
            chain.resize(chain.size() - 2);
            in_chain[a] = in_chain[b] = 0;
            ++stamp;
            around.clear();
            float ab = 0;
            for (const auto& l : rows[b]) {
                if (l.to == a) {
                    ab = l.sim;
                    continue;
                }
                to_b[l.to] = l.sim;
                seen_b[l.to] = stamp;
                if (stamp_of[l.to] != stamp) stamp_of[l.to] = stamp, around.push_back(l.to);
            }
            for (const auto& l : rows[a]) {
                if (l.to == b) continue;
                to_a[l.to] = l.sim;
                seen_a[l.to] = stamp;
                if (stamp_of[l.to] != stamp) stamp_of[l.to] = stamp, around.push_back(l.to);
            }
            merges.push_back({ab, b, a});
            const float sb = float(size[b]), sa = float(size[a]);
            Row merged;
            merged.reserve(around.size());
            for (const auto c : around) {
                // A unit linked to neither b nor a is not visited: the weighted mean of two values
                // below the floor is below it too. With one link present, the other value is
                // needed all the same. For sizes 2 and 1, x = 0.6 and y = 0.3 give (1.2 + 0.3) / 3
                // = 0.5, kept at a floor of 0.4 although y alone is under it.
                const float x = seen_b[c] == stamp ? to_b[c] : mean(b, c);
                const float y = seen_a[c] == stamp ? to_a[c] : mean(a, c);
                const float v = (sb * x + sa * y) / (sb + sa);
                const bool keep = v >= floor;
                if (keep) merged.push_back({c, v});
                auto& rc = rows[c];
                for (std::size_t k = 0; k < rc.size();) {
                    if (rc[k].to == b && keep) {
                        rc[k].sim = v;
                        ++k;
                    } else if (rc[k].to == a || rc[k].to == b) {
                        // The last link fills the gap and k stays, so that the moved link is
                        // looked at as well.
                        rc[k] = rc.back();
                        rc.pop_back();
                    } else {
                        ++k;
                    }
                }
                // A neighbour linked only to a has just lost that link and gets one to b in its
                // place, which keeps the rows symmetric.
                if (keep && seen_b[c] != stamp) rc.push_back({std::uint32_t(b), v});
            }
            rows[b] = std::move(merged);
            // The swap frees the memory, and the empty row marks a as used up, so `lowest` passes
            // over it.
            Row().swap(rows[a]);
            add_sum(sum[b], sum[a]);
            std::vector<float>().swap(sum[a]);
            size[b] += size[a];
        } else {
            chain_to(chain, in_chain, b);
        }
    }
    return merges;
}

}  // namespace vexlo::index::regroup
