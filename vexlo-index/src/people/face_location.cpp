/*
 * Looks up one face by its id: the photo it lies in together with its box, or its stored frame_ms.
 * Both methods step a single statement once and pass database errors on, while an id without a row
 * gives a successful result holding an empty optional.
 */
#include <fmt/format.h>

#include "storage/shared_queries.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/people/face_location.hpp"
#include "vexlo/index/people/people_store.hpp"
#include "vexlo/index/storage/photo_rows.hpp"

namespace vexlo::index {

Result<std::optional<FaceLocation>> PeopleStore::face_location(std::int64_t face_id) const {
    // The subquery renames the face columns so that the unqualified names in PHOTO_COLS, and the
    // id in the join, mean the columns of photos.
    static const std::string sql = fmt::format(
        "SELECT {}, fx, fy, fw, fh FROM photos JOIN"
        " (SELECT photo_id AS fp, x AS fx, y AS fy, w AS fw, h AS fh FROM faces WHERE id = ?1) ON id = fp",
        PHOTO_COLS);
    auto c = conn();
    auto st = query(*c, sql, face_id);
    if (!st) return core::fail(st.error());
    auto row = st->step();
    if (!row) return core::fail(row.error());
    if (!*row) return std::optional<FaceLocation>{};
    auto photo = row_to_photo(*st);
    if (!photo) return core::fail(photo.error());
    FaceLocation at{std::move(*photo), {}};
    // The box comes after the photo columns, so 14 has to match the number of columns in
    // PHOTO_COLS.
    for (int i = 0; i < 4; ++i) at.box[std::size_t(i)] = float(st->real(14 + i));
    return std::optional<FaceLocation>{std::move(at)};
}

Result<std::optional<std::int64_t>> PeopleStore::face_frame_ms(std::int64_t face_id) const {
    auto c = conn();
    auto st = query(*c, "SELECT frame_ms FROM faces WHERE id = ?1", face_id);
    if (!st) return core::fail(st.error());
    auto row = st->step();
    if (!row) return core::fail(row.error());
    if (!*row) return std::optional<std::int64_t>{};
    return st->strict_opt_int64(0);
}

}  // namespace vexlo::index
