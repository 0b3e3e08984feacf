// The largest command bodies the hosts take. A body above its limit is
// refused before anything parses it, so an oversized argument list costs no
// memory beyond the bytes received and holds no other command up.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace vexlo::app {

// JSON arguments: the largest legitimate ones are a few hundred thousand ids
// or a poster as an array of byte values, a few MB each.
inline constexpr std::size_t kMaxArgsBytes = 8u << 20;
// A raw body: a saved video frame, which its own check allows up to 40 MiB.
inline constexpr std::size_t kMaxRawBytes = 48u << 20;

inline constexpr std::size_t body_limit(bool raw) { return raw ? kMaxRawBytes : kMaxArgsBytes; }

// The refusal for a body of that many bytes, or none when it fits.
std::optional<std::string> oversized_body(std::size_t bytes, bool raw);

}  // namespace vexlo::app
