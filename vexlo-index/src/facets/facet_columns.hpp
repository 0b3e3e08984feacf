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
// The copy is also kept in the library file (table facet_copy), so that the
// first count after an open reads it back in a fraction of what reading the
// rows costs, then follows the log from the revision it was kept at. A kept
// copy that does not hold (parts missing or changed, another schema, the log
// no longer reaching back to it) is passed over for a read of the rows.
//
// Thread safety: none; FacetRows holds it under its mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vexlo/core/no_fill_allocator.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/facets/facets.hpp"
#include "vexlo/index/storage/sqlite.hpp"
#include "vexlo/index/browse/view_filter.hpp"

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

// The copy's large arrays: one made longer is left for the threads that fill
// it, so that they are the first to touch its pages.
template <class T>
using FillVector = core::NoFillVector<T>;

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
    // Room for `rows` lists of `values` numbers in all, filled in place: the
    // numbers of list i are values()[starts()[i], starts()[i + 1]).
    void resize(std::size_t rows, std::size_t values);
    std::uint32_t* starts() { return start_.data(); }
    std::uint32_t* values() { return values_.data(); }

private:
    FillVector<std::uint32_t> start_{0};  // row i: values_[start_[i], start_[i + 1])
    FillVector<std::uint32_t> values_;
    std::vector<bool> changed_;
    std::unordered_map<std::size_t, std::vector<std::uint32_t>> aside_;
};

class FacetColumns {
public:
    // A connection of its own for a read side by side; empty where the one
    // connection given must read alone.
    using Opener = std::function<core::Result<sql::Connection>()>;
    // From how many ids a full read goes in ranges side by side, and from how
    // many rows a count goes in stretches side by side.
    struct Split {
        std::int64_t ids_per_read = 100'000;
        std::size_t rows_per_count = 200'000;
        std::size_t rows_per_part = 65'536;  // of the copy kept in the file
    };
    // The copy to keep in the file, in parts: part 0 says what the others hold.
    struct Keep {
        std::int64_t revision = 0, schema = 0;
        std::vector<sql::Blob> parts;
    };
    // Lends a writer connection to `work`, which runs one transaction of its own.
    using Lender = std::function<core::Status(const std::function<core::Status(sql::Connection&)>& work)>;

    FacetColumns();
    explicit FacetColumns(Split split) : split_(split) {}

    // Brings the copy to the rows as `conn` sees them now, reading everything
    // on connections from `open` when it has to; `go_on` is asked now and then
    // during such a read, which stops (with an error) when it says no. Call
    // it outside any transaction of `conn`. The revision: the log's last entry.
    core::Result<std::int64_t> refresh(sql::Connection& conn, const Opener& open,
                                       const std::function<bool()>& go_on = {});

    // The counts of FacetStore::facet_counts: `view` is the view with every switch
    // (FacetBase without anything left out).
    core::FacetCounts count(const Filter& view, const FacetRequest& req) const;

    // Whether a refresh has read the rows: one now only follows the log.
    bool loaded() const { return revision_.has_value(); }
    // The items of Db::list_geo_points_in for a view without search, by ascending id.
    std::vector<core::GeoPoint> located(const Filter& view) const;

    // The copy to keep in the file when the one kept there is `behind` or
    // more log entries older, of another schema, or none; none before a refresh.
    std::optional<Keep> to_keep(std::int64_t behind) const;
    // Writes `keep` into the file, each part in a transaction of its own: a
    // copy half written does not hold. Needs no copy in memory.
    static core::Status write(const Keep& keep, const Lender& writer);
    // `keep` is now the copy in the file.
    void kept(const Keep& keep) { kept_ = {keep.revision, keep.schema}; }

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

    // Without initial values, so that a row array made longer is left for its filler (FillVector).
    struct Row {
        std::int64_t id;
        std::int64_t taken;    // with kTaken, else 0
        double lat;            // with kLat, else 0
        double lon;            // with kLon, else 0
        std::uint32_t folder;  // in Names::folders
        std::uint32_t camera;  // in Names::cameras, or kNoCamera
        // kind 0 or 1, else 2; hidden and share as stored, or -1 or 4 beyond 0..3.
        std::int8_t kind, hidden, share;
        std::uint8_t flags;
    };
    static_assert(std::is_trivially_default_constructible_v<Row>);
    struct Names {
        Numbering<std::int64_t> folders, persons;
        TextNumbering tags, utags, cameras;
    };
    // Rows in id order with their lists, and the names their numbers stand for.
    struct Batch {
        FillVector<Row> rows;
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
    // The batch becomes the whole copy.
    void take(Batch all);
    // The copy kept in the file, when it holds, as of its revision and schema;
    // its parts read side by side, on `conn` and connections from `open`.
    bool load_kept(sql::Connection& conn, const Opener& open);
    struct KeptPart;  // where a part's rows and numbers go (facet_copy.cpp)
    struct Counting;  // one count's choices, its pass over the rows and its answer
    // Reads one part into its place in `into`; false when it does not hold.
    static bool read_part(std::string_view bytes, const KeptPart& part, Batch& into);

    Split split_;
    std::optional<std::int64_t> revision_;  // none before the first read
    std::optional<std::int64_t> schema_;    // the schema version the copy was read under
    // The revision and schema of the copy kept in the file, as far as known.
    std::optional<std::pair<std::int64_t, std::int64_t>> kept_;
    bool kept_tried_ = false;  // the kept copy is read back once only
    Batch copy_;
    std::size_t gone_ = 0;  // deleted items still in copy_
    FolderFacts facts_;
    std::optional<std::int64_t> facts_at_;  // the revision facts_ were read at
    // Per camera text: its tidy name and vendor (an empty name: not a camera).
    std::vector<std::string> camera_name_, camera_vendor_;
};

struct FacetRows {
    std::mutex mutex;
    std::mutex keeping;                   // one write of the kept copy at a time
    std::string file;                     // the library file, for the connections of a full read
    std::optional<sql::Connection> conn;  // its own reader; none: the handle's readers
    FacetColumns columns;
};

}  // namespace vexlo::index
