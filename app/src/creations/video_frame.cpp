/*
 * Saves a still from a video as a JPEG beside that video and makes it a library photo at once. The
 * request's headers give the video's id and the frame time, and its body is the picture. Checks
 * come first, so a refused request leaves nothing on disk. The picture then gets its EXIF data, is
 * written, and is dated, and only after that is its row stored, tagged and queued for analysis. A
 * failure up to the storing of the row fails the call, while failing to set the file time or the
 * tag is only logged.
 */
#include "vexlo/app/creations/video_frame.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "vexlo/analysis/pipeline.hpp"
#include "vexlo/app/shell/app.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/core/cloudlib.hpp"
#include "vexlo/core/open_beneath.hpp"
#include "vexlo/core/json_write.hpp"
#include "vexlo/image/frames.hpp"
#include "vexlo/image/photo_meta.hpp"
#include "vexlo/index/browse/user_tag_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/scan/scanner.hpp"
#include "vexlo/index/storage/library_paths.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::app {

namespace {

core::VexloError says(std::string text) { return core::VexloError::invalid(std::move(text)); }

// Digits only after one optional "+", no overflow; the text visible ASCII (tab allowed).
std::optional<std::uint64_t> header_number(const std::optional<std::string>& text) {
    // A missing header and an empty one both count as no number. "+42" gives 42, while "+", "-1",
    // "4 2" and "12ms" give nothing.
    if (!text || text->empty()) return std::nullopt;
    for (unsigned char c : *text)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
    std::string_view s = *text;
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = std::uint64_t(c - '0');
        // Tests before multiplying, because unsigned arithmetic would wrap silently. The largest
        // value ending in 5, 18446744073709551615, still passes; one more is refused.
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// Picks out the errors that mean the folder refuses writes, so the user gets a plain sentence for
// them instead of the system's text.
bool not_writable(const core::VexloError& e) {
    const int err = e.os_error();
    return err == EACCES || err == EPERM || err == EROFS;
}

// Gives 0 both for a file that cannot be read and for a time before 1970, so callers cannot tell
// the two apart.
std::int64_t mtime_ms(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
    return std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

}  // namespace

core::Result<SavedFrame> save_video_frame(App& app, const AppState& state, const FrameRequest& request) {
    namespace fs = std::filesystem;
    if (!request.raw) return core::fail(says("No picture was sent."));
    const auto video_id = header_number(request.header("x-video-id"));
    const auto frame_ms = header_number(request.header("x-frame-ms"));
    if (!video_id || !frame_ms) return core::fail(says("The video and time were not sent."));
    // A failed lookup, an unknown id and a row that is not a video all end in the same refusal.
    auto photo = index::PhotoStore(state.db).get_photo(std::int64_t(*video_id));
    if (!photo || !*photo || (*photo)->meta.kind != core::MediaKind::Video)
        return core::fail(says("Not a video in the library."));
    const core::Photo& video = **photo;
    const auto body = std::span(reinterpret_cast<const std::uint8_t*>(request.body.data()), request.body.size());
    if (auto refused = image::frames::validate_frame(body)) return core::fail(says(*refused));
    if (core::cloudlib::is_cloud(video.path))
        return core::fail(says("A frame cannot be saved beside a video that is in the Photos library."));
    const fs::path video_path(video.path);
    const std::string folder = video_path.parent_path().string();
    // The frame goes beside the video, in its folder beneath the library folder, never where a link leads.
    auto file = index::library_path(state.db, video);
    if (folder.empty() || !file || !core::parent_is_beneath(*file))
        return core::fail(says("The video's folder is not known."));
    std::string stem = video_path.stem().string();
    if (stem.empty()) stem = "video";

    // The frame takes over the video's date, place and camera. The place is set only when both
    // coordinates are known.
    image::frames::FrameInfo info;
    info.taken = video.meta.taken_at;
    info.ms = *frame_ms;
    if (video.meta.gps_lat && video.meta.gps_lon) info.gps = std::pair{*video.meta.gps_lat, *video.meta.gps_lon};
    info.model = video.meta.camera;
    // These same bytes are saved, measured and read for metadata below, so the stored row
    // describes what was written.
    const auto bytes = image::frames::with_exif(body, info);
    // The name may differ from the requested stem, so everything after this uses the returned
    // path.
    auto saved = image::frames::save_unique(folder, image::frames::frame_stem(stem, *frame_ms), "jpg", bytes);
    if (!saved) {
        if (not_writable(saved.error()))
            return core::fail(says("Can't save in the video's folder: it can't be written to."));
        return core::fail(says("Can't save the frame: " + saved.error().text()));
    }
    const std::string& path = *saved;
    if (!video.meta.taken_at) {
        // Undated video: the frame's file time is the video's plus the frame time.
        const std::uint64_t base = std::uint64_t(std::max<std::int64_t>(video.mtime, 0));
        // The sum stays at the maximum instead of wrapping round to an early date.
        const std::uint64_t at = base > std::numeric_limits<std::uint64_t>::max() - *frame_ms
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : base + *frame_ms;
        const std::uint64_t secs =
            std::min<std::uint64_t>(at / 1000, std::uint64_t(std::numeric_limits<time_t>::max()));
        // UTIME_OMIT leaves the access time alone. A video time of 1700000000500 ms and a frame at
        // 1250 ms make 1700000001750, so 1700000001 s and 750000000 ns.
        const timespec times[2] = {{0, UTIME_OMIT}, {time_t(secs), long(at % 1000) * 1'000'000}};
        if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
            std::fprintf(stderr, "[frames] cannot set the time of %s\n", path.c_str());
    }
    // Read only after utimensat, so that the row and the queued candidate carry the file's final
    // time.
    const std::int64_t mtime = mtime_ms(path);
    core::PhotoMeta meta = image::meta::read_meta_bytes(path, bytes);
    meta.kind = core::MediaKind::Photo;
    // File times are in milliseconds and taken_at is in seconds: 1700000001750 becomes 1700000001.
    if (!meta.taken_at) meta.taken_at = mtime / 1000;
    const auto size = std::int64_t(bytes.size());
    auto id = index::PhotoStore(state.db).upsert_photo(video.folder_id, path, size, mtime, meta);
    if (!id) return core::fail(says(id.error().user_message()));
    if (auto tagged = index::UserTagStore(state.db).tag_photos({*id}, "Video frame"); !tagged)
        std::fprintf(stderr, "[frames] cannot tag the saved frame: %s\n", tagged.error().user_message().c_str());
    if (state.pipeline)
        state.pipeline->enqueue_first(
            {index::scanner::Candidate{path, video.folder_id, size, mtime, false, core::MediaKind::Photo}});
    // Sent once the row exists, so a listener that reads the library again can find the frame.
    app.emit("frame-saved", "null");
    return SavedFrame{*id, fs::path(path).filename().string()};
}

}  // namespace vexlo::app
