// Effort level: the one process-wide setting (0 "Gentle" .. 4 "Fastest") that
// says how hard background work may load the computer. The worker count and
// the scheduling class of background threads follow from it.
//
// Thread-safety: any thread may read or set the level at any time (one atomic
// byte, no lock). apply_to_this_thread() only touches the calling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vexlo::core::effort {

inline constexpr std::uint8_t kDefaultLevel = 2;

std::uint8_t level();
// Values of 4 or more are stored as 4.
void set_level(std::uint8_t level);
// "Gentle", "Light", "Balanced", "Quick", "Fastest"; levels above 4 name as 4.
std::string_view level_name(std::uint8_t level);

// The stored setting text as a level: an unsigned 8-bit decimal number with an
// optional leading "+"; none for anything else.
std::optional<std::uint8_t> parse_level(std::string_view text);

// The CPUs this process may use (usable_cpus), none when it cannot be told.
std::optional<unsigned> available_parallelism();
// available_parallelism(), 4 when unknown.
unsigned cores();

// The same rules with the core count given, so they can be checked for any machine.
unsigned max_workers_for(std::optional<unsigned> cores);
unsigned workers_for(std::uint8_t level, std::optional<unsigned> cores);

// Asked afresh on every call; cheap enough to call per item of work.
unsigned max_workers();
unsigned workers();

// Scheduling class of a background thread, from gentlest to most eager.
enum class ThreadClass : std::uint8_t { Background, Utility, UserInitiated };
ThreadClass thread_class_for(std::uint8_t level);

// Sets the calling thread's scheduling class from the current level; makes
// the system call only when the class differs from the one this thread last
// applied. Returns whether it made the call.
bool apply_to_this_thread();

}  // namespace vexlo::core::effort
