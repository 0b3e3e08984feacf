/*
 * Hands photos to the user's mail program as one or more drafts, and answers beforehand how many
 * items there are, how large they are and which subject would be proposed. A request is checked
 * first, then the items are read, sorted, resolved to files, made smaller if asked, and dealt out
 * to messages. Items, files and messages are tied together by position: a message is a list of
 * indexes into both the item list and the file list, so neither may be reordered once the files
 * are resolved. Smaller copies go to a private folder that is purged of old entries when the next
 * copies are made, not after the draft opens.
 */
#include "vexlo/app/mail/email_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/argument_range.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/commands/exports.hpp"
#include "vexlo/app/mail/hand_off.hpp"
#include "vexlo/app/mail/address_list.hpp"
#include "vexlo/app/mail/subject.hpp"
#include "vexlo/core/cloudlib.hpp"
#include "vexlo/core/faces.hpp"
#include "vexlo/core/json_write.hpp"
#include "vexlo/core/mail.hpp"
#include "vexlo/core/open_beneath.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/core/utf8.hpp"
#include "vexlo/geo/service.hpp"
#include "vexlo/image/thumbs.hpp"
#include "vexlo/index/people/people_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/library_paths.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::app {

namespace fs = std::filesystem;
using core::VexloError;

namespace {

std::string file_name_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return core::lossy_utf8(slash == std::string::npos ? path : path.substr(slash + 1));
}

// A size that is zero or negative counts as 0, so the cast cannot turn it into a huge number.
std::uint64_t stored_size(const core::Photo& p) { return p.size > 0 ? static_cast<std::uint64_t>(p.size) : 0; }

// The items that are still in the library, in the order given.
std::vector<core::Photo> present(const index::Db& db, const std::vector<std::int64_t>& ids) {
    std::vector<core::Photo> out;
    for (auto id : ids) {
        // An item whose read fails is dropped like one that is gone; email_info below reports such
        // a failure instead.
        auto p = index::PhotoStore(db).get_photo(id);
        if (p && *p && !(*p)->missing) out.push_back(std::move(**p));
    }
    return out;
}

// The folder for mail copies: made 0700, and refused when it is a link or not ours.
core::Result<fs::path> private_folder(const fs::path& root) {
    // A folder that exists already is fine at this point; whether it may be used is decided by the
    // checks that follow.
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return core::fail(VexloError::from_errno(errno));
    struct stat st {};
    // lstat looks at the entry itself, so a link to a folder fails the S_ISDIR test below instead
    // of passing as its target.
    if (::lstat(root.c_str(), &st) != 0) return core::fail(VexloError::from_errno(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return core::fail(VexloError::invalid("The folder for mail copies is not Vexlo's own: " + root.string()));
    // Needed for a folder that was there before with wider rights: 0755 & 0077 is 0055, so it is
    // set back to 0700.
    if ((st.st_mode & 0077) != 0 && ::chmod(root.c_str(), 0700) != 0) return core::fail(VexloError::from_errno(errno));
    return root;
}

// Removes entries older than a day; never follows a link (a link is removed itself).
void purge(const fs::path& folder) {
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        // The age is the entry's own modification time. With now at 200000, an entry stamped
        // 113599 goes and one stamped 113600 stays.
        if (st.st_mtime >= now - 86400) continue;
        // Removal gets its own error code. Sharing ec would let one entry that cannot be removed
        // end the loop, which stops as soon as ec is set.
        std::error_code rm;
        if (S_ISDIR(st.st_mode))
            fs::remove_all(it->path(), rm);
        else
            fs::remove(it->path(), rm);
    }
}

// Makes a fresh folder for one request below the checked root. The purge comes after the check, so
// nothing is deleted in a folder that was refused.
core::Result<fs::path> copies_folder(const fs::path& root) {
    auto base = private_folder(root);
    if (!base) return core::fail(base.error());
    purge(*base);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // A clock set before 1970 would give a negative number, so 0 takes its place. mkdtemp
    // overwrites the six X in this string, which is why it needs a buffer it can write to, and
    // creates the folder with mode 0700.
    std::string tmpl = (*base / fmt::format("copies-{}-XXXXXX", std::max<long long>(ms, 0))).string();
    if (!::mkdtemp(tmpl.data())) return core::fail(VexloError::from_errno(errno));
    return fs::path(tmpl);
}

// Gives the name for a copy, cutting at both kinds of slash: "album\IMG_1.HEIC" becomes "IMG_1". A
// path that ends in a slash leaves nothing, and "photo" stands in.
std::string stem_of(const std::string& stored) {
    const auto cut = stored.find_last_of("/\\");
    const fs::path last(cut == std::string::npos ? stored : stored.substr(cut + 1));
    std::string stem = core::lossy_utf8(last.stem().string());
    return stem.empty() ? std::string("photo") : stem;
}

// A file handed to the mail program: a library file (read beneath its
// folder) or a copy of the program's own (no folder).
struct Entry {
    std::string path;
    std::uint64_t size = 0;
    // Also empty for an item that has no library folder, whose path was resolved on its own in
    // email_items.
    std::string folder;

    core::LibraryPath file() const { return {folder, path}; }
    // Still the file it was when the draft is opened, never what a link leads to.
    bool there() const {
        if (!folder.empty()) return core::path_names_library_file(file());
        std::error_code ec;
        return fs::is_regular_file(path, ec);
    }
};

// A file that cannot be opened gives 0, which maybe_smaller reads as a failed copy.
std::uint64_t file_size_or_0(const core::LibraryPath& file) {
    auto opened = core::open_library_file(file);
    return opened ? opened->size : 0;
}

// A smaller copy when it is strictly smaller; otherwise the original stays.
Entry maybe_smaller(const core::Photo& item, Entry original, const fs::path& copies) {
    const std::uint32_t longest = std::max(item.meta.width.value_or(0), item.meta.height.value_or(0));
    // Items other than photos stay as they are, and so do photos whose longest known side is
    // within 2048. Unknown sizes give 0 and are still tried: 4032 x 3024 is tried, 1600 x 1200 is
    // not.
    if (item.meta.kind != core::MediaKind::Photo || (longest != 0 && longest <= 2048)) return original;
    const std::string stem = stem_of(item.path);
    fs::path target = copies / (stem + ".jpg");
    std::error_code ec;
    // Two items can share a stem, so the second IMG_1 becomes IMG_1-2.jpg. symlink_status does not
    // follow links, so a link that leads nowhere also counts as a taken name.
    for (int n = 2; fs::symlink_status(target, ec).type() != fs::file_type::not_found; ++n)
        target = copies / fmt::format("{}-{}.jpg", stem, n);
    if (!image::thumbs::email_copy(original.file(), target.string(), 2048, 85)) return original;
    const std::uint64_t made = file_size_or_0(target.string());
    // The copy must have content and be strictly smaller, so an equal size keeps the original. The
    // new entry has no folder, because the copy lies outside the library.
    if (made > 0 && made < original.size) return {target.string(), made, {}};
    fs::remove(target, ec);
    return original;
}

// The room a file is taken to need in a message: its size plus a third plus a fiftieth, both of
// the original size. 3,000,000 bytes give 3,000,000 + 1,000,000 + 60,000 = 4,060,000. A sum that
// would overflow stops at the largest value.
std::uint64_t estimate(std::uint64_t size) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t e = size;
    for (std::uint64_t part : {size / 3, size / 50}) e = e > kMax - part ? kMax : e + part;
    return e;
}

}  // namespace

// No photos give an empty subject, and several are described by their number and times. A single
// photo is described by the people, place, time and file name known for it. Faces or a place that
// cannot be read are left out, so a failed lookup does not stop the mail.
std::string proposed_subject(const index::Db& db, geo::PlaceService* places, const std::vector<core::Photo>& photos,
                             const std::string& lang) {
    if (photos.empty()) return "";
    if (photos.size() > 1) {
        std::vector<std::int64_t> times;
        for (const auto& p : photos)
            if (p.meta.taken_at) times.push_back(*p.meta.taken_at);
        // Photos without a time still count in the number; they only add nothing to the times.
        return subject::many_subject(photos.size(), times);
    }
    const core::Photo& p = photos.front();
    std::vector<std::string> names;
    if (auto faces = index::PeopleStore(db).faces_of(p.id))
        for (const auto& f : *faces)
            if (f.person_name) names.push_back(*f.person_name);
    std::optional<std::string> place;
    if (places && p.meta.gps_lat && p.meta.gps_lon) {
        auto found = places->place_for_background(lang, *p.meta.gps_lat, *p.meta.gps_lon);
        // A landmark is preferred to the locality, and either may be absent.
        if (found && *found) place = (*found)->landmark ? (*found)->landmark : (*found)->locality;
    }
    return subject::email_subject(names, place, p.meta.taken_at, file_name_of(p.path));
}

// Keeps the limit within 1 to 500 MB, also for callers that did not check it: 0 gives 1048576
// bytes, 25 gives 26214400, and 600 is treated as 500.
std::uint64_t message_budget(std::uint32_t limit_mb) {
    return limit_mb == 0 ? 1048576 : std::uint64_t{std::min<std::uint32_t>(limit_mb, 500)} * 1048576;
}

// Fills messages in order and never goes back to an earlier one, so each holds a run of
// neighbouring indexes. With a budget of 10,000,000 and three files of 3,000,000, each is
// estimated at 4,060,000: two make 8,120,000, the third would pass the budget, and the result is
// {0, 1}, {2}.
std::vector<std::vector<std::size_t>> split_messages(const std::vector<std::uint64_t>& sizes, std::uint64_t budget) {
    std::vector<std::vector<std::size_t>> out;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::uint64_t e = estimate(sizes[i]);
        // A file over the budget gets a message to itself, so the total can already exceed the
        // budget. Testing that first keeps the unsigned subtraction from wrapping round.
        if (!out.empty() && total <= budget && e <= budget - total) {
            out.back().push_back(i);
            total += e;
        } else {
            out.push_back({i});
            total = e;
        }
    }
    return out;
}

// Works through the whole selection before the first draft is opened, so a file that cannot be
// resolved stops the request with nothing shown. Items that have left the library are skipped, and
// it is an error only when none remain.
core::Result<EmailResult> email_items(const index::Db& db, geo::PlaceService* places, const DraftOpener& opener,
                                      const fs::path& copies_root, const EmailRequest& request) {
    std::vector<core::Photo> items = present(db, request.ids);
    if (items.empty()) return core::fail(VexloError::invalid("Those photos are not in the library any more."));
    // Dated items come first, oldest to newest, then the undated ones. The id settles equal times,
    // so the order, and with it the split, does not depend on the order of the request.
    std::stable_sort(items.begin(), items.end(), [](const core::Photo& a, const core::Photo& b) {
        if (a.meta.taken_at.has_value() != b.meta.taken_at.has_value()) return a.meta.taken_at.has_value();
        if (a.meta.taken_at && *a.meta.taken_at != *b.meta.taken_at) return *a.meta.taken_at < *b.meta.taken_at;
        return a.id < b.id;
    });
    const bool smaller = request.mode == "smaller";
    fs::path copies;
    if (smaller) {
        auto made = copies_folder(copies_root);
        if (!made) return core::fail(VexloError::invalid(made.error().log_form()));
        copies = *made;
    }
    std::vector<Entry> entries;
    index::FolderPaths folders(db);
    for (const auto& item : items) {
        auto file = folders.of(item);
        if (!file) return core::fail(file.error());
        const auto local =
            file->folder.empty() ? core::cloudlib::local(item.path, true) : core::Result<fs::path>(fs::path(item.path));
        if (!local) return core::fail(VexloError::invalid(local.error().user_message()));
        Entry e{local->string(), 0, file->folder};
        // The size is read from the file now, not taken from the library's record, because the
        // split depends on it.
        e.size = file_size_or_0(e.file());
        if (smaller) e = maybe_smaller(item, std::move(e), copies);
        entries.push_back(std::move(e));
    }
    std::vector<std::vector<std::size_t>> messages;
    if (request.mode == "asis") {
        // This mode puts everything into one message and does not look at the size limit.
        messages.emplace_back();
        for (std::size_t i = 0; i < entries.size(); ++i) messages.back().push_back(i);
    } else {
        std::vector<std::uint64_t> sizes;
        for (const auto& e : entries) sizes.push_back(e.size);
        messages = split_messages(sizes, message_budget(request.limit_mb));
    }
    const std::size_t n = messages.size();
    for (std::size_t k = 0; k < n; ++k) {
        std::string subject;
        // A subject that was given is used for every message. Without one, a lone item gets the
        // detailed proposal, and otherwise each message is described by its own items, not by the
        // whole selection.
        if (request.subject) {
            subject = *request.subject;
        } else if (items.size() == 1) {
            subject = proposed_subject(db, places, items, request.lang);
        } else {
            std::vector<std::int64_t> times;
            for (auto i : messages[k])
                if (items[i].meta.taken_at) times.push_back(*items[i].meta.taken_at);
            subject = subject::many_subject(messages[k].size(), times);
        }
        // Numbers the parts only when there are several, as in "Summer (2 of 3)".
        if (n > 1) subject = fmt::format("{} ({} of {})", subject, k + 1, n);
        Draft draft{subject, request.to, request.body, {}};
        for (auto i : messages[k]) {
            if (!entries[i].there())
                return core::fail(VexloError::invalid(file_name_of(entries[i].path) + " is not there any more."));
            draft.files.push_back(entries[i].path);
        }
        // A failure ends the run here, but drafts opened for earlier messages stay open.
        if (auto opened = opener.open_draft(draft); !opened) return core::fail(opened.error());
    }
    return EmailResult{"mail", n};
}

namespace {

// Adds up the sizes in the library's records and opens no file for them, so the totals can differ
// from the sizes email_items reads. Unlike present(), a failed read is reported.
core::Result<EmailInfo> email_info(const AppState& state, const std::vector<std::int64_t>& ids,
                                   const std::string& lang) {
    std::vector<core::Photo> kept;
    for (auto id : ids) {
        auto p = index::PhotoStore(state.db).get_photo(id);
        if (!p) return core::fail(p.error());
        if (*p && !(*p)->missing) kept.push_back(std::move(**p));
    }
    EmailInfo info;
    for (const auto& p : kept) {
        ++info.count;
        (p.meta.kind == core::MediaKind::Video ? info.videos : info.photos) += 1;
        info.total_bytes += stored_size(p);
        info.largest_bytes = std::max(info.largest_bytes, stored_size(p));
    }
    info.subject = proposed_subject(state.db, state.places.get(), kept, lang);
    return info;
}

// A sibling of the posters folder: /data/posters gives /data/vexlo-mail.
fs::path mail_copies_root(const AppState& state) { return state.posters_dir.parent_path() / "vexlo-mail"; }

}  // namespace

void register_email_commands(CommandTable& t) {
    using commands::exports::In;
    t.on([](const In<"email_info">& in) { return email_info(in.state(), in.get<"ids">(), in.get<"lang">()); });
    t.on([](const In<"email_photos">& in) -> core::Result<EmailResult> {
        if (auto st = within_range<std::uint32_t>(in.get<"limitMb">(), 1, 500,
                                                  "The size limit of one message must be between 1 and 500 MB.");
            !st)
            return core::fail(st.error());
        // An empty list is accepted, and the draft then opens without a recipient.
        auto to = address_list::clean_to(in.get<"to">());
        if (!to) return core::fail(to.error());
        std::optional<std::string> subject;
        if (const auto& given = in.get<"subject">()) {
            std::string s = core::mail::trim_white(*given);
            if (core::mail::has_control(s))
                return core::fail(VexloError::invalid("The subject has to be on one line."));
            // A subject of white space only counts as not given, so email_items proposes one.
            if (!s.empty()) subject = std::move(s);
        }
        const AppState& state = in.state();
        return email_items(state.db, state.places.get(), *state.opener, mail_copies_root(state),
                           {in.get<"ids">(), in.get<"lang">(), in.get<"mode">(), in.get<"limitMb">(),
                            std::move(subject), std::move(*to), in.get<"body">()});
    });
}

}  // namespace vexlo::app
