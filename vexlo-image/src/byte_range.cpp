/*
 * Turns a "bytes=" range request and a known length into one inclusive span, and reads the bytes
 * of such a span from a library file. plan_range comes first and has two ways of not following the
 * header: text it cannot parse, or a list of several ranges, gets the first span of the file,
 * while a readable range that no byte can satisfy gives nullopt. Spans are cut to kMaxSpan bytes
 * counted from their start. The two text functions at the end format the matching Content-Range
 * values, one for a served span and one for a refused one.
 */
#include "vexlo/image/byte_range.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>

#include <unistd.h>

#include "file_util.hpp"
#include "text_util.hpp"

namespace vexlo::image::range {

namespace {

std::optional<std::uint64_t> parse_u64(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = std::uint64_t(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently. With v at
        // 1844674407370955161 a digit of 5 still fits the 64-bit maximum; a digit of 6 is refused.
        if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        v = v * 10 + digit;
    }
    return v;
}

// The last byte of a full span from start, held at the 64-bit maximum where the sum would wrap.
std::uint64_t cap_end(std::uint64_t start) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    return start > max - (kMaxSpan - 1) ? max : start + (kMaxSpan - 1);
}

}  // namespace

std::optional<Span> plan_range(std::optional<std::string_view> header, std::uint64_t length) {
    // An empty file has no last byte; leaving here also keeps length - 1 below from wrapping.
    if (length == 0) return std::nullopt;
    const Span first{0, std::min(length - 1, kMaxSpan - 1)};
    if (!header) return first;
    std::string_view h = detail::trim(*header);
    if (!h.starts_with("bytes=")) return first;
    h.remove_prefix(6);
    if (h.find(',') != std::string_view::npos) return first;
    const auto dash = h.find('-');
    if (dash == std::string_view::npos) return first;
    const std::string_view a = detail::trim(h.substr(0, dash)), b = detail::trim(h.substr(dash + 1));
    if (a.empty() && b.empty()) return first;
    // A suffix range: "-500" of 2000 bytes gives 1500 to 1999, and a suffix longer than the file
    // starts at 0. The cap counts from that start, so an overlong suffix loses its tail.
    if (a.empty()) {
        const auto n = parse_u64(b);
        if (!n) return first;
        if (*n == 0) return std::nullopt;
        const std::uint64_t start = *n <= length ? length - *n : 0;
        return Span{start, std::min(length - 1, cap_end(start))};
    }
    const auto start = parse_u64(a);
    if (!start) return first;
    if (b.empty()) {
        if (*start > length - 1) return std::nullopt;
        return Span{*start, std::min(length - 1, cap_end(*start))};
    }
    const auto end = parse_u64(b);
    if (!end) return first;
    if (*start > length - 1 || *end < *start) return std::nullopt;
    return Span{*start, std::min({*end, cap_end(*start), length - 1})};
}

core::Result<std::vector<std::uint8_t>> read_range(const core::LibraryPath& path, std::uint64_t start,
                                                   std::uint64_t end) {
    auto file = core::open_library_file(path);
    if (!file) return core::fail(file.error());
    return read_range(*file, start, end);
}

core::Result<std::vector<std::uint8_t>> read_range(const core::OpenFile& file, std::uint64_t start, std::uint64_t end) {
    if (end < start) return core::fail(core::VexloError::io("end before start"));
    const int fd = file.fd.get();
    if (start > std::uint64_t(std::numeric_limits<off_t>::max())) return std::vector<std::uint8_t>{};
    // Planned spans are at most 4 MiB; a direct caller's larger one is read in full too.
    const std::uint64_t want = end - start + 1;
    // Starts with at most 64 MiB and doubles as data arrives, so a huge span over a short file
    // does not allocate its full size up front.
    std::vector<std::uint8_t> out(std::size_t(std::min<std::uint64_t>(want, 64u << 20)));
    std::size_t got = 0;
    for (;;) {
        if (got == out.size()) {
            if (got >= want) break;
            out.resize(std::size_t(std::min<std::uint64_t>(want, out.size() * 2)));
        }
        const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, off_t(start + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return core::fail(core::VexloError::from_errno(errno));
        // The file ended before the span did: what was read is returned as a success, so callers
        // must look at the size.
        if (n == 0) break;
        got += std::size_t(n);
    }
    out.resize(got);
    return out;
}

std::string content_range(std::uint64_t start, std::uint64_t end, std::uint64_t total) {
    return "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(total);
}

std::string unsatisfiable_range(std::uint64_t total) { return "bytes */" + std::to_string(total); }

}  // namespace vexlo::image::range
