/*
 * Works out an export before any file is written: which photos go, under what relative name, in
 * what form and with about how many bytes. export_rows reads the facts of each photo from the
 * database, and plan_export turns those rows into items without querying it. There a row is first
 * tested for being left out, then its form is chosen, then folder and name are built from parts
 * passed through clean_name, and a number is added if the name is taken. The optional CSV list
 * grows line by line beside the items.
 */
#include "vexlo/index/export/export_plan.hpp"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <unordered_set>

#include "storage/shared_queries.hpp"
#include "storage/db_access.hpp"
#include "vexlo/core/cloudlib.hpp"
#include "vexlo/core/text_case.hpp"
#include "vexlo/core/utf8.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/import/keep_imports.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::index::exporting {

namespace fs = std::filesystem;

namespace {

// The code points of valid UTF-8 text, each with its bytes.
template <class F>
void each_char(std::string_view s, F&& f) {
    // The length comes from the first byte alone, so the text must be valid UTF-8; callers repair
    // it beforehand. Example: C3 A9 starts with 0xC3, hence two bytes, and (0x03 << 6) | 0x29
    // gives U+00E9.
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        char32_t c = len == 1 ? b : b & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
        for (std::size_t k = 1; k < len && i + k < s.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        f(c, s.substr(i, len));
        i += len;
    }
}

// Counts code points, not bytes, so the length limit in clean_name never cuts a character in two.
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    each_char(s, [&](char32_t, std::string_view) { ++n; });
    return n;
}

std::string first_chars(std::string_view s, std::size_t most) {
    std::string out;
    std::size_t n = 0;
    each_char(s, [&](char32_t, std::string_view bytes) {
        if (n++ < most) out.append(bytes);
    });
    return out;
}

// Names that Windows reserves for devices, in upper or lower case: "com1" is one, "com10" is not,
// having five characters.
bool is_device_name(std::string_view stem) {
    std::string up(stem);
    for (char& c : up)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL") return true;
    return up.size() == 4 && (up.starts_with("COM") || up.starts_with("LPT")) && up[3] >= '0' && up[3] <= '9';
}

// Stem and extension ("." included) as a path's file name splits them.
std::pair<std::string, std::string> split_name(const std::string& name) {
    const fs::path p(name);
    return {p.stem().string(), p.extension().string()};
}

std::string lower_ext(const std::string& name) { return core::lower_case(split_name(name).second); }

std::string last_component(std::string_view path) {
    const auto cut = path.find_last_of('/');
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

struct Civil {
    int year;
    unsigned month, day, hour, minute, second;
};

// Splits Unix seconds into date and time without applying a time zone. Division rounds towards
// zero, so times before 1970 need the correction: -1 gives day 0 and rest -1, which become day -1
// and 86399, or 1969-12-31 23:59:59.
Civil civil(std::int64_t secs) {
    std::int64_t days = secs / 86400;
    std::int64_t rest = secs % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
    return {int(ymd.year()),       unsigned(ymd.month()),      unsigned(ymd.day()),
            unsigned(rest / 3600), unsigned(rest % 3600 / 60), unsigned(rest % 60)};
}

std::string date_text(std::int64_t secs) {
    const Civil c = civil(secs);
    return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

std::string file_name(const ExportRow& row, ExportHow how, const ExportOptions& o) {
    std::string last = last_component(row.photo.path);
    if (last.empty() || !core::valid_utf8(last)) last = "file";
    std::string name = clean_name(last);
    // A converted file gets a JPEG name: "IMG_1.HEIC" becomes "IMG_1.jpg", while "a.JPEG" keeps
    // its own extension.
    if (how != ExportHow::AsIs) {
        const std::string ext = lower_ext(name);
        if (ext != ".jpg" && ext != ".jpeg") {
            const std::string stem = split_name(name).first;
            name = fmt::format("{}.jpg", stem.empty() ? "file" : stem);
        }
    }
    // Cleaned a second time because the date and the space add 11 characters, which can take the
    // name over the limit again.
    if (o.date_first && row.photo.meta.taken_at)
        name = clean_name(fmt::format("{} {}", date_text(*row.photo.meta.taken_at), name));
    return name;
}

// The relative folder of an item, every component cleaned.
std::string target_folder(const ExportRow& row, const ExportOptions& o) {
    fs::path rel;
    // The part of the path below the row's folder, compared component by component:
    // "/pics/2024/a.jpg" in "/pics/" gives "2024", while "/pics2/a.jpg" is not under "/pics". A
    // photo that is not under its folder gets an empty relative folder, the top of the export.
    if (o.layout == kLayoutLibraryTree) {
        const fs::path src(row.photo.path);
        const fs::path root(row.folder);
        auto s = src.begin();
        bool under = !row.folder.empty();
        for (auto r = root.begin(); under && r != root.end(); ++r) {
            if (r->empty()) continue;  // a trailing slash of the folder
            if (s == src.end() || *s != *r)
                under = false;
            else
                ++s;
        }
        if (under) {
            fs::path rest;
            for (; s != src.end(); ++s) rest /= *s;
            rel = rest.parent_path();
        }
    } else {
        rel = keep::Layout{o.layout}.dir(fs::path(), row.photo.meta.taken_at);
    }
    std::string out;
    // Cleaned part by part, since clean_name would turn the separators into "_". Skipping the root
    // keeps the result relative, and a part ".." comes out as "file".
    for (const auto& part : rel) {
        if (part.empty() || part == "/") continue;
        if (!out.empty()) out += '/';
        out += clean_name(core::lossy_utf8(part.string()));
    }
    return out;
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// A guess for the plan's total, not a promise. An unknown size counts as 0. ToJpeg takes one and a
// half times the source, with the multiplication capped against overflow. Smaller takes 0.35 bytes
// per pixel of an edge by edge square, so edge 2000 gives 1,400,000, but no more than the source
// has; for an unknown source that is 1 byte.
std::uint64_t estimate(std::int64_t recorded, ExportHow how, std::uint32_t edge) {
    const std::uint64_t size = recorded > 0 ? static_cast<std::uint64_t>(recorded) : 0;
    switch (how) {
        case ExportHow::AsIs: return size;
        case ExportHow::ToJpeg: {
            constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
            const std::uint64_t triple = size > kMax / 3 ? kMax : size * 3;
            return triple / 2;
        }
        case ExportHow::Smaller: {
            const auto guess = static_cast<std::uint64_t>(double(edge) * double(edge) * 0.35);
            return std::min(guess, std::max<std::uint64_t>(size, 1));
        }
    }
    return size;
}

std::string joined_list(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += "; ";
        out += p;
    }
    return out;
}

// The columns are file, source folder, time taken, latitude, longitude, tags and people, and must
// stay in step with kListHeader. A missing value leaves its column empty but keeps the comma. The
// time and the coordinates need no quoting, as they contain no comma, quote or line break.
void append_line(std::string& list, const ExportItem& item, const ExportRow& row) {
    std::string file = item.target;
    for (char& c : file)
        if (c == '\\') c = '/';
    const fs::path parent = fs::path(row.photo.path).parent_path();
    std::string taken;
    if (const auto& t = row.photo.meta.taken_at) {
        const Civil c = civil(*t);
        taken = fmt::format("{} {:02}:{:02}:{:02}", date_text(*t), c.hour, c.minute, c.second);
    }
    const auto& m = row.photo.meta;
    list += csv_field(file);
    list += ',';
    list += csv_field(core::lossy_utf8(parent.string()));
    list += ',';
    list += taken;
    list += ',';
    if (m.gps_lat) list += fmt::format("{:.6f}", *m.gps_lat);
    list += ',';
    if (m.gps_lon) list += fmt::format("{:.6f}", *m.gps_lon);
    list += ',';
    list += csv_field(joined_list(row.tags));
    list += ',';
    list += csv_field(joined_list(row.people));
    list += "\r\n";
}

}  // namespace

// Makes one path component, never empty, from any bytes; separators are replaced too, so a whole
// path must not be passed. The order counts: trailing dots and spaces go before the device test,
// so "con." becomes "con" and then "con_".
std::string clean_name(std::string_view raw) {
    const std::string valid = core::lossy_utf8(raw);
    std::string s;
    each_char(valid, [&](char32_t c, std::string_view bytes) {
        const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
        const bool reserved =
            c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' || c == '|' || c == '?' || c == '*';
        if (control || reserved)
            s += '_';
        else
            s.append(bytes);
    });
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
    if (s.empty()) return "file";
    std::string stem = s;
    std::string ext;
    // A dot in first place starts no extension: ".nomedia" is all stem.
    if (const auto dot = s.rfind('.'); dot != std::string::npos && dot != 0) {
        stem = s.substr(0, dot);
        ext = s.substr(dot);
    }
    if (is_device_name(stem)) stem += '_';
    // The stem gives way to the extension: with ".jpg" it keeps 116 of the 120 characters. An
    // extension of 120 or more is kept whole and leaves no stem.
    const std::size_t ext_chars = char_count(ext);
    stem = ext_chars >= 120 ? std::string() : first_chars(stem, 120 - ext_chars);
    return fmt::format("{}{}", stem, ext);
}

// Quotes only where a comma, quote or line break demands it, and doubles inner quotes: a"b becomes
// "a""b".
std::string csv_field(std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
    std::string out = "\"";
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// Judged by the name alone; the file is not opened.
bool is_heic(std::string_view path) {
    const std::string ext = lower_ext(last_component(path));
    return ext == ".heic" || ext == ".heif";
}

// Items keep the order of the rows, and that order also decides which of two equal names stays
// without a number.
ExportPlan plan_export(const std::vector<ExportRow>& rows, const ExportOptions& o) {
    ExportPlan plan;
    std::unordered_set<std::string> used;
    if (o.list_file) {
        // The set is searched with lower-case text, so kListName must be lower case for a photo to
        // make way for the list.
        used.insert(std::string(kListName));
        plan.list.emplace(kListHeader);
    }
    for (const ExportRow& row : rows) {
        // The first test that applies takes the row, so each one left out is counted once. A
        // missing copy counts as missing, and a row both private and hidden is governed by
        // include_private alone.
        if (row.photo.missing) {
            ++plan.missing;
            continue;
        }
        if (row.dup) {
            ++plan.extra_copies;
            continue;
        }
        if (row.is_private && !o.include_private) {
            ++plan.left_private;
            continue;
        }
        if (row.hidden && !row.is_private && !o.include_hidden) {
            ++plan.left_hidden;
            continue;
        }
        ExportItem item;
        item.source = row.photo.path;
        if (!core::cloudlib::is_cloud(row.photo.path)) item.folder = row.folder;
        const bool video = row.photo.meta.kind == core::MediaKind::Video;
        // A given edge overrides to_jpg, and videos go out as they are in both cases.
        if (o.smaller_edge) {
            item.how = video ? ExportHow::AsIs : ExportHow::Smaller;
            item.edge = *o.smaller_edge;
        } else {
            item.how = (!video && o.to_jpg && is_heic(row.photo.path)) ? ExportHow::ToJpeg : ExportHow::AsIs;
        }
        const std::string folder = target_folder(row, o);
        const std::string name = file_name(row, item.how, o);
        std::string candidate = joined(folder, name);
        // Compared in lower case, as "A.jpg" and "a.jpg" would be one file on a file system that
        // ignores case. The second becomes "a (2).jpg"; a third tries 2, finds it taken and gets
        // 3. The folder is part of the comparison, so equal names in different folders need no
        // number.
        if (used.contains(core::lower_case(candidate))) {
            auto [stem, ext] = split_name(name);
            if (stem.empty()) stem = "file";
            for (std::uint64_t n = 2;; ++n) {
                candidate = joined(folder, fmt::format("{} ({}){}", stem, n, ext));
                if (!used.contains(core::lower_case(candidate))) break;
            }
        }
        used.insert(core::lower_case(candidate));
        item.target = std::move(candidate);
        item.bytes = estimate(row.photo.size, item.how, item.edge);
        // Has to come before the item is moved into the plan, because the line is built from its
        // target.
        if (plan.list) append_line(*plan.list, item, row);
        plan.bytes += item.bytes;
        plan.items.push_back(std::move(item));
    }
    if (plan.list) plan.bytes += plan.list->size();
    return plan;
}

// Rows follow the order of ids, and a repeated id gives a repeated row. Ids without a photo are
// skipped, but any database error gives up the whole list.
core::Result<std::vector<ExportRow>> export_rows(const Db& db, const std::vector<std::int64_t>& ids) {
    std::vector<ExportRow> out;
    for (const auto id : ids) {
        auto photo = PhotoStore(db).get_photo(id);
        if (!photo) return core::fail(photo.error());
        if (!*photo) continue;
        ExportRow row;
        row.photo = std::move(**photo);
        auto c = DbAccess::writer(db);
        struct Facts {
            std::int64_t share, hidden, dup;
            std::string folder;
        };
        auto facts = first_row(query(*c,
                                     "SELECT p.share, p.hidden, p.dup, f.path FROM photos p "
                                     "JOIN folders f ON f.id = p.folder_id WHERE p.id = ?1",
                                     id),
                               [](sql::Statement& st) {
                                   return Facts{st.int64(0), st.int64(1), st.int64(2), st.text(3)};
                               });
        if (!facts) return core::fail(facts.error());
        // The join drops a photo whose folder row is gone, so an empty result here is an error,
        // unlike the unknown id above.
        if (!*facts) return core::fail(core::VexloError::db(fmt::format("photo {} has no folder row", id)));
        row.is_private = (*facts)->share == 3;
        row.hidden = (*facts)->hidden != 0;
        row.dup = (*facts)->dup != 0;
        row.folder = std::move((*facts)->folder);
        auto tags = all_rows(query(*c, "SELECT tag FROM user_tags WHERE photo_id = ?1 ORDER BY tag", id),
                             [](sql::Statement& st) { return st.text(0); });
        if (!tags) return core::fail(tags.error());
        row.tags = std::move(*tags);
        // DISTINCT because one person can have several faces in the same photo; faces of unnamed
        // people are left out.
        auto people = all_rows(query(*c,
                                     "SELECT DISTINCT pe.name FROM faces fa JOIN people pe ON pe.id = fa.person_id "
                                     "WHERE fa.photo_id = ?1 AND pe.name IS NOT NULL ORDER BY pe.name",
                                     id),
                               [](sql::Statement& st) { return st.text(0); });
        if (!people) return core::fail(people.error());
        row.people = std::move(*people);
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace vexlo::index::exporting
