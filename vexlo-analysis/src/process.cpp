/*
 * Takes one file from its work item to an Outcome. process_one first stores the row if the item
 * needs it, because the content keys and thumbnails that follow are filed under the photo's id,
 * and then branches by media kind. A still is hashed, checked for being a copy, decoded once and
 * shown to the models; a video opens one reader and feeds its frames to the same models. Model
 * answers travel back in the Outcome, while rows, keys and thumbnails are written through Shared
 * on the way. A failure part way ends in an Outcome kind or an error held inside the result, not
 * in an exception from a model.
 */
#include "process.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "intake.hpp"
#include "log_line.hpp"
#include "shared.hpp"
#include "video_sum.hpp"
#include "vexlo/core/cloudlib.hpp"
#include "vexlo/core/dates.hpp"
#include "vexlo/core/perf.hpp"
#include "vexlo/image/decode.hpp"
#include "vexlo/image/photo_meta.hpp"
#include "vexlo/image/resample.hpp"
#include "vexlo/image/thumbs.hpp"
#include "vexlo/image/video_frames.hpp"
#include "vexlo/image/video_meta.hpp"
#include "vexlo/index/analysis/analysis_store.hpp"
#include "vexlo/index/cloud/cloud_status.hpp"
#include "vexlo/index/duplicates/content_keys.hpp"
#include "vexlo/index/duplicates/duplicate_store.hpp"
#include "vexlo/index/scan/work_meter.hpp"
#include "vexlo/index/scan/read_guard.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/library_paths.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/storage/setting_store.hpp"

namespace vexlo::analysis {

namespace perf = core::perf;
using core::VexloError;
using Kind = Outcome::Kind;

namespace {

constexpr std::uint32_t kDecodeEdge = 1024;
constexpr const char* kSearchCrash = "the search model crashed";
constexpr const char* kFaceCrash = "the face model crashed";

// Model code is outside our control: an exception inside becomes the given text.
template <class T, class F>
Result<T> guarded(const char* crash, F&& f) {
    // The call's own Result passes through unchanged, so the caller handles a reported error and a
    // thrown one alike. Whatever the call has already written through captured references stays
    // written when it throws.
    try {
        return f();
    } catch (...) {
        return failed(crash);
    }
}

// Three answers are possible: true, false, or empty when the index returns an error or throws.
// Empty means undecided and must not be read as "not artwork".
std::optional<bool> judge(const ArtPair& art, const image::Picture& picture, const std::array<float, 4>& box) {
    try {
        auto r = art.index->is_artwork(*art.embedder, picture, box);
        if (r) return *r;
    } catch (...) {
    }
    return std::nullopt;
}

void write_thumb(Shared& shared, image::ThumbClass cls, const core::Photo& photo, const image::Picture& picture) {
    auto timer = perf::time(perf::Stage::Thumb);
    // The thumbnail is filed under id, mtime and size together. has_grid_thumb must build its path
    // from the same three values, or it would look for a different file.
    shared.check_stored(
        "analysis", photo,
        image::thumbs::thumbnail_from_image(shared.thumbs, cls, photo.id, photo.mtime, photo.size, picture));
}

void write_grid_thumb(Shared& shared, const core::Photo& photo, const image::Picture& picture) {
    write_thumb(shared, image::ThumbClass::Grid, photo, picture);
}

bool has_grid_thumb(const Shared& shared, const core::Photo& photo) {
    // With an error code given, exists() does not throw; a path that cannot be checked counts as
    // having no thumbnail, so the caller makes one.
    std::error_code ec;
    return std::filesystem::exists(
        image::thumbs::thumb_path(shared.thumbs, image::ThumbClass::Grid, photo.id, photo.mtime, photo.size), ec);
}

// A look-alike's keys; its folder is not known here, so a failure is always told.
void store_twin_keys(Shared& shared, std::int64_t id, const std::string& path, const std::string& quick_key,
                     const std::optional<std::string>& hash) {
    if (auto set = index::AnalysisStore(shared.db).set_file_keys(id, quick_key, hash); !set)
        shared.store_failed("analysis", path, std::nullopt, set.error());
}

// The content keys of a local file streamed through the hash, with the work
// and cloud meters told as for a whole read.
// The file is opened beneath its folder and hashed through its descriptor.
core::Result<index::dupes::FileKeys> streamed_keys(const core::LibraryPath& file) {
    // Watching starts before the open, so time spent waiting for the open is covered too. The
    // guards are named locals because a temporary would end at once.
    auto wait = index::cloud::watch(file.path);
    auto opened = core::open_library_file(file);
    if (!opened) return core::fail(opened.error());
    auto busy = index::working::busy(index::working::kAnalysisRead, file.path, opened->size);
    // The path leads to the open descriptor, so `opened` has to stay alive until the hash is
    // finished.
    auto keys = index::dupes::file_keys(core::fd_path(opened->fd.get()));
    if (keys) index::cloud::meter().add_bytes_read(opened->size);
    return keys;
}

// A look-alike is only hashed: a local file is streamed through the hash
// rather than read whole into memory.
void key_twin(Shared& shared, std::int64_t id, const std::string& path) {
    // Unlike the photo under analysis, a cloud twin is hashed from the bytes read_watched returns.
    // A twin that cannot be read, cloud or local, gets no keys stored and does not disturb the
    // photo being processed.
    if (core::cloudlib::is_cloud(path)) {
        if (auto bytes = read_watched(path))
            store_twin_keys(shared, id, path, index::dupes::quick_key_bytes(*bytes),
                            index::dupes::full_hash_bytes(*bytes));
        return;
    }
    if (auto keys = streamed_keys(path)) store_twin_keys(shared, id, path, keys->quick_key, keys->hash);
}

// A photo whose bytes cannot be read (or must not be): marked so that it is
// not asked to be hashed again.
Outcome unreadable_photo(Shared& shared, const index::WorkItem& item, const core::Photo& photo) {
    // When no hash was asked for, the keys already stored are left alone; the marker would
    // otherwise replace good ones.
    if (item.need_hash)
        shared.check_stored("analysis", photo,
                            index::AnalysisStore(shared.db).set_file_keys(photo.id, "!unreadable", std::nullopt));
    return Outcome{Kind::Unreadable, {}};
}

Outcome process_photo(Shared& shared, const index::WorkItem& item, const core::Photo& photo,
                      const core::LibraryPath& file, Contents&& contents, const Engines& engines) {
    // An art engine alone is no reason to decode: the item must also want its stored faces judged.
    // With a face engine present, the new faces are judged whether or not need_art is set.
    const bool art_wanted = engines.art && item.need_art;
    if (!engines.embedder && !engines.faces && !item.need_index && !item.need_hash && !art_wanted)
        return Outcome{Kind::Skipped, {}};

    const bool cloud = core::cloudlib::is_cloud(photo.path);
    const auto unreadable = [&] { return unreadable_photo(shared, item, photo); };
    Bytes& bytes = contents.bytes;
    // Only a failed read stops here. For a large local file the Result holds an empty vector,
    // which is a value and not an error, so processing goes on from the path.
    if (!bytes) return unreadable();
    // A cloud photo gets a marker and no full hash. It therefore skips the twin lookup and the
    // duplicate check below and can never come out as Duplicate.
    if (cloud) {
        if (item.need_hash)
            shared.check_stored("analysis", photo,
                                index::AnalysisStore(shared.db).set_file_keys(photo.id, "!cloud", std::nullopt));
    } else if (item.need_hash) {
        auto timer = perf::time(perf::Stage::Hash);
        index::dupes::FileKeys keys;
        // Both branches must yield the same pair of keys for the same file, since a large file and
        // its copy are compared by them.
        if (contents.from_path) {
            auto streamed = streamed_keys(file);
            if (!streamed) return unreadable();
            keys = std::move(*streamed);
        } else {
            keys = {index::dupes::quick_key_bytes(*bytes), index::dupes::full_hash_bytes(*bytes)};
        }
        const std::string& hash = keys.hash;
        // The order matters from here: own keys, then the twins' keys, then the group refresh,
        // then the question whether this photo is the copy. Asking earlier would miss twins that
        // had no hash yet.
        shared.check_stored("analysis", photo,
                            index::AnalysisStore(shared.db).set_file_keys(photo.id, keys.quick_key, hash));
        // Look-alikes are keyed now, so a copy is flagged during its first analysis.
        if (auto twins = index::AnalysisStore(shared.db).unhashed_twins(photo.id, photo.size, photo.mtime)) {
            for (const auto& [twin, path] : *twins) {
                key_twin(shared, twin, path);
            }
        }
        shared.check_stored("analysis", photo, index::DuplicateStore(shared.db).refresh_dup_group(hash));
        // If the lookup itself fails, the photo is treated as not being a copy and is analysed. A
        // true copy stops before the decode, so neither a thumbnail nor a model run is spent on it
        // here.
        if (auto dup = index::DuplicateStore(shared.db).is_dup(photo.id); dup && *dup)
            return Outcome{Kind::Duplicate, {}};
    }

    // With no model to feed, only the grid thumbnail needs the picture: decoding
    // near its edge lets the decoder skip most of the work on a camera photo.
    const bool models = engines.embedder || engines.faces || engines.art;
    const std::uint32_t edge = models ? kDecodeEdge : image::thumbs::edge_of(image::ThumbClass::Grid);
    core::Result<image::Picture> picture = core::fail(VexloError::image("not decoded"));
    {
        auto timer = perf::time(perf::Stage::Decode);
        try {
            // The bytes of a cloud item are its cached preview, not the file its path names, so
            // the decoder is given a fixed name instead of that path.
            picture = contents.from_path
                          ? image::decode::decode_scaled(file, edge)
                          : image::decode::decode_scaled_bytes(cloud ? "preview.jpg" : photo.path, *bytes, edge);
        } catch (...) {
            picture = core::fail(VexloError::image("the decoder crashed"));
        }
    }
    bytes = Bytes{};
    // The keys were stored before the decode and stay: a file that can be read but not decoded
    // still takes part in duplicate detection, which is why unreadable_photo is not used here.
    if (!picture) return Outcome{Kind::Unreadable, {}};
    // Written before the models run, so the photo has its grid picture even if each of them fails.
    write_grid_thumb(shared, photo, *picture);
    shared.report_latest(photo);

    Outcome out{Kind::Analysed, {}};
    auto& a = out.analysed;
    if (engines.embedder) {
        auto timer = perf::time(perf::Stage::Embed);
        // Only the embedder gets the reduced picture. Faces and artwork work on the full decode,
        // and the face boxes refer to that picture.
        const auto input = embedding_input(*picture);
        a.picture_vector =
            guarded<std::vector<float>>(kSearchCrash, [&] { return engines.embedder->embed_image(input); });
    }
    if (engines.faces) {
        auto timer = perf::time(perf::Stage::Faces);
        a.new_faces =
            guarded<std::vector<core::NewFace>>(kFaceCrash, [&] { return find_faces(*engines.faces, *picture); });
    }
    if (engines.art) {
        auto timer = perf::time(perf::Stage::Art);
        // The outer optional tells whether a face engine ran, the inner Result whether it
        // succeeded. Entry i of face_art belongs to face i of new_faces, so undecided faces are
        // pushed as empty entries and not left out.
        if (a.new_faces && *a.new_faces) {
            for (const auto& f : **a.new_faces)
                a.face_art.push_back(judge(*engines.art, *picture, {f.x, f.y, f.w, f.h}));
        } else if (item.need_art) {
            // Reached without a face engine or after it failed: faces stored earlier are judged
            // instead. These decisions carry their own face id, so undecided ones can simply be
            // dropped.
            if (auto stored = index::AnalysisStore(shared.db).faces_needing_art(photo.id)) {
                for (const auto& [face, box] : *stored) {
                    if (auto decided = judge(*engines.art, *picture, box)) a.art_decisions.emplace_back(face, *decided);
                }
            }
        }
    }
    return out;
}

// A video's grid and view pictures come from its first still, with or without
// models: the grid must show every video as soon as it is stored.
Outcome process_video(Shared& shared, const core::Photo& photo, const core::LibraryPath& file, const Engines& engines) {
    const bool models = engines.embedder || engines.faces;
    // A changed mtime or size leads to another thumbnail path, so a video that was altered does
    // not stop here.
    if (!models && has_grid_thumb(shared, photo)) return Outcome{Kind::Skipped, {}};
    // A negative size is raised to 0 before the cast; -1 would otherwise become a number near 18
    // quintillion.
    auto busy = index::working::busy(index::working::kAnalysisRead, photo.path,
                                     std::uint64_t(std::max<std::int64_t>(photo.size, 0)));
    // Reported once its first still is written: the page shows it by its poster.

    std::vector<image::VideoFrame> frames;
    {
        auto timer = perf::time(perf::Stage::Frames);
        auto wait = index::cloud::watch(photo.path);
        // One open serves the first still and the ten.
        std::optional<image::video_reader::Reader> reader;
        try {
            // A failed open leaves the reader empty, and both grabs below check for that. With
            // models wanted, the video then ends as Unreadable through the empty frame list.
            if (auto r = image::video_reader::Reader::open(file, kDecodeEdge)) reader.emplace(std::move(*r));
        } catch (...) {
        }
        try {
            auto first =
                reader ? image::video_frames::grab_frames(*reader, 1, kDecodeEdge) : std::vector<image::VideoFrame>{};
            if (!first.empty()) {
                write_grid_thumb(shared, photo, first.front().image);
                write_thumb(shared, image::ThumbClass::View, photo, first.front().image);
                shared.report_latest_now(photo);
            }
        } catch (...) {
        }
        // Without models the work ends at the still, and the result is Skipped even when no still
        // could be taken.
        if (!models) return Outcome{Kind::Skipped, {}};
        try {
            if (reader) frames = image::video_frames::grab_frames(*reader, 10, kDecodeEdge);
        } catch (...) {
            // Frames gathered before an exception are not used, so the models never see a partly
            // filled list.
            frames.clear();
        }
    }
    if (frames.empty()) return Outcome{Kind::Unreadable, {}};
    // The grid thumbnail is handed over a second time, now with the middle frame: ten frames give
    // index 5, a single one index 0. The view thumbnail keeps the first still.
    write_grid_thumb(shared, photo, frames[frames.size() / 2].image);
    shared.report_latest_now(photo);

    Outcome out{Kind::Analysed, {}};
    auto& a = out.analysed;
    if (engines.embedder) {
        // The first frame that cannot be embedded makes the whole picture vector an error; no mean
        // is taken over the remaining ones. frame_vectors is filled as a side effect and is the
        // input of the mean.
        a.picture_vector = guarded<std::vector<float>>(kSearchCrash, [&]() -> Result<std::vector<float>> {
            for (const auto& f : frames) {
                auto timer = perf::time(perf::Stage::Embed);
                auto v = engines.embedder->embed_image(embedding_input(f.image));
                if (!v) return core::fail(v.error());
                a.frame_vectors.push_back(std::move(*v));
            }
            if (auto mean = video_sum::mean_unit(a.frame_vectors)) return *mean;
            return failed("the frames gave no picture vector");
        });
    }
    if (engines.faces) {
        // Each face travels with the index of its frame, because after the reduction the artwork
        // check still needs the very picture the box was found in.
        std::vector<std::pair<std::size_t, core::NewFace>> found;
        a.new_faces = guarded<std::vector<core::NewFace>>(kFaceCrash, [&]() -> Result<std::vector<core::NewFace>> {
            for (std::size_t i = 0; i < frames.size(); ++i) {
                auto timer = perf::time(perf::Stage::Faces);
                auto faces = find_faces(*engines.faces, frames[i].image);
                if (!faces) return core::fail(faces.error());
                for (auto& f : *faces) {
                    f.frame_ms = std::int64_t(frames[i].ms);
                    found.emplace_back(i, std::move(f));
                }
            }
            const auto kept = video_sum::one_face_per_person(found);
            std::vector<core::NewFace> out_faces;
            for (const auto& [frame, face] : kept) {
                // Judged only for the faces that are kept, and in the order they enter out_faces,
                // so that face_art lines up with new_faces.
                if (engines.art)
                    a.face_art.push_back(judge(*engines.art, frames[frame].image, {face.x, face.y, face.w, face.h}));
                out_faces.push_back(face);
            }
            return out_faces;
        });
    }
    return out;
}

}  // namespace

image::Picture embedding_input(const image::Picture& picture) {
    const std::uint32_t shorter = std::min(picture.width, picture.height);
    // This also covers a side of zero, which would otherwise be a divisor below. A picture is
    // never enlarged.
    if (shorter <= 256) return picture;
    const auto side = [&](std::uint32_t s) {
        // For 1024 x 768 the shorter side is 768, so the sides become 1024 * 256 / 768 = 341.33,
        // rounded to 341, and exactly 256. The proportions hold to within rounding.
        return std::max<std::uint32_t>(1, std::uint32_t(std::lround(double(s) * 256.0 / double(shorter))));
    };
    return image::resample::area_shrink(picture, side(picture.width), side(picture.height));
}

// All or nothing: one face that cannot be embedded turns the whole result into an error, and the
// faces finished before it are dropped. A picture without faces gives an empty list, which is a
// success.
Result<std::vector<core::NewFace>> find_faces(const FaceEngine& engine, const image::Picture& picture) {
    auto detected = engine.detect(picture);
    if (!detected) return core::fail(detected.error());
    std::vector<core::NewFace> out;
    for (const auto& face : *detected) {
        auto vector = engine.embed(picture, face);
        if (!vector) return core::fail(vector.error());
        out.push_back(core::NewFace{face.x, face.y, face.w, face.h, face.score, std::move(*vector), std::nullopt});
    }
    return out;
}

Contents read_contents(const core::LibraryPath& file) {
    // An entry counts as cloud only when it has no library folder. The same test stands in
    // read_watched, and the two must agree, or a cloud path would be measured as a local file.
    if (!(file.folder.empty() && core::cloudlib::is_cloud(file.path))) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(file.path, ec);
        // The limit is inclusive: 16777216 bytes are left to the path, 16777215 are read whole. If
        // the size cannot be told, the normal read is tried and its error is what the worker gets.
        if (!ec && size >= kStreamedBytes) return Contents{std::vector<std::uint8_t>{}, true};
    }
    return Contents{read_watched(file), false};
}

Bytes read_watched(const core::LibraryPath& source) {
    core::LibraryPath file = source;
    if (source.folder.empty() && core::cloudlib::is_cloud(source.path)) {
        auto local = core::cloudlib::local(source.path, false);
        if (!local) return core::fail(VexloError::io(local.error().text()));
        // From here on the local copy is the file: the meters, the open and the error texts all
        // use its path.
        file = core::LibraryPath(local->string());
    }
    auto wait = index::cloud::watch(file.path);
    auto opened = core::open_library_file(file);
    if (!opened) return core::fail(VexloError::io("cannot open " + file.path + ": " + opened.error().text()));
    auto busy = index::working::busy(index::working::kAnalysisRead, file.path, opened->size);
    std::vector<std::uint8_t> bytes(std::size_t(opened->size));
    std::size_t got = 0;
    for (;;) {
        // Growing when full also keeps the read length above zero, since a zero-length pread
        // returns 0 and would look like the end. A steady file of 1000 bytes fills the buffer,
        // grows it to 4096, gets 0 from the next read and is cut back to 1000.
        if (got == bytes.size()) bytes.resize(std::max<std::size_t>(bytes.size() * 2, 4096));  // grew while read
        const ssize_t n = ::pread(opened->fd.get(), bytes.data() + got, bytes.size() - got, off_t(got));
        // An interrupted call has read nothing, so the same offset is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return core::fail(VexloError::io("cannot read " + file.path));
        if (n == 0) break;
        got += std::size_t(n);
    }
    // Cuts off the growth, and also the unfilled tail of a file that became shorter after it was
    // opened.
    bytes.resize(got);
    index::cloud::meter().add_bytes_read(bytes.size());
    return bytes;
}

namespace {

// Reads the metadata of a file a scan handed over and stores its row; the
// row's id. A stopped file is not read: it keeps the row it has (shown as
// present again), or gets one with nothing read from it.
core::Result<std::int64_t> store_scanned(Shared& shared, core::Photo& photo, const core::LibraryPath& source,
                                         bool stopped, const Contents& contents) {
    if (stopped) {
        auto kept = shared.reads->keep_stored(photo.path);
        if (!kept) return core::fail(kept.error());
        if (*kept) return **kept;
    }
    const bool video = photo.meta.kind == core::MediaKind::Video;
    // Stays empty for a stopped file with no row to keep, and for a still whose read failed. The
    // row is stored all the same, so the file is known to the library.
    core::PhotoMeta meta;
    if (stopped) {
        // Only what the name tells.
    } else if (video) {
        auto wait = index::cloud::watch(photo.path);
        auto busy = index::working::busy(index::working::kAnalysisRead, photo.path,
                                         std::uint64_t(std::max<std::int64_t>(photo.size, 0)));
        meta = image::media::read_media_meta(source, true);
    } else if (contents.from_path) {
        meta = image::meta::read_meta(source);
    } else if (contents.bytes) {
        meta = image::meta::read_meta_bytes(photo.path, *contents.bytes);
    }
    // The scan's media kind wins over whatever the metadata reader set, because process_one
    // branches on it afterwards.
    meta.kind = photo.meta.kind;
    // Saved before taken_at is replaced by the date the rules choose; the row gets both. The rules
    // receive mtime divided by 1000 with the rest dropped, so 1500999 becomes 1500.
    const auto exif_at = meta.taken_at;
    meta.taken_at = index::SettingStore(shared.db).date_rules().effective(exif_at, photo.mtime / 1000);
    auto id = index::PhotoStore(shared.db).upsert_photo_dated(photo.folder_id, photo.path, photo.size, photo.mtime,
                                                              meta, exif_at);
    // Filled in only once the row exists, so later steps see the stored metadata, and after a
    // failure the caller's photo keeps what the scan gave it.
    if (id) photo.meta = meta;
    return id;
}

}  // namespace

std::pair<std::int64_t, Outcome> process_one(Shared& shared, const index::WorkItem& item, const IntakeEntry* entry,
                                             Contents&& contents, const Engines& engines) {
    // A copy, because the item is const while storing the row fills in the id and the metadata.
    core::Photo photo = item.photo;
    // A file is read beneath its folder; one whose folder is gone reads nothing.
    auto file = index::library_path(shared.db, photo);
    const core::LibraryPath source = file ? *file : core::LibraryPath(std::string());
    // A file that stopped the program while it was read is stored without
    // being read again; any other is recorded while the decoders have it.
    const bool stopped = shared.reads && shared.reads->stopped(photo.path, photo.size, photo.mtime);
    // Declared at this level so that the record lasts until the function returns, through
    // metadata, decoding and models alike. For a stopped file, or without a read guard, it stays
    // empty.
    index::ReadGuard::Reading reading;
    if (shared.reads && !stopped) reading = shared.reads->reading(photo.path, photo.size, photo.mtime);
    if (item.need_index) {
        auto timer = perf::time(perf::Stage::Meta);
        auto id = store_scanned(shared, photo, source, stopped, contents);
        // Told whether or not the row could be stored. Leaving it out on failure would keep the
        // entry unindexed although this function is done with it.
        if (entry) shared.intake.indexed(*entry);
        if (!id) {
            // A full library disk is said once, by the disk watch, for each folder that lost files.
            if (shared.db.disk_full()) {
                shared.db.note_unstored(photo.folder_id);
                return {0, Outcome{Kind::Skipped, {}}};
            }
            // A folder that was removed meanwhile explains the failure, so nothing is logged. The
            // line is written when the folder still exists or when the lookup itself failed. Id 0
            // tells the caller there is no row.
            auto folder = index::FolderStore(shared.db).get_folder(photo.folder_id);
            if (!folder || *folder)
                log_one_line("[analysis] cannot store " + photo.path + ": " + id.error().log_form());
            return {0, Outcome{Kind::Skipped, {}}};
        }
        photo.id = *id;
    }
    // Checked only after the row is stored, so a stopped file still has its place in the library.
    // Neither its hash nor its picture is attempted.
    if (stopped) {
        if (photo.meta.kind == core::MediaKind::Video) return {photo.id, Outcome{Kind::Unreadable, {}}};
        return {photo.id, unreadable_photo(shared, item, photo)};
    }
    if (photo.meta.kind == core::MediaKind::Video) return {photo.id, process_video(shared, photo, source, engines)};
    return {photo.id, process_photo(shared, item, photo, source, std::move(contents), engines)};
}

}  // namespace vexlo::analysis
