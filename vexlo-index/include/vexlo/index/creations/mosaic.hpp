// The mosaic's tile photos: where tiles come from, a photo that may serve as
// a tile, and its stored colour signature (table tile_sigs), with the reads
// and writes of that table on the library handle. Each call holds the writer
// connection for its whole run, like a store's method.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/core/open_beneath.hpp"

namespace vexlo::index {
class Db;
}

namespace vexlo::index::mosaic {

// The whole library (no ids) or the listed photos.
struct TileSource {
    std::optional<std::vector<std::int64_t>> ids;
};

struct TileCandidate {
    std::int64_t id = 0;
    std::string path;
    std::int64_t mtime = 0;  // ms
    std::int64_t size = 0;
    std::string folder;  // the library folder the photo is read beneath
};

// Where a tile photo is read: beneath its folder (a cloud item from its copy).
core::LibraryPath tile_file(const TileCandidate& tile);

struct TileSig {
    std::int64_t photo_id = 0;
    std::int64_t mtime = 0;
    std::int64_t size = 0;
    std::array<std::uint8_t, 3> avg{};
    std::vector<std::uint8_t> tiny;  // 12 x 12 RGB when written here
};

// Present, shown, not private still photos that are no duplicates, in
// ascending id; of the source's ids when it lists any.
core::Result<std::vector<TileCandidate>> tile_candidates(const Db& db, const TileSource& source);
// The candidates, in their order, whose signature is missing or was made for
// another modification time or size.
core::Result<std::vector<TileCandidate>> tiles_without_sig(const Db& db, const std::vector<TileCandidate>& candidates);
// One transaction; signatures of photos no longer in the library are skipped.
core::Status set_tile_sigs(const Db& db, const std::vector<TileSig>& sigs);
// The stored signatures of the ids, in the ids' order, each id once.
core::Result<std::vector<TileSig>> tile_sigs(const Db& db, const std::vector<std::int64_t>& ids);

}  // namespace vexlo::index::mosaic
