// One work cycle: a pass over the intake (intake mode) or over the library's
// unfinished work (database mode). Eight readers take files and read them
// ahead into a channel of 2 x W entries, W workers analyse them, the calling
// (supervisor) thread stores each result in arrival order, and a watchdog
// logs when nothing has moved for 30 s. Every thread is joined before
// run_cycle returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "intake.hpp"
#include "process.hpp"

namespace vexlo::analysis {

struct Shared;

inline constexpr std::int64_t kHeavyBytes = 64LL * 1024 * 1024;
inline constexpr std::size_t kReaders = 8;
inline constexpr std::size_t kQueueCap = 1024;
inline constexpr std::size_t kFetch = 64;

// How many heavy files may be in flight: 1 below 3 workers, else W / 3 within 2..6.
std::size_t read_ahead_bound(unsigned effective_workers);

struct Entry {
    std::optional<IntakeEntry> candidate;
    index::WorkItem item;
    bool heavy = false;
};

struct Flying {
    std::optional<IntakeEntry> candidate;
    std::uint64_t seq = 0;
    bool heavy = false;
};

struct Lane {
    std::mutex mutex;
    std::deque<Entry> queue;
    std::unordered_map<std::string, Flying> in_flight;
    std::size_t heavy_in_flight = 0;
    std::uint64_t taken = 0;
    std::optional<std::chrono::steady_clock::time_point> last_fetch;
    bool fetching = false;
};

// What the database mode asks the work query.
struct Query {
    std::optional<std::string> embed_version;
    std::optional<std::string> face_version;
    bool art_possible = false;
    bool hashing = true;
};

struct CycleInputs {
    bool intake_mode = false;
    std::uint64_t generation = 0;
    std::shared_ptr<const Embedder> embedder;
    std::optional<std::string> embed_version;
    std::shared_ptr<const FaceEngine> face_engine;
    std::optional<std::string> face_version;
    std::shared_ptr<const TagIndex> tag_index;
    std::optional<ArtPair> art;
    Query query;
};

struct CycleResult {
    bool took_any = false;
    bool aborted = false;
    // Intake entries taken but not finished (in the order taken), then those
    // still waiting in the cycle's queue.
    std::vector<IntakeEntry> unfinished;
};

struct Later {};
struct Done {};
using NextFile = std::variant<Entry, Later, Done, std::string>;

// Whether a file is slow to read: 64 MiB or more, a cloud-library item, or online-only.
bool is_heavy(const core::Photo& photo);

NextFile next_file(Shared& shared, const CycleInputs& inputs, Lane& lane);
void release(Lane& lane, const std::string& path);

CycleResult run_cycle(Shared& shared, const CycleInputs& inputs);

}  // namespace vexlo::analysis
