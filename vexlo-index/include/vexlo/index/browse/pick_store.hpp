// PickStore: the photos the user picked, in the order of their pick time
// (browse/picks.cpp).
//
// Thread safety: safe from any thread. Every method holds the writer's mutex
// for its whole body.
#pragma once

#include <cstdint>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/index/storage/store.hpp"

namespace vexlo::core {
struct Photo;
}  // namespace vexlo::core

namespace vexlo::index {

using core::Result;
using core::Status;

class PickStore : public Store {
public:
    using Store::Store;

    Status set_pick(std::int64_t id, bool picked) const;
    Status set_picks(const std::vector<std::int64_t>& ids) const;  // one pick time for the batch
    Status clear_picks() const;
    Result<std::vector<std::int64_t>> pick_ids() const;  // by pick time, then id; missing files left out
    Result<std::int64_t> pick_video_count() const;
    Result<std::vector<core::Photo>> list_picked() const;  // newest first
    Result<std::vector<std::int64_t>> list_picked_ids() const;
};

}  // namespace vexlo::index
