// Bursts: quick series of stills shot by one camera into one directory. Found
// on request and never stored: DuplicateStore::bursts reads the candidates and
// these functions, which touch no storage, pick and group the frames.
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vexlo/core/records.hpp"

namespace vexlo::index::bursts {

// Whether a lower-cased file stem names an edited or duplicated copy
// ("beach (edited 2)", "img_0042 copy", "img_e0042", "img_0042 (2)").
bool is_edit_copy(std::string_view stem);

// The milliseconds of a YYYYMMDD_HHMMSSmmm stamp in the file name (with at
// least one byte after it), or none.
std::optional<int> name_ms(std::string_view path);

// The photos without edited copies and second formats of one shot, order kept.
std::vector<core::Photo> frames_only(std::vector<core::Photo> photos);

// Runs of at least three frames that are quick enough, in grouping order.
std::vector<std::vector<core::Photo>> group_bursts(std::vector<core::Photo> photos);

// 1990-01-01 00:00:00 UTC: earlier capture times are not trusted for bursts.
inline constexpr std::int64_t kEarliest = 631152000;

}  // namespace vexlo::index::bursts
