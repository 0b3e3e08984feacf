// Content keys of files and of bytes in memory.
#include "vexlo/index/duplicates/content_keys.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vexlo/index/cloud/cloud_status.hpp"
#include "vexlo/core/unique_fd.hpp"

namespace vexlo::index {

namespace dupes {

namespace {

// Part of the quick key's definition: another value gives different keys, which no longer match
// those already stored.
constexpr std::size_t kSpan = 65536;
// Must not be smaller than kSpan, since file_keys reads the tail of up to kSpan bytes into a block
// of this size.
constexpr std::size_t kBlock = 1u << 20;

using Digest = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Returns null when no context could be allocated; the functions that read files test for that
// before hashing.
Digest new_digest() {
    Digest ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // SHA-256 cannot fail short of the allocator giving up.
    if (ctx) EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    return ctx;
}

// Finishes the digest, so the context takes no more data afterwards. Each byte becomes two
// lower-case digits, high half first, 64 characters for SHA-256.
std::string hex_of(EVP_MD_CTX* ctx) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

// Hashes both spans as one stream with nothing between them, which is why feeding a file in blocks
// gives the same digest.
std::string sha256_hex(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
    auto ctx = new_digest();
    EVP_DigestUpdate(ctx.get(), first.data(), first.size());
    if (!second.empty()) EVP_DigestUpdate(ctx.get(), second.data(), second.size());
    return hex_of(ctx.get());
}

// The length of the tail that follows the head in the quick key.
std::size_t tail_span(std::size_t n) { return n > kSpan ? std::min(n - kSpan, kSpan) : 0; }

// Reads up to n bytes at `at` (all of them unless the file ends first).
core::Result<std::size_t> read_at(int fd, std::uint8_t* out, std::size_t n, std::uint64_t at) {
    std::size_t got = 0;
    // pread may return less than asked, so it is repeated from where it stopped. End of file is
    // not an error here: the caller sees a count below n and decides what it means.
    while (got < n) {
        const ssize_t r = ::pread(fd, out + got, n - got, off_t(at + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return core::fail(core::VexloError::from_errno(errno));
        if (r == 0) break;
        got += std::size_t(r);
    }
    return got;
}

}  // namespace

std::string quick_key_bytes(std::span<const std::uint8_t> bytes) {
    const std::size_t n = bytes.size();
    // Head and tail never overlap. With 100000 bytes the tail is the last 34464; with 200000 it is
    // the last 65536, and the 68928 bytes between are not hashed. Up to 65536 bytes the head is
    // everything.
    return std::to_string(n) + ":" + sha256_hex(bytes.first(std::min(n, kSpan)), bytes.last(tail_span(n)));
}

std::string full_hash_bytes(std::span<const std::uint8_t> bytes) { return sha256_hex(bytes, {}); }

// Gives in one pass the keys that quick_key and full_hash would give for the same content, so a
// change to how either is built must be made here too.
core::Result<FileKeys> file_keys(const std::string& path) {
    const core::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return core::fail(core::VexloError::from_errno(errno));
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    auto whole = new_digest();
    auto quick = new_digest();
    if (!whole || !quick) return core::fail(core::VexloError::io("out of memory"));
    // Not zero-filled: every byte hashed was read into it first.
    const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(kBlock);
    std::uint64_t total = 0;
    for (;;) {
        auto got = read_at(file.get(), block.get(), kBlock, total);
        if (!got) return core::fail(got.error());
        if (*got == 0) break;
        // The test on total also keeps the unsigned subtraction from wrapping. A full first block
        // supplies all 65536 head bytes, and later blocks add none.
        if (total < kSpan) EVP_DigestUpdate(quick.get(), block.get(), std::min<std::uint64_t>(*got, kSpan - total));
        EVP_DigestUpdate(whole.get(), block.get(), *got);
        total += *got;
    }
    // The tail is read again: it is still in the page cache.
    if (const std::size_t t = tail_span(std::size_t(total)); t > 0) {
        auto got = read_at(file.get(), block.get(), t, total - t);
        if (!got) return core::fail(got.error());
        // The key states a length of total, so a tail that is no longer whole would give a key
        // matching no real content.
        if (*got != t) return core::fail(core::VexloError::io("the file shrank while it was read"));
        EVP_DigestUpdate(quick.get(), block.get(), t);
    }
    // The length is the number of bytes hashed, not a size asked for beforehand.
    return FileKeys{std::to_string(total) + ":" + hex_of(quick.get()), hex_of(whole.get())};
}

core::Result<std::string> quick_key(const std::string& path) {
    // Reading an online-only file makes the drive fetch it; the wait is metered until this returns.
    const auto wait = cloud::watch(path);
    const core::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return core::fail(core::VexloError::from_errno(errno));
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return core::fail(core::VexloError::from_errno(errno));
    const auto n = std::size_t(st.st_size);
    // Large enough for the tail as well: a tail exists only when n exceeds kSpan, and the buffer
    // then holds kSpan bytes.
    std::vector<std::uint8_t> buf(std::min(n, kSpan));
    auto ctx = new_digest();
    if (!ctx) return core::fail(core::VexloError::io("out of memory"));
    for (const auto& [at, len] :
         {std::pair{std::uint64_t{0}, buf.size()}, std::pair{std::uint64_t(n - tail_span(n)), tail_span(n)}}) {
        // An empty file skips both reads and gets "0:" and the digest of no data.
        if (len == 0) continue;
        auto got = read_at(file.get(), buf.data(), len, at);
        if (!got) return core::fail(got.error());
        if (*got != len) return core::fail(core::VexloError::io("the file shrank while it was read"));
        EVP_DigestUpdate(ctx.get(), buf.data(), len);
    }
    return std::to_string(n) + ":" + hex_of(ctx.get());
}

core::Result<std::string> full_hash(const std::string& path) {
    // Declared before the file, so it ends only after the descriptor is closed.
    const auto wait = cloud::watch(path);
    const core::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return core::fail(core::VexloError::from_errno(errno));
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    auto ctx = new_digest();
    if (!ctx) return core::fail(core::VexloError::io("out of memory"));
    const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(kBlock);
    // Reads until a read returns nothing, without asking for a size, so an empty file yields the
    // digest of no data and not an error.
    for (std::uint64_t total = 0;;) {
        auto got = read_at(file.get(), block.get(), kBlock, total);
        if (!got) return core::fail(got.error());
        if (*got == 0) break;
        EVP_DigestUpdate(ctx.get(), block.get(), *got);
        total += *got;
    }
    return hex_of(ctx.get());
}

}  // namespace dupes

}  // namespace vexlo::index
