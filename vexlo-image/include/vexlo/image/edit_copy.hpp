// Edited copies: the edited photo written as a new file in the format of its
// ending. A JPEG copy carries the original's EXIF block over, made upright
// (Orientation 1, the embedded thumbnail unlinked) and, when asked, redated.
// Anything wrong with the source's EXIF only leaves the copy without it.
//
// Plain functions without shared state: safe from any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/image/edit.hpp"

namespace vexlo::image::edit_copy {

// The EXIF date form of the save moment ("YYYY:MM:DD HH:MM:SS") and the time
// that becomes the copy's modification time.
struct Redate {
    std::string text;
    timespec time{};
};

// Writes the copy at (or, when a file appeared there, next to) `destination`
// and answers the path written. Invalid for an ending other than png, jpg,
// jpeg, gif, webp, and "Could not save {}: {}" when the file cannot be written.
core::Result<std::string> save_copy_to(const core::LibraryPath& source, const edit::Recipe& recipe,
                                       const std::string& destination, std::uint8_t quality,
                                       const std::optional<Redate>& redate);

// The payload of the first APP1 "Exif\0\0" segment before the image data.
std::optional<std::span<const std::uint8_t>> exif_segment(std::span<const std::uint8_t> jpeg);
// A copy with every Orientation of IFD0 set to 1 and IFD1 unlinked.
std::optional<std::vector<std::uint8_t>> upright(std::span<const std::uint8_t> payload);
// A copy with DateTime, DateTimeOriginal and DateTimeDigitized set to the 19-byte text.
std::optional<std::vector<std::uint8_t>> redate(std::span<const std::uint8_t> payload, const std::string& text);
// The JPEG with the payload as an APP1 segment after SOI (or after a leading APP0).
std::vector<std::uint8_t> with_exif(std::span<const std::uint8_t> jpeg, std::span<const std::uint8_t> payload);

}  // namespace vexlo::image::edit_copy
