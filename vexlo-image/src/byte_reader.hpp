// Random-access reading of a file or of bytes in memory, for the container and
// directory walkers. A file is read through an 8 KiB window. Internal.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <unistd.h>

#include "file_util.hpp"

namespace vexlo::image::detail {

// The bounds rule shared by the readers below: a read that would pass size() fails as a whole
// instead of returning fewer bytes. Parsers can therefore pass offsets and lengths taken from the
// file itself.
class ByteReader {
public:
    virtual ~ByteReader() = default;
    virtual std::uint64_t size() const = 0;
    // Reads exactly n bytes at off, or fails.
    virtual bool read_at(std::uint64_t off, void* out, std::size_t n) = 0;

    bool read_vec(std::uint64_t off, std::size_t n, std::vector<std::uint8_t>& out) {
        // Compares by subtraction because off + n could wrap. Checking before the resize also
        // keeps a corrupt length field from causing a huge allocation.
        if (off > size() || n > size() - off) return false;
        out.resize(n);
        return n == 0 || read_at(off, out.data(), n);
    }
};

class MemoryReader final : public ByteReader {
public:
    explicit MemoryReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool read_at(std::uint64_t off, void* out, std::size_t n) override {
        if (off > bytes_.size() || n > bytes_.size() - off) return false;
        if (n) std::memcpy(out, bytes_.data() + off, n);
        return true;
    }

private:
    std::span<const std::uint8_t> bytes_;
};

// A view of [base, base + len) of another reader.
class SubReader final : public ByteReader {
public:
    // Keeps a reference, so the inner reader must outlive this view. Offsets are relative to base,
    // and reads go through the inner reader's own window and position.
    SubReader(ByteReader& inner, std::uint64_t base, std::uint64_t len) : inner_(inner), base_(base), len_(len) {}
    std::uint64_t size() const override { return len_; }
    bool read_at(std::uint64_t off, void* out, std::size_t n) override {
        if (off > len_ || n > len_ - off) return false;
        return inner_.read_at(base_ + off, out, n);
    }

private:
    ByteReader& inner_;
    std::uint64_t base_, len_;
};

// Small reads share one window, which read_at refills, so one object must not be read from two
// threads at once. The size is taken at opening and is not refreshed.
class FileReader final : public ByteReader {
public:
    // Not ok() when the path is not a regular file (links are not followed).
    explicit FileReader(const core::LibraryPath& path) {
        if (auto file = open_regular(path)) {
            size_ = file->size();
            file_ = std::move(*file);
            fd_ = file_.fd();
        }
    }
    // fd_ repeats the descriptor that file_ holds; a copied object would refer to a file it does
    // not own.
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    std::uint64_t size() const override { return size_; }

    bool read_at(std::uint64_t off, void* out, std::size_t n) override {
        if (fd_ < 0 || off > size_ || n > size_ - off) return false;
        auto* dst = static_cast<std::uint8_t*>(out);
        // A read larger than the window goes straight to the caller's buffer and leaves the window
        // as it was.
        if (n > sizeof window_) return pread_all(off, dst, n);
        // The whole read must lie inside the window, otherwise it is refilled starting at off.
        // After a read at 100 it covers 100 to 8291, so 4 bytes at 8290 cause a refill from 8290.
        if (!(window_len_ && off >= window_off_ && off + n <= window_off_ + window_len_)) {
            // Cut at the end of the file, because pread_all treats a short fill as a failure.
            const std::size_t want = std::size_t(std::min<std::uint64_t>(sizeof window_, size_ - off));
            if (!pread_all(off, window_, want)) return false;
            window_off_ = off;
            window_len_ = want;
        }
        std::memcpy(dst, window_ + (off - window_off_), n);
        return true;
    }

private:
    bool pread_all(std::uint64_t off, std::uint8_t* dst, std::size_t n) {
        while (n) {
            const ssize_t got = ::pread(fd_, dst, n, off_t(off));
            if (got < 0 && errno == EINTR) continue;
            // Zero means the file is now shorter than the size taken at opening; that counts as
            // failure, like an error.
            if (got <= 0) return false;
            dst += got;
            off += std::uint64_t(got);
            n -= std::size_t(got);
        }
        return true;
    }

    RegularFile file_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint8_t window_[8192];
    std::uint64_t window_off_ = 0;
    std::size_t window_len_ = 0;
};

// These helpers build the value byte by byte, so p needs no alignment and the host's byte order
// does not matter: 01 02 gives 258. The caller must already have made sure that the bytes are
// there.
inline std::uint16_t be16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }
inline std::uint32_t be32(const std::uint8_t* p) {
    // The casts come before the shifts: a byte promotes to int, where shifting 0x80 or more by 24
    // would reach the sign bit.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
inline std::uint64_t be64(const std::uint8_t* p) { return (std::uint64_t(be32(p)) << 32) | be32(p + 4); }
inline std::uint32_t le32(const std::uint8_t* p) {
    return (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
}

}  // namespace vexlo::image::detail
