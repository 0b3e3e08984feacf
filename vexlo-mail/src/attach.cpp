/*
 * Turns one library item into a named, typed attachment held in memory. prepare_attachment either
 * has a photo re-encoded as JPEG or takes the file's bytes unchanged, and asks mime_type_of for a
 * type only in the second case. One set of used names has to be passed for all attachments of a
 * message, or two of them could end up with the same name.
 */
#include "vexlo/mail/attach.hpp"

#include "vexlo/core/records.hpp"
#include "vexlo/core/utf8.hpp"
#include "vexlo/image/files.hpp"
#include "vexlo/image/thumbs.hpp"
#include "vexlo/mail/text.hpp"

namespace vexlo::mail {

std::string_view mime_type_of(std::string_view path) {
    // The folder part is cut off first so that a dot in a folder name is not taken for an
    // extension: "/a.jpg/clip" gets the fallback type.
    const auto slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || !core::valid_utf8(name)) return "application/octet-stream";
    std::string ext(name.substr(dot + 1));
    for (auto& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"}, {"png", "image/png"},   {"tif", "image/tiff"},
        {"tiff", "image/tiff"},     {"webp", "image/webp"}, {"heic", "image/heic"}, {"heif", "image/heif"},
        {"mov", "video/quicktime"}, {"m4v", "video/x-m4v"}, {"mp4", "video/mp4"}};
    for (const auto& [e, t] : kTypes)
        if (e == ext) return t;
    return "application/octet-stream";
}

core::Result<Attachment> prepare_attachment(const core::Photo& item, const core::LibraryPath& file, SizeChoice size,
                                            std::set<std::string>& used) {
    const auto slash = item.path.find_last_of('/');
    std::string base = slash == std::string::npos ? item.path : item.path.substr(slash + 1);
    // The name goes into both the attachment and the error sentence, so one that is not UTF-8 is
    // replaced before either uses it.
    if (!core::valid_utf8(base)) base = "file";
    const auto unreadable = [&] {
        return core::fail(core::VexloError::invalid("Vexlo could not read \"" + base +
                                                    "\" to attach it. It may be damaged or moved."));
    };
    Attachment a;
    if (item.meta.kind == core::MediaKind::Photo && size != SizeChoice::Original) {
        auto jpeg = image::jpeg::jpeg_copy(file, size == SizeChoice::Small ? 1600u : 2400u);
        if (!jpeg) return unreadable();
        a.content.assign(jpeg->begin(), jpeg->end());
        // The content is JPEG now whatever the source was, hence the fixed extension. The name is
        // taken only after the copy succeeded, so a failed item adds nothing to the set.
        a.file_name = text::safe_filename(base, "jpg", used);
        a.mime_type = "image/jpeg";
        return a;
    }
    auto bytes = image::files::read_file(file);
    if (!bytes) return unreadable();
    a.content.assign(bytes->begin(), bytes->end());
    a.file_name = text::safe_filename(base, std::nullopt, used);
    a.mime_type = std::string(mime_type_of(item.path));
    return a;
}

}  // namespace vexlo::mail
