/*
 * Answers the shell's scheme requests for thumbnails, video bytes, face crops, posters and map
 * tiles. A handler parses the path, looks the item up in the database and answers at once with a
 * status when a check fails. Slower work goes to a request thread through on_own_thread, or to the
 * thumbnail and tile services, and the answer then comes through a shared responder. Such jobs
 * take copies of what they need, because the looked-up photo lives in the handler's own stack
 * frame. Stored pictures are found by photo id, mtime and size, so code that writes one must use
 * the same three values as the code that reads it.
 */
#include "vexlo/app/shell/media_routes.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <functional>
#include <span>
#include <iterator>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "shell/request_thread.hpp"
#include "vexlo/analysis/face_crop.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/core/cloudlib.hpp"
#include "vexlo/core/open_beneath.hpp"
#include "vexlo/geo/tiles.hpp"
#include "vexlo/image/byte_range.hpp"
#include "vexlo/image/files.hpp"
#include "vexlo/image/frames.hpp"
#include "vexlo/image/thumb_service.hpp"
#include "vexlo/image/video_frames.hpp"
#include "vexlo/index/people/face_location.hpp"
#include "vexlo/index/people/people_store.hpp"
#include "vexlo/index/scan/read_guard.hpp"
#include "vexlo/index/storage/library_paths.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::app {

using detail::HeldResponder;
using detail::on_own_thread;

namespace detail {

// The responder is shared between the job and this function, because three places may need it: the
// work itself, the handlers that turn an exception into a 500, and the last line, which answers
// when no thread could be started. The stop token is ignored, so a job that has begun runs to its
// end.
void on_own_thread(core::ThreadGroup& threads, Responder respond, std::function<void(Responder)> work) {
    auto held = std::make_shared<HeldResponder>(std::move(respond));
    const auto started = threads.start("vexlo-request", [held, work = std::move(work)](std::stop_token) {
        try {
            work([held](SchemeResponse r) { (*held)(std::move(r)); });
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[shell] scheme request failed: %s\n", e.what());
            (*held)(status_response(500));
        } catch (...) {
            (*held)(status_response(500));
        }
    });
    if (!started) (*held)(status_response(500));
}

}  // namespace detail

namespace {

// The age is in seconds: 60 * 60 * 24 * 365 = 31536000, one year.
constexpr const char* kImmutable = "public, max-age=31536000, immutable";

std::string_view trim_slashes(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return path;
}

// A whole small file; none when it cannot be opened or read.
std::optional<std::string> read_whole(const std::string& path, std::string* error = nullptr) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open the file";
        return std::nullopt;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end of the file does not set badbit, so a normal read passes here. An empty
    // file gives an empty string, which callers must tell apart from no value.
    if (in.bad()) {
        if (error) *error = "read error";
        return std::nullopt;
    }
    return bytes;
}

// A JPEG the decoder can size: stored fetched posters must be shown as one.
bool is_jpeg(const std::string& bytes) {
    // The size test comes first because the three marker bytes are indexed directly. The casts
    // matter where char is signed: 0xFF would otherwise compare as -1 and not match.
    if (bytes.size() < 3 || (unsigned char)bytes[0] != 0xFF || (unsigned char)bytes[1] != 0xD8 ||
        (unsigned char)bytes[2] != 0xFF)
        return false;
    return image::jpeg::dimensions(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
        .has_value();
}

// The photo's file beneath its library folder, unless it was replaced since
// the scan: by a link or anything but a file, or its path now crosses a link
// (a folder swapped for one). Such an item is answered as missing and what
// the link leads to is never served. A file that is simply not there (its
// drive unplugged) keeps its stored thumbnails.
std::optional<core::LibraryPath> present_file(const AppState& state, const core::Photo& p) {
    auto file = index::library_path(state.db, p);
    if (!file) return std::nullopt;
    if (file->folder.empty()) return *file;  // a cloud item: its copy is the program's own
    if (auto opened = core::open_library_file_errno(*file); !opened) {
        // These errors alone make the item missing. With another one, such as ENOENT, the path is
        // still returned, and the caller can go on to a stored thumbnail.
        const int err = opened.error();
        if (err == ELOOP || err == EXDEV || err == EISDIR || err == core::kNotRegular) return std::nullopt;
    }
    return *file;
}

// The file a video or frame is read from: a cloud item's local copy, else the
// library file itself.
core::Result<core::LibraryPath> readable_copy(const core::LibraryPath& file) {
    if (!file.folder.empty()) return file;
    auto local = core::cloudlib::local(file.path, true);
    if (!local) return core::fail(local.error());
    return core::LibraryPath(local->string());
}

std::filesystem::path poster_path(const std::filesystem::path& dir, const core::Photo& p) {
    return image::posters::poster_path(dir.string(), p.id, p.mtime, p.size);
}

}  // namespace

SchemeResponse jpeg_response(std::string bytes) {
    return SchemeResponse{
        200,
        {{"Content-Type", "image/jpeg"}, {"Cache-Control", kImmutable}, {"Access-Control-Allow-Origin", "*"}},
        std::move(bytes)};
}

// Both start and end are inclusive, as Content-Range wants. The first 1024 bytes of a 4096-byte
// file are start 0 and end 1023, giving "bytes 0-1023/4096". MediaServer parses this header to
// join several answers into one, so its form must stay the same.
SchemeResponse video_response(std::string bytes, std::uint64_t start, std::uint64_t end, std::uint64_t total,
                              std::string content_type) {
    return SchemeResponse{
        206,
        {{"Content-Type", std::move(content_type)},
         {"Accept-Ranges", "bytes"},
         {"Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(total)},
         {"Access-Control-Allow-Origin", "*"}},
        std::move(bytes)};
}

// The extension is looked for in the last path segment, so a dot in a folder name does not count.
// "/a.b/clip" and ".mov" give video/mp4, "clip.MOV" gives video/quicktime.
std::string video_mime(std::string_view path) {
    auto slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.find_last_of('.');
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string_view::npos || dot == 0) return "video/mp4";
    std::string_view ext = name.substr(dot + 1);
    // One extension of three letters has a type of its own, so other lengths need no lowercasing.
    if (ext.size() != 3) return "video/mp4";
    std::string lower;
    for (char c : ext) lower += (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    return lower == "mov" ? "video/quicktime" : "video/mp4";
}

// Reads the second path segment as the id and ignores what follows: "/grid/42/x" is trimmed to
// "grid/42/x", cut after the first slash to "42/x", and gives 42. An empty segment, trailing
// letters or a number too large for 64 bits give no id.
std::optional<std::int64_t> route_id(std::string_view path) {
    std::string_view rest = trim_slashes(path);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    rest = rest.substr(slash + 1);
    std::string_view piece = rest.substr(0, rest.find('/'));
    if (!piece.empty() && piece.front() == '+') {
        piece.remove_prefix(1);
        // from_chars accepts a minus sign itself, so without this test "+-7" would pass as -7. A
        // plain "-7" does parse.
        if (!piece.empty() && piece.front() == '-') return std::nullopt;
    }
    std::int64_t id = 0;
    // from_chars stops at the first character that is not a digit, so the end pointer must be
    // compared too: "42abc" would otherwise count as 42.
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), id);
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return id;
}

// A file that stopped the program shows as unreadable: no picture of it is
// made or served.
bool stopped_file(const AppState& state, const core::Photo& p) {
    // Without a read guard no file counts as stopped. Size and mtime are part of the question
    // along with the path.
    return state.reads && state.reads->stopped(p.path, p.size, p.mtime);
}

// The first path segment picks the thumbnail class. A video's thumbnail is read from disk and
// answered right here, while a photo's is requested from the thumbnail service, which hands its
// callback the path of the file to send.
void handle_thumb(std::shared_ptr<AppState> state, const SchemeRequest& request, Responder respond) {
    const std::string_view segment = SchemeRouter::first_segment(request.path);
    image::ThumbClass cls;
    if (segment == "grid")
        cls = image::ThumbClass::Grid;
    else if (segment == "view")
        cls = image::ThumbClass::View;
    else
        return respond(status_response(404));

    auto id = route_id(request.path);
    if (!id) return respond(status_response(404));
    auto photo = index::PhotoStore(state->db).get_photo(*id);
    // The lookup has two layers: the outer one fails when the database does, which is a 500, and
    // the inner one is empty when there is no such photo, which is a 404.
    if (!photo) return respond(status_response(500));
    if (!*photo) return respond(status_response(404));
    const core::Photo& p = **photo;
    const auto file = present_file(*state, p);
    if (!file) return respond(status_response(404));
    if (stopped_file(*state, p)) return respond(status_response(500));

    if (!state->thumbs) return respond(status_response(500));
    if (p.meta.kind == core::MediaKind::Video) {
        // Video thumbnails are written by the analysis pipeline from a still;
        // this route only serves them.
        auto bytes = read_whole(image::thumbs::thumb_path(state->thumbs_dir.string(), cls, p.id, p.mtime, p.size));
        if (!bytes) return respond(status_response(404));
        return respond(jpeg_response(std::move(*bytes)));
    }

    // The callback shares ownership of the responder, so the answer may come after this function
    // has returned.
    auto held = std::make_shared<HeldResponder>(std::move(respond));
    state->thumbs->request_with(
        image::ThumbKey{cls, p.id, p.mtime, p.size}, *file, [held](const core::Result<std::string>& made) {
            if (!made) return (*held)(status_response(500));
            std::string error;
            auto bytes = read_whole(*made, &error);
            if (!bytes) {
                std::fprintf(stderr, "[thumb] cannot read %s: %s\n", made->c_str(), error.c_str());
                return (*held)(status_response(500));
            }
            (*held)(jpeg_response(std::move(*bytes)));
        });
}

// Checks the id and the kind on the calling thread, then opens and reads the file on a request
// thread. A successful answer is a 206 even when the request had no Range header. MediaServer
// counts on that: it reads the span and the total from the first answer and asks for the remaining
// bytes itself.
void handle_video(std::shared_ptr<AppState> state, const SchemeRequest& request, Responder respond) {
    auto id = route_id(request.path);
    if (!id) return respond(status_response(404));
    auto photo = index::PhotoStore(state->db).get_photo(*id);
    if (!photo) return respond(status_response(500));
    if (!*photo || (*photo)->meta.kind != core::MediaKind::Video) return respond(status_response(404));
    auto file = index::library_path(state->db, **photo);
    if (!file) return respond(status_response(404));
    // The photo, the path and the header text are moved or copied into the job, since the request
    // and the lookup result belong to the caller and to this frame.
    on_own_thread(
        *state->request_threads, std::move(respond),
        [p = std::move(**photo), file = std::move(*file), range_text = request.header("range")](Responder answer) {
            auto local = readable_copy(file);
            if (!local) {
                std::fprintf(stderr, "[video] %s: %s\n", p.path.c_str(), local.error().user_message().c_str());
                return answer(status_response(404));
            }
            // The size and the bytes come from one open file, found beneath its folder.
            auto opened = core::open_library_file(*local);
            if (!opened) return answer(status_response(404));
            const std::uint64_t total = opened->size;
            namespace range = image::range;
            auto span =
                range::plan_range(range_text ? std::optional<std::string_view>(*range_text) : std::nullopt, total);
            // The 416 carries the file's total size, so the client can ask again with a range that
            // fits.
            if (!span) return answer(SchemeResponse{416, {{"Content-Range", range::unsatisfiable_range(total)}}, {}});
            auto bytes = range::read_range(*opened, span->start, span->end);
            if (!bytes) {
                std::fprintf(stderr, "[video] %s: %s\n", p.path.c_str(), bytes.error().log_form().c_str());
                return answer(status_response(500));
            }
            if (bytes->empty()) return answer(status_response(404));
            // The end comes from the bytes really read, not from the plan, so the header matches
            // the body after a short read: start 100 with 50 bytes gives end 149. The empty case
            // had to leave above, because with start 0 the subtraction would wrap around.
            const std::uint64_t end = span->start + bytes->size() - 1;
            answer(video_response(std::string(bytes->begin(), bytes->end()), span->start, end, total,
                                  video_mime(local->path)));
        });
}

namespace {

// Builds the name a crop is cached under from everything that decides its look: the photo version,
// the box, the edge and, for a video, the frame time. A change in one of them leads to a new name.
// The box is written with four decimals, so 0.12341 and 0.12342 share one. With a frame at 1500 ms
// the name ends in "-f1500".
std::string face_name(const core::Photo& p, const std::array<float, 4>& box, std::uint32_t edge,
                      std::optional<std::int64_t> frame_ms) {
    std::string name = fmt::format("{}-{}-{}-{:.4f}-{:.4f}-{:.4f}-{:.4f}-{}", p.id, p.mtime, p.size, box[0], box[1],
                                   box[2], box[3], edge);
    if (frame_ms) name += "-f" + std::to_string(*frame_ms);
    return name;
}

// Turns a made or failed crop into the answer. The face id is there for the log line, and the
// client sees a plain 500.
SchemeResponse crop_response(std::int64_t face_id, const analysis::people::CropResult& crop) {
    if (!crop) {
        std::fprintf(stderr, "[face] %lld: %s\n", static_cast<long long>(face_id), crop.error().log_form().c_str());
        return status_response(500);
    }
    return jpeg_response(std::string(crop->begin(), crop->end()));
}

}  // namespace

// Looks for a cached crop first and makes one on a miss. A face with a frame time is cut from a
// still grabbed from the video on a request thread; another face is cut from the photo's View
// thumbnail, which the thumbnail service supplies. Both ways store under the same name that the
// lookup used.
void handle_face(std::shared_ptr<AppState> state, const SchemeRequest& request, Responder respond) {
    namespace people = analysis::people;
    const std::uint32_t edge = people::face_size(request.query);
    auto id = route_id(request.path);
    if (!id) return respond(status_response(404));
    auto found = index::PeopleStore(state->db).face_location(*id);
    if (!found) return respond(status_response(500));
    if (!*found) return respond(status_response(404));
    const core::Photo& p = (*found)->photo;
    const auto file = present_file(*state, p);
    if (!file) return respond(status_response(404));
    const auto box = (*found)->box;
    // A failed frame lookup treats the face as one of a photo.
    const auto frame = index::PeopleStore(state->db).face_frame_ms(*id).value_or(std::nullopt);
    const std::string name = face_name(p, box, edge, frame);

    // The maker passed here just fails, which turns the call into a pure lookup: a hit returns the
    // bytes, and a miss returns an error that is dropped before the real work starts below.
    auto cached = people::cached_face(state->faces_dir, name, [] { return people::CropResult(analysis::failed("")); });
    if (cached) return respond(jpeg_response(std::string(cached->begin(), cached->end())));

    const std::int64_t face_id = *id;
    if (frame) {
        if (stopped_file(*state, p))
            return respond(crop_response(face_id, core::fail(core::VexloError::image(index::kStoppedReading))));
        on_own_thread(
            *state->request_threads, std::move(respond),
            [faces_dir = state->faces_dir, reads = state->reads, p, file = *file, box, edge, name, face_id,
             ms = *frame](Responder answer) {
                // A cloud video is read from its local copy, as the video route does.
                auto local = readable_copy(file);
                if (!local) return answer(crop_response(face_id, core::fail(local.error())));
                // Kept in a named local so that it lives until the job ends, across the frame grab
                // and the crop. A temporary would be gone before the grab began.
                auto reading = reads ? reads->reading(p.path, p.size, p.mtime) : index::ReadGuard::Reading{};
                // A negative time is raised to 0 before the cast, since -1 as an unsigned 64-bit
                // number would be a huge position.
                auto still =
                    image::video_frames::grab_frame_at(*local, std::uint64_t(std::max<std::int64_t>(ms, 0)), 1024);
                if (!still) return answer(crop_response(face_id, core::fail(still.error())));
                // The maker captures by reference, so it may run only while this job's locals are
                // alive. It encodes the still as JPEG first because face_jpeg takes encoded bytes.
                answer(crop_response(face_id, people::cached_face(faces_dir, name, [&]() -> people::CropResult {
                                         auto jpeg = still->to_jpeg();
                                         if (!jpeg) return core::fail(jpeg.error());
                                         return people::face_jpeg(*jpeg, edge, box[0], box[1], box[2], box[3]);
                                     })));
            });
        return;
    }
    if (!state->thumbs) return respond(status_response(500));
    auto held = std::make_shared<HeldResponder>(std::move(respond));
    // Asks with the same key that handle_thumb builds for the "view" segment, so the crop comes
    // from that thumbnail and not from the original file.
    state->thumbs->request_with(
        image::ThumbKey{image::ThumbClass::View, p.id, p.mtime, p.size}, *file,
        [held, faces_dir = state->faces_dir, name, box, edge, face_id](const core::Result<std::string>& made) {
            if (!made) return (*held)(crop_response(face_id, core::fail(made.error())));
            (*held)(crop_response(face_id, people::cached_face(faces_dir, name, [&]() -> people::CropResult {
                                      auto bytes = image::files::read_file(*made);
                                      if (!bytes) return analysis::failed(bytes.error().text());
                                      return people::face_jpeg(*bytes, edge, box[0], box[1], box[2], box[3]);
                                  })));
        });
}

// Tries the sources in order: the stored poster, then a video's Grid thumbnail, then, for a cloud
// item, the local copy of its preview, which is checked and stored for next time. A failed
// database lookup is answered with 404 here, like an unknown id.
void handle_poster(std::shared_ptr<AppState> state, const SchemeRequest& request, Responder respond) {
    auto id = route_id(request.path);
    if (!id) return respond(status_response(404));
    auto photo = index::PhotoStore(state->db).get_photo(*id);
    if (!photo || !*photo) return respond(status_response(404));
    const core::Photo& p = **photo;
    if (stopped_file(*state, p)) return respond(status_response(404));
    // This is the path save_poster writes to, so a poster saved there is found by the next
    // request.
    const auto target = poster_path(state->posters_dir, p);
    if (auto bytes = read_whole(target.string())) return respond(jpeg_response(std::move(*bytes)));
    // The still the pipeline took stands in until the page draws a poster.
    if (p.meta.kind == core::MediaKind::Video) {
        const auto still =
            image::thumbs::thumb_path(state->thumbs_dir.string(), image::ThumbClass::Grid, p.id, p.mtime, p.size);
        if (auto bytes = read_whole(still)) return respond(jpeg_response(std::move(*bytes)));
    }
    if (!core::cloudlib::is_cloud((*photo)->path)) return respond(status_response(404));
    // The path and the target are captured by value because the photo they come from is destroyed
    // when this handler returns.
    on_own_thread(*state->request_threads, std::move(respond), [path = (*photo)->path, target](Responder answer) {
        auto local = core::cloudlib::local(path, false);
        if (!local) {
            std::fprintf(stderr, "[poster] %s: %s\n", path.c_str(), local.error().log_form().c_str());
            return answer(status_response(404));
        }
        std::string error;
        auto bytes = read_whole(local->string(), &error);
        if (!bytes) {
            std::fprintf(stderr, "[poster] %s: %s\n", path.c_str(), error.c_str());
            return answer(status_response(404));
        }
        // A provider's empty or foreign preview would stick as a broken poster.
        if (!is_jpeg(*bytes)) {
            std::fprintf(stderr, "[poster] %s: %s\n", path.c_str(), "the preview is not a JPEG");
            return answer(status_response(404));
        }
        // Storing is best effort: the poster is answered either way.
        if (auto saved = image::posters::save_poster(
                target.string(), std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
            !saved)
            std::fprintf(stderr, "[poster] %s: %s\n", path.c_str(), saved.error().log_form().c_str());
        // The bytes are moved out last, after the JPEG check and the save have read them.
        answer(jpeg_response(std::move(*bytes)));
    });
}

namespace {

// A decimal with an optional leading "+", fitting T.
template <class T>
std::optional<T> tile_number(std::string_view piece) {
    // One plus sign is dropped, because from_chars does not accept it. "+5" gives 5, while "++5",
    // "-5" and an empty piece give nothing. The target type sets the upper limit: 256 is out of
    // range for the 8-bit zoom.
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty() || piece.front() == '-' || piece.front() == '+') return std::nullopt;
    T v{};
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return v;
}

}  // namespace

// Expects a path such as "tile/3/4/2", meaning zoom 3, x 4, y 2. A malformed path is a 404, and a
// missing tile service or a failed fetch is a 502. Whether x and y exist at that zoom is left to
// the tile service.
void handle_tile(std::shared_ptr<AppState> state, const SchemeRequest& request, Responder respond) {
    std::vector<std::string_view> pieces;
    std::string_view rest = trim_slashes(request.path);
    // For "tile/3/4/2" the start moves through 0, 5, 7 and 9, which gives four pieces. The last
    // piece has no slash after it, so its end is clamped to the path's length. Segments after the
    // fourth are not looked at.
    for (std::size_t at = 0; pieces.size() < 4 && at <= rest.size();) {
        auto slash = std::min(rest.find('/', at), rest.size());
        pieces.push_back(rest.substr(at, slash - at));
        at = slash + 1;
    }
    if (pieces.size() < 4) return respond(status_response(404));
    auto z = tile_number<std::uint8_t>(pieces[1]);
    auto x = tile_number<std::uint32_t>(pieces[2]);
    auto y = tile_number<std::uint32_t>(pieces[3]);
    if (!z || !x || !y) return respond(status_response(404));
    if (!state->tiles) return respond(status_response(502));
    auto held = std::make_shared<HeldResponder>(std::move(respond));
    // The numbers are copied into the callback for the log line, as the optionals they come from
    // end with this function.
    state->tiles->request(*z, *x, *y, [held, z = *z, x = *x, y = *y](geo::GeoResult<geo::Bytes> result) {
        if (result)
            return (*held)(SchemeResponse{200,
                                          {{"Content-Type", "image/png"},
                                           {"Cache-Control", "public, max-age=86400"},
                                           {"Access-Control-Allow-Origin", "*"}},
                                          std::move(*result)});
        // The only Invalid failure of the tile service: a tile outside the map.
        if (result.error().kind() == geo::GeoError::Kind::Invalid) return (*held)(status_response(404));
        std::fprintf(stderr, "[tile] %u/%u/%u: %s\n", unsigned(z), x, y, result.error().log_form().c_str());
        (*held)(status_response(502));
    });
}

// Stores poster bytes for a video, where handle_poster looks before it tries other sources. The
// bytes are validated before anything is written.
core::Status save_poster(const AppState& state, std::int64_t id, std::span<const std::uint8_t> bytes) {
    auto photo = index::PhotoStore(state.db).get_photo(id);
    // A failed lookup, an unknown id and an item that is no video all give the same error.
    if (!photo || !*photo || (*photo)->meta.kind != core::MediaKind::Video)
        return core::fail(core::VexloError::invalid("not a video"));
    // The validator returns the reason for a refusal, so a value here means the bytes are not
    // accepted.
    if (auto refused = image::posters::validate_poster(bytes)) return core::fail(core::VexloError::invalid(*refused));
    return image::posters::save_poster(poster_path(state.posters_dir, **photo).string(), bytes);
}

void register_media_routes(SchemeRouter& router) {
    router.route("tile", handle_tile);
    router.route("poster", handle_poster);
    router.route("video", handle_video);
    router.route("face", handle_face);
    // "grid" and "view" have no route of their own and arrive through the fallback, where
    // handle_thumb tells them apart and answers other segments with 404. A new route therefore
    // needs its own line above.
    router.fallback(handle_thumb);
}

}  // namespace vexlo::app
