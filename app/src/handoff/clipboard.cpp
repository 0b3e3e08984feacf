/*
 * Puts library photos on the clipboard as files, as a picture, as text paths, or as a file and
 * picture together. copy_items turns ids into files that are present and settles which form fits
 * them, then copy builds the content and hands it to the Pasteboard in one write. Each refusal
 * comes before that write, so a failed request does not touch what the clipboard held.
 */
#include "vexlo/app/handoff/clipboard.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/commands/exports.hpp"
#include "vexlo/core/cloudlib.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/core/utf8.hpp"
#include "vexlo/image/decode.hpp"
#include "vexlo/image/png_encode.hpp"
#include "vexlo/index/cloud/cloud_status.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/library_paths.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::app::clipboard {

namespace {

using core::VexloError;

core::Status say(const char* sentence) { return core::fail(VexloError::invalid(sentence)); }

constexpr const char* kOneImage = "Only one picture can be copied as an image at a time.";

struct Item {
    core::LibraryPath file;
    bool video = false;
};

}  // namespace

// Matching is exact, and an unknown word gives nothing, which the command turns into a refusal.
std::optional<Form> form_of(std::string_view w) {
    if (w == "photo") return Form::Photo;
    if (w == "files") return Form::Files;
    if (w == "image") return Form::Image;
    if (w == "paths") return Form::Paths;
    return std::nullopt;
}

// Keeps the content in memory, where last() can read it back; each write replaces the one before.
// Both take the lock, and last() hands out a copy.
core::Status MemoryPasteboard::write(const Content& content) {
    std::lock_guard lock(mu_);
    last_ = content;
    return {};
}

std::optional<Content> MemoryPasteboard::last() const {
    std::lock_guard lock(mu_);
    return last_;
}

// Decodes the picture and encodes it again as PNG, whatever its own format, so one image type
// serves all pictures.
core::Result<std::vector<std::uint8_t>> png_of(const core::LibraryPath& path) {
    auto picture = image::decode::decode_oriented(path);
    if (!picture)
        return core::fail(VexloError::invalid("The picture could not be read: " + picture.error().log_form()));
    auto png = image::png::encode(*picture);
    if (!png) return core::fail(VexloError::invalid(png.error().text()));
    return std::move(*png);
}

std::string paths_text(const std::vector<core::LibraryPath>& files) {
    std::string out;
    for (const auto& f : files) {
        // Puts a line break between paths and none after the last, so a single path pastes without
        // an extra line.
        if (!out.empty()) out += '\n';
        out += core::lossy_utf8(f.path);
    }
    return out;
}

// Keeps the paths byte for byte, unlike paths_text, because these must still open the files.
std::vector<std::string> plain_paths(const std::vector<core::LibraryPath>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.path);
    return out;
}

core::Status copy(Pasteboard& board, Form form, const std::vector<core::LibraryPath>& files) {
    Content c;
    switch (form) {
        case Form::Photo:
            c.files = plain_paths(files);
            // The picture is an extra here: if it cannot be made, the file alone is copied. The
            // Image form below fails instead, having nothing else to offer.
            if (files.size() == 1)
                if (auto png = png_of(files.front())) c.png = std::move(*png);
            break;
        case Form::Files: c.files = plain_paths(files); break;
        case Form::Image: {
            // Also turns away an empty list, which front() below could not take.
            if (files.size() != 1) return say(kOneImage);
            auto png = png_of(files.front());
            if (!png) return core::fail(png.error());
            c.png = std::move(*png);
            break;
        }
        case Form::Paths: c.text = paths_text(files); break;
    }
    return board.write(c);
}

// Ids that are unknown, missing or no longer reachable are skipped, so one lost file does not stop
// the rest from being copied.
core::Status copy_items(const index::Db& db, Pasteboard& board, Form form, const std::vector<std::int64_t>& ids) {
    std::vector<Item> items;
    index::FolderPaths folders(db);
    for (auto id : ids) {
        auto photo = index::PhotoStore(db).get_photo(id);
        if (!photo || !*photo || (*photo)->missing) continue;
        auto file = folders.of(**photo);
        if (!file) continue;
        // An empty folder means the photo has no library folder to be checked against. Its path is
        // turned into a local one, which must be a regular file and replaces the stored path.
        if (file->folder.empty()) {
            auto local = core::cloudlib::local((*photo)->path, true);
            if (!local) continue;
            std::error_code ec;
            if (!std::filesystem::is_regular_file(*local, ec)) continue;
            file = core::LibraryPath(local->string());
        } else if (!core::path_names_library_file(*file)) {
            // Its path goes to other programs: one that now crosses a link is not there.
            continue;
        }
        const bool video = (*photo)->meta.kind == core::MediaKind::Video;
        // One video refuses the whole request, even when the other ids are pictures.
        if (form == Form::Image && video)
            return say("A video cannot be copied as a picture. Copy puts the video file on the clipboard.");
        items.push_back({std::move(*file), video});
    }
    // Must come before the front() calls below, which need at least one item.
    if (items.empty()) return say("Those files are not there any more.");
    std::vector<core::LibraryPath> files;
    for (const auto& i : items) files.push_back(i.file);
    // Photo stays only for a single picture that is on this computer. Two pictures, a video or an
    // online-only file go as files, so copy does not try to decode them.
    if (form == Form::Photo &&
        (files.size() > 1 || items.front().video || index::cloud::is_online_only(files.front().path)))
        form = Form::Files;
    if (form == Form::Image) {
        if (files.size() > 1) return say(kOneImage);
        if (index::cloud::is_online_only(files.front().path))
            return say(
                "This picture is online-only: it is in the cloud and not on this computer yet. Open it once "
                "to download it, then copy it again.");
    }
    return copy(board, form, files);
}

void register_clipboard_commands(CommandTable& t) {
    using commands::exports::In;
    t.on([](const In<"copy_to_clipboard">& in) -> core::Status {
        const auto form = form_of(in.get<"form">());
        if (!form) return say("That way of copying is not known.");
        return copy_items(in.state().db, *in.state().pasteboard, *form, in.get<"ids">());
    });
}

}  // namespace vexlo::app::clipboard
