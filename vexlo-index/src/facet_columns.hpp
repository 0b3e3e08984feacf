// The rows as the facet counts read them, copied into memory: one packed
// record per item with its machine tags, people and user tags beside it, so
// that counting every facet of a million items is one pass over memory (tens
// of milliseconds) instead of queries over the tables (seconds).
//
// The copy follows the rows through facet_log, which the facet triggers fill
// with the item of every change: a refresh rereads only the items named since
// the copy's revision. Everything is read again, in id ranges on connections
// of their own side by side, the first time, when the log no longer reaches
// back that far, when it names more items than such a read costs, and when the
// schema (and with it maybe the triggers) changed.
//
// Thread safety: none; Db::FacetRows holds it under its mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vexlo/core/records.hpp"
#include "vexlo/index/db.hpp"
#include "vexlo/index/facets.hpp"
#include "vexlo/index/sqlite.hpp"
#include "vexlo/index/view_filter.hpp"

namespace vexlo::index {

// What the counts read of the folders and the settings.
struct FolderFacts {
    std::unordered_map<std::int64_t, bool> is_source;  // every folder: whether it is an import source
    std::unordered_set<std::int64_t> feeds_sync;       // the folders that feed the sync folder
    bool sync_folder = false;                          // a sync folder is set

    static core::Result<FolderFacts> read(sql::Connection& conn);
};

// Texts or numbers numbered in the order first seen.
template <class Key, class Hash = std::hash<Key>, class Eq = std::equal_to<Key>>
class Numbering {
public:
    template <class K>
    std::uint32_t add(const K& key) {
        if (auto it = numbers_.find(key); it != numbers_.end()) return it->second;
        const auto n = static_cast<std::uint32_t>(keys_.size());
        keys_.emplace_back(key);
        numbers_.emplace(keys_.back(), n);
        return n;
    }
    template <class K>
    std::optional<std::uint32_t> find(const K& key) const {
        if (auto it = numbers_.find(key); it != numbers_.end()) return it->second;
        return std::nullopt;
    }
    const Key& key(std::uint32_t n) const { return keys_[n]; }
    std::size_t size() const { return keys_.size(); }
    // The numbers here of every key of `other`, in its order.
    std::vector<std::uint32_t> add_all(const Numbering& other) {
        std::vector<std::uint32_t> map;
        map.reserve(other.size());
        for (const auto& k : other.keys_) map.push_back(add(k));
        return map;
    }

private:
    std::vector<Key> keys_;
    std::unordered_map<Key, std::uint32_t, Hash, Eq> numbers_;
};

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using TextNumbering = Numbering<std::string, TextHash, std::equal_to<>>;

// A short list of numbers per row (an item's machine tags, people or user
// tags), packed in row order. The lists of rows changed since the packing
// wait aside until the next one.
class RowLists {
public:
    void append(std::span<const std::uint32_t> list);  // the list of the next row
    void set(std::size_t row, std::span<const std::uint32_t> list);
    std::span<const std::uint32_t> of(std::size_t row) const {
        if (row < changed_.size() && changed_[row]) return aside_.at(row);
        return {values_.data() + start_[row], values_.data() + start_[row + 1]};
    }
    std::size_t aside() const { return aside_.size(); }
    // Every number n becomes map[n].
    void renumber(const std::vector<std::uint32_t>& map);

private:
    std::vector<std::uint32_t> start_{0};  // row i: values_[start_[i], start_[i + 1])
    std::vector<std::uint32_t> values_;
    std::vector<bool> changed_;
    std::unordered_map<std::size_t, std::vector<std::uint32_t>> aside_;
};

class FacetColumns {
public:
    using Opener = std::function<core::Result<sql::Connection>()>;
    // From how many ids a full read goes in ranges side by side, and from how
    // many rows a count goes in stretches side by side.
    struct Split {
        std::int64_t ids_per_read = 100'000;
        std::size_t rows_per_count = 200'000;
    };

    FacetColumns();
    explicit FacetColumns(Split split) : split_(split) {}

    // Brings the copy to the rows as `conn` sees them now, reading everything
    // on connections from `open` when it has to; `go_on` is asked now and then
    // during such a read, which stops (with an error) when it says no. Call
    // it outside any transaction of `conn`. The revision: the log's last entry.
    core::Result<std::int64_t> refresh(sql::Connection& conn, const Opener& open, const std::function<bool()>& go_on = {});

    // The counts of Db::facet_counts: `view` is the view with every switch
    // (FacetBase without anything left out).
    core::FacetCounts count(const Filter& view, const FacetRequest& req) const;

private:
    enum Flag : std::uint8_t {
        kGone = 1,  // the item was deleted since the last packing
        kMissing = 2,
        kDup = 4,
        kTaken = 8,
        kLat = 16,
        kLon = 32,
        kPicked = 64,
    };
    static constexpr std::uint32_t kNoCamera = UINT32_MAX;

    struct Row {
        std::int64_t id = 0;
        std::int64_t taken = 0;  // with kTaken
        double lat = 0;          // with kLat
        double lon = 0;          // with kLon
        std::uint32_t folder = 0;  // in Names::folders
        std::uint32_t camera = kNoCamera;  // in Names::cameras
        // kind 0 or 1, else 2; hidden and share as stored, or -1 or 4 beyond 0..3.
        std::int8_t kind = 0, hidden = 0, share = 0;
        std::uint8_t flags = 0;
    };
    struct Names {
        Numbering<std::int64_t> folders, persons;
        TextNumbering tags, utags, cameras;
    };
    // Rows in id order with their lists, and the names their numbers stand for.
    struct Batch {
        std::vector<Row> rows;
        RowLists tags, people, utags;
        Names names;
    };
    // The items a read takes: an id range (the ends optional), or a list of ids.
    struct Span {
        std::optional<std::int64_t> above, upto;
        const std::string* ids = nullptr;  // a JSON array
    };

    static core::Result<Batch> read(sql::Connection& conn, const Span& span, const std::function<bool()>& go_on);
    // Everything, in id ranges side by side; the revision becomes the oldest the reads saw.
    core::Status read_all(sql::Connection& conn, const Opener& open, const std::function<bool()>& go_on);
    // Numbers the batch's rows and lists as the copy does.
    void adopt(Batch& batch);
    core::Status apply(sql::Connection& conn, const std::vector<std::int64_t>& ids);
    // Packs rows and lists anew without the deleted items, with `added` (in id order) in their places.
    void pack(Batch added);
    static void add_row(Batch& to, const Batch& from, std::size_t i);

    Split split_;
    std::optional<std::int64_t> revision_;  // none before the first read
    std::optional<std::int64_t> schema_;    // the schema version the copy was read under
    Batch copy_;
    std::size_t gone_ = 0;  // deleted items still in copy_
    FolderFacts facts_;
    std::optional<std::int64_t> facts_at_;  // the revision facts_ were read at
    // Per camera text: its tidy name and vendor (an empty name: not a camera).
    std::vector<std::string> camera_name_, camera_vendor_;
};

struct Db::FacetRows {
    std::mutex mutex;
    std::string file;                     // the library file, for the connections of a full read
    std::optional<sql::Connection> conn;  // its own reader; none: the handle's readers
    FacetColumns columns;
};

}  // namespace vexlo::index
