// Edit recipes of photos in the library database (table photo_edits): one row
// per photo whose recipe is not the identity, removed with the photo, kept
// outside the undo journal. Each call runs on the writer connection under its
// lock, like every other library write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexlo/core/error.hpp"

namespace vexlo::index {

class Db;

namespace edits {

// The stored recipe text of a photo.
core::Result<std::optional<std::string>> get_edit(const Db& db, std::int64_t photo_id);
// (id, recipe) of the ids that have one, in the order given.
core::Result<std::vector<std::pair<std::int64_t, std::string>>> edits_among(const Db& db,
                                                                            const std::vector<std::int64_t>& ids);
// Stores (or with none removes) a recipe; an id without a photo row stores nothing.
core::Status set_edit(const Db& db, std::int64_t photo_id, const std::optional<std::string>& recipe);

}  // namespace edits
}  // namespace vexlo::index
