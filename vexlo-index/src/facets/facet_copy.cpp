// The counts' copy of the rows kept in the library file (facet_columns.hpp).
//
// Table facet_copy holds it in parts. Part 0 says what the others hold: the
// format, the revision and schema the copy was read at, the names (folders,
// people, machine tags, user tags, camera texts) and, per further part, its
// number of rows and of list entries, its length and a check sum, then a sum
// over itself. Each further part holds the next rows in id order (65,536 of
// them), then their machine tags, people and user tags; the parts are read
// back side by side. Numbers are written in 7-bit groups, signed ones folded
// to unsigned first.
//
// The parts are written in transactions of their own, part 0 taken away
// first and written last: a copy cut short or mixed from two writes fails a
// length or a sum and is passed over. Reading it back checks every number
// against what it may be, so a copy that is not what this build wrote never
// comes to count.
#include <algorithm>
#include <cstring>
#include <span>
#include <thread>

#include "facets/facet_columns.hpp"
#include "storage/shared_queries.hpp"
#include "vexlo/core/cpus.hpp"
#include "vexlo/core/threads.hpp"

namespace vexlo::index {

namespace {

constexpr std::string_view kMagic = "vexlo facet rows";
constexpr std::uint64_t kFormat = 1;

std::uint64_t fold(std::int64_t v) {
    const auto u = static_cast<std::uint64_t>(v);
    return (u << 1) ^ (v < 0 ? ~std::uint64_t{0} : 0);
}
std::int64_t unfold(std::uint64_t u) { return static_cast<std::int64_t>((u >> 1) ^ (~(u & 1) + 1)); }

// A sum over the bytes that any change of one 8-byte word changes, and all
// but a vanishing share of other changes (four lanes: it runs at memory speed).
std::uint64_t check_sum(std::span<const unsigned char> bytes) {
    constexpr std::uint64_t k = 0x9E3779B97F4A7C15u;
    std::uint64_t lane[4] = {k, k ^ 1, k ^ 2, k ^ 3};
    const auto mix = [](std::uint64_t h, std::uint64_t w) {
        h = (h ^ w) * 0xFF51AFD7ED558CCDu;
        return h ^ (h >> 29);
    };
    std::size_t i = 0;
    for (; i + 32 <= bytes.size(); i += 32) {
        for (int l = 0; l < 4; ++l) {
            std::uint64_t w;
            std::memcpy(&w, bytes.data() + i + 8 * l, 8);
            lane[l] = mix(lane[l], w);
        }
    }
    std::uint64_t h = mix(bytes.size(), 0);
    for (; i < bytes.size(); ++i) h = mix(h, bytes[i]);
    for (const auto l : lane) h = mix(h, l);
    return h;
}

class Out {
public:
    void num(std::uint64_t v) {
        for (; v >= 0x80; v >>= 7) s_.push_back(static_cast<unsigned char>(v | 0x80));
        s_.push_back(static_cast<unsigned char>(v));
    }
    void signed_num(std::int64_t v) { num(fold(v)); }
    void byte(std::uint8_t b) { s_.push_back(b); }
    void real(double d) {
        unsigned char b[8];
        std::memcpy(b, &d, 8);
        s_.insert(s_.end(), b, b + 8);
    }
    void text(std::string_view t) {
        num(t.size());
        s_.insert(s_.end(), t.begin(), t.end());
    }
    sql::Blob& bytes() { return s_; }

private:
    sql::Blob s_;
};

// Reads what Out wrote; past the end, or on a number too long, it fails and
// gives zeros from then on.
class In {
public:
    explicit In(std::string_view s) : p_(s.data()), end_(s.data() + s.size()) {}
    bool ok() const { return ok_; }
    bool at_end() const { return ok_ && p_ == end_; }
    std::size_t left() const { return std::size_t(end_ - p_); }
    std::uint64_t num() {
        if (p_ < end_ && !(*p_ & 0x80)) return static_cast<unsigned char>(*p_++);
        std::uint64_t v = 0;
        for (int shift = 0; shift < 64 && p_ < end_; shift += 7) {
            const auto b = static_cast<unsigned char>(*p_++);
            v |= std::uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80)) return v;
        }
        return bad();
    }
    std::int64_t signed_num() { return unfold(num()); }
    std::uint8_t byte() { return p_ < end_ ? static_cast<std::uint8_t>(*p_++) : std::uint8_t(bad()); }
    double real() {
        double d = 0;
        if (left() < 8) return double(bad());
        std::memcpy(&d, p_, 8);
        p_ += 8;
        return d;
    }
    std::string_view text() {
        const std::uint64_t n = num();
        if (n > left()) return bad(), std::string_view{};
        const std::string_view t(p_, n);
        p_ += n;
        return t;
    }
    // A count of things of at least one byte each.
    std::size_t count() {
        const std::uint64_t n = num();
        return n <= left() ? std::size_t(n) : std::size_t(bad());
    }

private:
    std::uint64_t bad() {
        ok_ = false;
        p_ = end_;
        return 0;
    }
    const char* p_;
    const char* end_;
    bool ok_ = true;
};

constexpr std::size_t kMostPartReaders = 4;  // parts read side by side

}  // namespace

struct FacetColumns::KeptPart {
    std::size_t row = 0, rows = 0;                            // its first row in the copy, and how many
    std::size_t value[3] = {0, 0, 0}, values[3] = {0, 0, 0};  // the same of each kind of list
    std::uint64_t bytes = 0, sum = 0;
};

std::optional<FacetColumns::Keep> FacetColumns::to_keep(std::int64_t behind) const {
    if (!revision_ || !schema_) return std::nullopt;
    if (kept_ && kept_->second == *schema_ && *revision_ - kept_->first < behind && *revision_ >= kept_->first)
        return std::nullopt;
    Keep keep{*revision_, *schema_, {sql::Blob{}}};
    std::vector<std::size_t> present;  // the rows of items not deleted
    present.reserve(copy_.rows.size() - gone_);
    for (std::size_t i = 0; i < copy_.rows.size(); ++i)
        if (!(copy_.rows[i].flags & kGone)) present.push_back(i);

    const RowLists* lists[3] = {&copy_.tags, &copy_.people, &copy_.utags};
    const std::size_t per_part = std::max<std::size_t>(split_.rows_per_part, 1);
    std::vector<KeptPart> parts((present.size() + per_part - 1) / per_part);
    keep.parts.resize(parts.size() + 1);
    const auto write_part = [&](std::size_t p) {
        const std::size_t from = p * per_part, to = std::min(present.size(), from + per_part);
        Out b;
        std::int64_t last_id = 0, last_taken = 0;
        for (std::size_t k = from; k < to; ++k) {
            const Row& r = copy_.rows[present[k]];
            if (k == from)
                b.signed_num(r.id);
            else
                b.num(static_cast<std::uint64_t>(r.id) - static_cast<std::uint64_t>(last_id));
            last_id = r.id;
            b.num(r.folder);
            b.num(r.camera == kNoCamera ? 0 : std::uint64_t(r.camera) + 1);
            // kind 0..2, hidden and share -1..4 each: one byte.
            b.byte(std::uint8_t(r.kind | (r.hidden + 1) << 2 | (r.share + 1) << 5));
            b.byte(r.flags);
            if (r.flags & kTaken) {
                b.signed_num(static_cast<std::int64_t>(static_cast<std::uint64_t>(r.taken) -
                                                       static_cast<std::uint64_t>(last_taken)));
                last_taken = r.taken;
            }
            if (r.flags & kLat) b.real(r.lat);
            if (r.flags & kLon) b.real(r.lon);
        }
        KeptPart& part = parts[p];
        part.rows = to - from;
        for (int l = 0; l < 3; ++l) {
            for (std::size_t k = from; k < to; ++k) {
                const auto list = lists[l]->of(present[k]);
                b.num(list.size());
                for (const auto v : list) b.num(v);
                part.values[l] += list.size();
            }
        }
        part.bytes = b.bytes().size();
        part.sum = check_sum(b.bytes());
        keep.parts[p + 1] = std::move(b.bytes());
    };
    // Side by side, as a large copy is read back.
    const std::size_t threads =
        std::min(parts.size(), std::clamp<std::size_t>(core::usable_cpus().value_or(1), 1, kMostPartReaders));
    core::side_by_side(threads, "vexlo-facet-keep", [&](std::size_t t) {
        for (std::size_t p = t; p < parts.size(); p += threads) write_part(p);
    });

    Out head;
    head.text(kMagic);
    head.num(kFormat);
    head.signed_num(keep.revision);
    head.signed_num(keep.schema);
    const Names& n = copy_.names;
    head.num(n.folders.size());
    for (std::uint32_t i = 0; i < n.folders.size(); ++i) head.signed_num(n.folders.key(i));
    head.num(n.persons.size());
    for (std::uint32_t i = 0; i < n.persons.size(); ++i) head.signed_num(n.persons.key(i));
    for (const TextNumbering* texts : {&n.tags, &n.utags, &n.cameras}) {
        head.num(texts->size());
        for (std::uint32_t i = 0; i < texts->size(); ++i) head.text(texts->key(i));
    }
    head.num(parts.size());
    for (const KeptPart& part : parts) {
        head.num(part.rows);
        for (const auto v : part.values) head.num(v);
        head.num(part.bytes);
        head.num(part.sum);
    }
    head.num(check_sum(head.bytes()));
    keep.parts[0] = std::move(head.bytes());
    return keep;
}

Status FacetColumns::write(const Keep& keep, const Lender& writer) {
    const auto in_tx = [&](auto&& work) {
        return writer([&](sql::Connection& c) -> Status {
            auto tx = sql::Transaction::begin(c);
            if (!tx) return core::fail(tx.error());
            if (auto st = work(c); !st) return st;
            return tx->commit();
        });
    };
    if (auto st = in_tx([](sql::Connection& c) { return run(c, "DELETE FROM facet_copy WHERE part = 0"); }); !st)
        return st;
    for (std::size_t k = 1; k < keep.parts.size(); ++k) {
        if (auto st = in_tx([&](sql::Connection& c) {
                return run(c, "INSERT OR REPLACE INTO facet_copy(part, data) VALUES (?1, ?2)", std::int64_t(k),
                           keep.parts[k]);
            });
            !st)
            return st;
    }
    if (auto st = in_tx([&](sql::Connection& c) -> Status {
            if (auto s = run(c, "DELETE FROM facet_copy WHERE part >= ?1", std::int64_t(keep.parts.size())); !s)
                return s;
            return run(c, "INSERT INTO facet_copy(part, data) VALUES (0, ?1)", keep.parts[0]);
        });
        !st)
        return st;
    return {};
}

bool FacetColumns::read_part(std::string_view bytes, const KeptPart& part, Batch& into) {
    constexpr std::uint8_t kKnown = kMissing | kDup | kTaken | kLat | kLon | kPicked;
    const Names& n = into.names;
    In in(bytes);
    Row* const out = into.rows.data() + part.row;
    std::int64_t last_taken = 0;
    for (std::size_t i = 0; i < part.rows; ++i) {
        Row& r = out[i];
        r = Row{.camera = kNoCamera};
        if (i == 0) {
            r.id = in.signed_num();
        } else {
            const std::uint64_t step = in.num();
            if (step == 0 || __builtin_add_overflow(out[i - 1].id, step, &r.id)) return false;
        }
        const std::uint64_t folder = in.num(), camera = in.num();
        const std::uint8_t codes = in.byte();
        r.flags = in.byte();
        if (folder >= n.folders.size() || camera > n.cameras.size() || (r.flags & ~kKnown)) return false;
        r.folder = std::uint32_t(folder);
        r.camera = camera == 0 ? kNoCamera : std::uint32_t(camera - 1);
        r.kind = std::int8_t(codes & 3);
        r.hidden = std::int8_t(((codes >> 2) & 7) - 1);
        r.share = std::int8_t(((codes >> 5) & 7) - 1);
        if (r.kind > 2 || r.hidden > 4 || r.share > 4) return false;
        if (r.flags & kTaken) {
            r.taken = static_cast<std::int64_t>(static_cast<std::uint64_t>(last_taken) +
                                                static_cast<std::uint64_t>(in.signed_num()));
            last_taken = r.taken;
        }
        if (r.flags & kLat) r.lat = in.real();
        if (r.flags & kLon) r.lon = in.real();
    }
    // Each list: numbers of its kind of name, none twice, as many in all as part 0 says.
    RowLists* lists[3] = {&into.tags, &into.people, &into.utags};
    const std::size_t names[3] = {n.tags.size(), n.persons.size(), n.utags.size()};
    for (int l = 0; l < 3; ++l) {
        std::uint32_t* const start = lists[l]->starts() + part.row + 1;
        std::uint32_t* const values = lists[l]->values();
        std::uint32_t* v = values + part.value[l];
        std::uint32_t* const end = v + part.values[l];
        for (std::size_t i = 0; i < part.rows; ++i) {
            const std::size_t len = in.count();
            if (len > std::size_t(end - v)) return false;
            for (std::uint32_t* const row_end = v + len; v < row_end; ++v) {
                const std::uint64_t x = in.num();
                if (x >= names[l] || std::find(row_end - len, v, std::uint32_t(x)) != v) return false;
                *v = std::uint32_t(x);
            }
            start[i] = std::uint32_t(v - values);
        }
        if (v != end) return false;
    }
    return in.at_end();
}

bool FacetColumns::load_kept(sql::Connection& conn, const Opener& open) {
    auto tx = sql::Transaction::begin(conn);
    if (!tx) return false;
    auto got = first_row(query(conn,
                               "SELECT data, (SELECT SUM(length(data)) FROM facet_copy WHERE part > 0) "
                               "FROM facet_copy WHERE part = 0"),
                         [](sql::Statement& st) {
                             const auto b = st.blob_view(0);
                             return std::pair{std::string(reinterpret_cast<const char*>(b.data()), b.size()),
                                              std::uint64_t(st.int64(1))};
                         });
    if (!got || !*got) return false;
    const auto& [head_bytes, stored] = **got;

    In head(head_bytes);
    if (head.text() != kMagic || head.num() != kFormat) return false;
    const std::int64_t revision = head.signed_num(), schema = head.signed_num();
    auto now = conn.query_int64("PRAGMA schema_version");
    if (!now || now->value_or(0) != schema) return false;
    Batch batch;
    Names& n = batch.names;
    // Names numbered in their order, each once.
    const auto numbers = [&](auto& numbering, auto&& next) {
        const std::size_t count = head.count();
        for (std::size_t i = 0; i < count && head.ok(); ++i)
            if (numbering.add(next()) != i) return false;
        return head.ok();
    };
    if (!numbers(n.folders, [&] { return head.signed_num(); }) ||
        !numbers(n.persons, [&] { return head.signed_num(); }))
        return false;
    for (TextNumbering* texts : {&n.tags, &n.utags, &n.cameras})
        if (!numbers(*texts, [&] { return head.text(); })) return false;
    if (n.cameras.size() >= kNoCamera) return false;
    std::vector<KeptPart> parts(head.count());
    std::size_t rows = 0, values[3] = {0, 0, 0};
    std::uint64_t bytes = 0;
    for (KeptPart& p : parts) {
        p.row = rows;
        p.rows = head.num();
        rows += p.rows;
        for (int l = 0; l < 3; ++l) {
            p.value[l] = values[l];
            p.values[l] = head.num();
            values[l] += p.values[l];
        }
        p.bytes = head.num();
        p.sum = head.num();
        // A part holds a byte at least per row and per list entry: no sum here passes the parts' length.
        if (!head.ok() || p.rows == 0 || p.rows > p.bytes ||
            std::max({p.values[0], p.values[1], p.values[2]}) > p.bytes || (bytes += p.bytes) > stored)
            return false;
    }
    const std::size_t summed = head_bytes.size() - head.left();
    const auto* head_start = reinterpret_cast<const unsigned char*>(head_bytes.data());
    if (head.num() != check_sum({head_start, summed}) || !head.at_end() || bytes != stored ||
        std::max({values[0], values[1], values[2]}) >= UINT32_MAX)
        return false;

    batch.rows.resize(rows);
    for (auto [lists, count] :
         {std::pair{&batch.tags, values[0]}, {&batch.people, values[1]}, {&batch.utags, values[2]}})
        lists->resize(rows, count);
    // Runs of parts side by side, the first on `conn` in this transaction,
    // the others on connections of their own: a part written meanwhile fails its sum.
    const std::size_t threads =
        open ? std::min(parts.size(), std::clamp<std::size_t>(core::usable_cpus().value_or(1), 1, kMostPartReaders))
             : 1;
    std::vector<char> good(threads, 0);
    const auto run_of = [&](std::size_t t) {
        const std::size_t from = parts.size() * t / threads, to = parts.size() * (t + 1) / threads;
        std::optional<sql::Connection> own;
        if (t > 0) {
            auto c = open();
            if (!c) return false;
            own.emplace(std::move(*c));
        }
        sql::Connection& c = own ? *own : conn;
        auto st = query(c, "SELECT part, data FROM facet_copy WHERE part BETWEEN ?1 AND ?2 ORDER BY part",
                        std::int64_t(from + 1), std::int64_t(to));
        if (!st) return false;
        for (std::size_t k = from; k < to; ++k) {
            auto more = st->step();
            if (!more || !*more || st->int64(0) != std::int64_t(k + 1)) return false;
            const auto data = st->blob_view(1);
            const std::string_view part(reinterpret_cast<const char*>(data.data()), data.size());
            if (part.size() != parts[k].bytes || check_sum(data) != parts[k].sum || !read_part(part, parts[k], batch))
                return false;
        }
        return true;
    };
    core::side_by_side(threads, "vexlo-facet-read", [&](std::size_t t) {
        try {
            good[t] = run_of(t) ? 1 : 0;
        } catch (const std::exception&) {
            good[t] = 0;
        }
    });
    if (std::find(good.begin(), good.end(), 0) != good.end()) return false;
    for (std::size_t k = 1; k < parts.size(); ++k)
        if (batch.rows[parts[k].row].id <= batch.rows[parts[k].row - 1].id) return false;
    if (!tx->commit()) return false;
    take(std::move(batch));
    revision_ = revision;
    schema_ = schema;
    kept_ = {revision, schema};
    return true;
}

}  // namespace vexlo::index
