/*
 * Turns the arguments of a collage save into a request the image library can draw, and keeps the
 * collage document as a setting. Colours are parsed first, then the photo id of each frame is
 * looked up in the store and resolved to a file, so the finished request carries paths instead of
 * ids. The first failure ends the work and is returned as an error.
 */
#include "vexlo/app/creations/collage.hpp"

#include "vexlo/core/json.hpp"
#include "vexlo/core/json_write.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/library_paths.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/storage/setting_store.hpp"

namespace vexlo::app {

namespace json = core::json;

namespace collage {

namespace {
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

// The leading # is optional, but exactly six digits in either case must follow, so "#fff" is
// refused. Each pair makes one byte: "#1aff00" gives 1 * 16 + 10 = 26, then 255 and 0.
core::Result<image::collage::Rgb> parse_colour(std::string_view text) {
    std::string_view digits = text.starts_with('#') ? text.substr(1) : text;
    int v[6];
    bool good = digits.size() == 6;
    // A wrong length stops the loop before its first read, and v is used below only once all six
    // entries are set.
    for (std::size_t i = 0; good && i < 6; ++i) good = (v[i] = hex_digit(digits[i])) >= 0;
    if (!good)
        return core::fail(
            core::VexloError::invalid("\"" + std::string(text) + "\" is not a colour (it should look like #rrggbb)."));
    return image::collage::Rgb{std::uint8_t(v[0] * 16 + v[1]), std::uint8_t(v[2] * 16 + v[3]),
                               std::uint8_t(v[4] * 16 + v[5])};
}

core::Result<image::collage::CollageRequest> request_of(const index::Db& db, const SaveArgs& args) {
    auto background = parse_colour(args.background);
    if (!background) return core::fail(background.error());
    auto border = parse_colour(args.border_colour);
    if (!border) return core::fail(border.error());
    image::collage::CollageRequest req;
    req.background = *background;
    req.border = *border;
    req.corner_mm = args.corner_mm;
    req.border_mm = args.border_mm;
    req.shadow = args.shadow;
    req.paper_w_mm = args.paper_w_mm;
    req.paper_h_mm = args.paper_h_mm;
    req.dpi = args.dpi;
    for (const auto& f : args.frames) {
        auto photo = index::PhotoStore(db).get_photo(f.photo_id);
        if (!photo) return core::fail(core::VexloError::invalid(photo.error().user_message()));
        // One missing photo refuses the whole collage instead of leaving a frame empty.
        if (!*photo || (*photo)->missing)
            return core::fail(core::VexloError::invalid("A photo in the collage is no longer in the library."));
        auto file = index::library_path(db, **photo);
        if (!file) return core::fail(core::VexloError::invalid(file.error().user_message()));
        req.frames.push_back({std::move(*file), f.x, f.y, f.w, f.h, f.focus_x, f.focus_y, f.zoom});
    }
    return req;
}

core::Status set_document(const index::Db& db, const std::string& doc) {
    if (doc.size() > kMaxDocument) return core::fail(core::VexloError::invalid("The collage is too big to keep."));
    return index::SettingStore(db).set_setting("collage", doc);
}

}  // namespace collage
}  // namespace vexlo::app
