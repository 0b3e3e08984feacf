/*
 * Answers requests on the edit route with a JPEG preview of a photo with a recipe applied. The
 * photo id comes from the path, while the query gives the recipe and the size wanted; the work
 * then runs on a request thread. The source is decoded large enough for a crop to fill that size.
 * One decoded picture is kept in a cache shared under a mutex, so moving a slider repeats only the
 * editing, scaling and encoding.
 */
#include "vexlo/app/creations/editor.hpp"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

#include "shell/request_thread.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/scheme_router.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/image/collage.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/library_paths.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::app::editor {

namespace {

namespace edit = image::edit;

// Anything but one complete number reads as 0, so "12px" and an empty text both give 0. from_chars
// also accepts "inf" and "nan", so callers must cope with values that are not finite.
float number(std::string_view text) {
    // A leading plus sign is ordinary decimal syntax, which from_chars refuses.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        // Without this check "+-5" would lose its plus sign and read as -5.
        if (text.starts_with('+') || text.starts_with('-')) return 0.0f;
    }
    float v = 0;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, v);
    return r.ec == std::errc() && r.ptr == end ? v : 0.0f;
}

// Reads the second segment of the path as the id: "/edit/42/x" gives 42. An empty segment,
// trailing letters or a number too big for 64 bits gives nullopt, which handle answers with 404.
std::optional<std::int64_t> id_segment(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    const auto slash = path.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view s = path.substr(slash + 1);
    if (const auto next = s.find('/'); next != std::string_view::npos) s = s.substr(0, next);
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty() || s.starts_with('+')) return std::nullopt;
    std::int64_t id = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), id);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return id;
}

std::string preview_body(const std::vector<std::uint8_t>& jpeg) { return std::string(jpeg.begin(), jpeg.end()); }

void handle(std::shared_ptr<AppState> state, const SchemeRequest& request, Responder respond) {
    const auto id = id_segment(request.path);
    if (!id) return respond(status_response(404));
    // The closure captures its data by value, because request is only a reference and the work may
    // run after handle has returned.
    detail::on_own_thread(
        *state->request_threads, std::move(respond),
        [db = state->db, cache = state->previews, id = *id, query = request.query](Responder answer) {
            auto jpeg = preview(db, *cache, id, query ? std::optional<std::string_view>(*query) : std::nullopt);
            if (!jpeg) return answer(status_response(jpeg.error()));
            // The app's own page only: no header lets another origin read the photo.
            answer(SchemeResponse{
                200, {{"Content-Type", "image/jpeg"}, {"Cache-Control", "private, max-age=60"}}, preview_body(*jpeg)});
        });
}

}  // namespace

// Pieces without "=" and unknown keys are skipped, and a repeated key takes its last value.
PreviewAsk read_query(std::optional<std::string_view> query) {
    PreviewAsk ask;
    edit::Recipe r;
    std::optional<float> e, cx, cy, cw, ch;
    std::string_view q = query.value_or("");
    while (!q.empty()) {
        const auto amp = q.find('&');
        const std::string_view piece = q.substr(0, amp);
        q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
        const auto eq = piece.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = piece.substr(0, eq);
        const float v = number(piece.substr(eq + 1));
        // A turn is cut to a whole number and wrapped into 0 to 3: -1 gives (-1 + 4) & 3 = 3, and
        // 5 gives (1 + 4) & 3 = 1. The remainder is taken before the integer conversion so that a
        // huge value still fits.
        if (key == "e")
            e = v;
        else if (key == "t")
            r.turn = std::uint8_t(std::isfinite(v) ? std::int64_t(std::fmod(std::trunc(v), 4.0f) + 4) & 3 : 0);
        else if (key == "f")
            r.flip = v != 0;
        else if (key == "m")
            r.mono = v != 0;
        else if (key == "b")
            r.brightness = v;
        else if (key == "c")
            r.contrast = v;
        else if (key == "s")
            r.saturation = v;
        else if (key == "w")
            r.warmth = v;
        else if (key == "g")
            r.tint = v;
        else if (key == "cx")
            cx = v;
        else if (key == "cy")
            cy = v;
        else if (key == "cw")
            cw = v;
        else if (key == "ch")
            ch = v;
    }
    // A crop needs all four of its values; a partial one is dropped.
    if (cx && cy && cw && ch) r.crop = edit::Crop{*cx, *cy, *cw, *ch};
    ask.recipe = r.clean();
    if (e) {
        // Infinity becomes 1e9 and ends at 2400, while NaN ends at 64. Clamping comes before the
        // cast because converting an out-of-range floating value to an integer is undefined.
        const double t = std::isfinite(*e) ? std::trunc(double(*e)) : (*e > 0 ? 1e9 : 0.0);
        ask.edge = std::uint32_t(std::clamp(t < 0 ? 0.0 : t, 64.0, 2400.0));
    }
    return ask;
}

std::uint32_t source_edge(const PreviewAsk& ask) {
    if (!ask.recipe.crop) return ask.edge;
    // The larger side of the crop decides: an edge of 800 with a crop of 0.5 by 0.25 needs a
    // source of 800 / 0.5 = 1600. The floor of 0.01 keeps the division away from zero.
    const float part = std::max({ask.recipe.crop->w, ask.recipe.crop->h, 0.01f});
    const float need = std::ceil(float(ask.edge) / part);
    return std::uint32_t(std::clamp(need, float(ask.edge), 4096.0f));
}

// The error value is an HTTP status that handle passes on as it is: 404 when there is no photo to
// show, 500 when reading, decoding or encoding fails.
std::expected<std::vector<std::uint8_t>, int> preview(const index::Db& db, PreviewCache& k, std::int64_t id,
                                                      std::optional<std::string_view> query) {
    auto photo = index::PhotoStore(db).get_photo(id);
    if (!photo) return std::unexpected(500);
    if (!*photo || (*photo)->meta.kind == core::MediaKind::Video || (*photo)->missing) return std::unexpected(404);
    const core::Photo& p = **photo;
    const PreviewAsk ask = read_query(query);
    const std::uint32_t edge = source_edge(ask);
    std::shared_ptr<const image::Picture> source;
    {
        std::lock_guard lock(k.mu);
        // The recorded time and size are part of the key, so a file the library has seen change is
        // decoded again. The recipe is not, though a crop can alter the edge.
        if (k.picture && k.id == id && k.mtime == p.mtime && k.size == p.size && k.edge == edge) {
            source = k.picture;
        } else {
            // Decoded under the lock: a second request for the same source waits and finds it.
            auto file = index::library_path(db, p);
            auto decoded =
                file ? edit::preview_source(*file, edge) : core::Result<image::Picture>(core::fail(file.error()));
            // Counts attempts, so a path that cannot be resolved or a failed decode adds one as
            // well.
            ++k.decodes;
            // Picture and key are replaced only after a successful decode, so on failure the cache
            // still holds its former, matching pair.
            if (!decoded) {
                std::fprintf(stderr, "[edit] %s: %s\n", p.path.c_str(), decoded.error().user_message().c_str());
                return std::unexpected(500);
            }
            k.picture = std::make_shared<const image::Picture>(std::move(*decoded));
            k.id = id, k.mtime = p.mtime, k.size = p.size, k.edge = edge;
            source = k.picture;
        }
    }
    // Runs outside the lock: source shares ownership of a const picture, so another request may
    // replace the cached one meanwhile.
    auto shown = edit::fit_edge(edit::apply(*source, ask.recipe), ask.edge);
    std::vector<std::uint8_t> jpeg;
    if (!image::collage::encode_to(shown, jpeg, image::collage::Kind::Jpeg, 72, 85)) return std::unexpected(500);
    return jpeg;
}

void register_route(SchemeRouter& router) { router.route("edit", handle); }

}  // namespace vexlo::app::editor
