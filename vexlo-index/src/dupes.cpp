// Content keys and the duplicate flags of one hash group.
#include "vexlo/index/dupes.hpp"

#include <openssl/evp.h>

#include <memory>

#include "links.hpp"
#include "vexlo/index/db.hpp"

namespace vexlo::index {

namespace dupes {

namespace {

constexpr std::size_t kSpan = 65536;

std::string sha256_hex(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // SHA-256 over memory cannot fail short of the allocator giving up.
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx.get(), first.data(), first.size());
    if (!second.empty()) EVP_DigestUpdate(ctx.get(), second.data(), second.size());
    EVP_DigestFinal_ex(ctx.get(), digest, &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

}  // namespace

std::string quick_key_bytes(std::span<const std::uint8_t> bytes) {
    const std::size_t n = bytes.size();
    const auto head = bytes.first(std::min(n, kSpan));
    std::span<const std::uint8_t> tail;
    if (n > kSpan) {
        const std::size_t t = std::min(n - kSpan, kSpan);
        tail = bytes.last(t);
    }
    return std::to_string(n) + ":" + sha256_hex(head, tail);
}

std::string full_hash_bytes(std::span<const std::uint8_t> bytes) { return sha256_hex(bytes, {}); }

}  // namespace dupes

Status Db::refresh_dup_group(const std::string& hash) const {
    auto c = conn();
    sql::Connection& db = *c;
    {
        // Keeper order without a sync-folder copy rule: dated first, oldest, shortest path, path.
        auto rows = all_rows(query(db,
                                   "SELECT id, keep_pick, dup FROM photos WHERE hash = ?1 AND missing = 0 "
                                   "ORDER BY (1 = 0), (taken_at IS NULL), taken_at, length(path), path",
                                   hash),
                             [](sql::Statement& s) { return std::tuple{s.int64(0), s.int64(1), s.int64(2)}; });
        if (!rows) return core::fail(rows.error());
        if (rows->empty()) return {};
        std::int64_t keeper = std::get<0>(rows->front());
        for (const auto& [id, pick, dup] : *rows) {
            if (pick) {
                keeper = id;
                break;
            }
        }
        for (const auto& [id, pick, dup] : *rows) {
            const std::int64_t want = id != keeper ? 1 : 0;
            if (dup == want) continue;
            if (auto st = run(db, "UPDATE photos SET dup = ?2 WHERE id = ?1", id, want); !st) return st;
        }
    }
    // Flags change here and nowhere else after the open, which carries for
    // every hash: what a flagged copy holds can only be in this group.
    return index::carry_to_keepers(db, hash);
}

Result<bool> Db::is_dup(std::int64_t photo_id) const {
    auto c = conn();
    auto v = first_row(query(*c, "SELECT dup FROM photos WHERE id = ?1", photo_id), col0);
    if (!v) return core::fail(v.error());
    return v->value_or(0) != 0;
}

}  // namespace vexlo::index
