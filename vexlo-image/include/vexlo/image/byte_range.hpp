// Byte ranges of video files for the player: which bytes one answer carries
// (at most 4 MiB) and reading them. Plain functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/core/open_beneath.hpp"

namespace vexlo::image::range {

inline constexpr std::uint64_t kMaxSpan = 4u << 20;
inline constexpr int kPartialStatus = 206;
inline constexpr int kUnsatisfiableStatus = 416;

// Inclusive byte positions, start <= end < length, end - start < kMaxSpan.
struct Span {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const Span&) const = default;
};

// The span to answer, or none when the request cannot be met (416). A header
// that cannot be read as one byte range gets the first 4 MiB.
std::optional<Span> plan_range(std::optional<std::string_view> header, std::uint64_t length);
// The bytes from start to end inclusive, fewer when the file ends first.
core::Result<std::vector<std::uint8_t>> read_range(const core::LibraryPath& path, std::uint64_t start,
                                                   std::uint64_t end);
// The same from a file already open: its size and its bytes then come from one file.
core::Result<std::vector<std::uint8_t>> read_range(const core::OpenFile& file, std::uint64_t start, std::uint64_t end);

// "bytes {start}-{end}/{total}" of a partial answer; "bytes */{total}" of a refused one.
std::string content_range(std::uint64_t start, std::uint64_t end, std::uint64_t total);
std::string unsatisfiable_range(std::uint64_t total);

}  // namespace vexlo::image::range
