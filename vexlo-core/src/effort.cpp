/*
 * Turns one process-wide effort level, 0 to 4, into a number of worker threads and a scheduling
 * class. Worker counts follow from the level and the CPUs the process may use. The class takes
 * effect per thread, so each thread has to call apply_to_this_thread() itself, and again to pick
 * up a changed level.
 */
#include "vexlo/core/effort.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>

#include "vexlo/core/cpus.hpp"

namespace vexlo::core::effort {
namespace {

std::atomic<std::uint8_t> g_level{kDefaultLevel};

constexpr std::array<std::string_view, 5> kNames{"Gentle", "Light", "Balanced", "Quick", "Fastest"};

// What this thread last asked for; empty until its first call.
thread_local std::optional<ThreadClass> t_applied;

struct Bounds {
    unsigned half;
    unsigned max;
};

// For 8 cores half is 4 and max is 6; for 1 core both are 1. Max is never below half, and an
// unknown count is taken as 4.
Bounds bounds_for(std::optional<unsigned> cores_opt) {
    const unsigned cores = cores_opt.value_or(4);
    const unsigned half = std::max(std::min(cores / 2, 4u), 1u);
    // The test keeps the unsigned subtraction from wrapping on a single core.
    const unsigned spare = cores < 2 ? 0 : cores - 2;
    return {half, std::max(std::min(spare, 12u), half)};
}

// Linux has no quality-of-service classes: the nearest are the idle and batch
// policies and the nice value of the thread itself.
void set_thread_class(ThreadClass c) {
    sched_param param{};
    param.sched_priority = 0;
    // On Linux the thread id limits both calls below to this thread, not the whole process.
    const pid_t tid = gettid();
    switch (c) {
        case ThreadClass::Background: (void)sched_setscheduler(tid, SCHED_IDLE, &param); break;
        case ThreadClass::Utility:
            (void)sched_setscheduler(tid, SCHED_BATCH, &param);
            (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 10);
            break;
        case ThreadClass::UserInitiated:
            (void)sched_setscheduler(tid, SCHED_OTHER, &param);
            (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 0);
            break;
    }
}

}  // namespace

std::uint8_t level() { return g_level.load(std::memory_order_relaxed); }

void set_level(std::uint8_t value) { g_level.store(std::min<std::uint8_t>(value, 4), std::memory_order_relaxed); }

std::string_view level_name(std::uint8_t value) { return kNames[std::min<std::uint8_t>(value, 4)]; }

std::optional<std::uint8_t> parse_level(std::string_view text) {
    // from_chars() takes no plus sign, so one is dropped; the digit test then refuses a second.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint8_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing text fails, and so does a value above 255. "7" is returned as 7, for set_level()
    // and the others to cap at 4.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<unsigned> available_parallelism() { return usable_cpus(); }

unsigned cores() { return available_parallelism().value_or(4); }

unsigned max_workers_for(std::optional<unsigned> cores_opt) { return bounds_for(cores_opt).max; }

// With 8 cores the levels give 1, 2, 4, 5 and 6 workers; level 3 is the midpoint (4 + 6 + 1) / 2,
// rounded up.
unsigned workers_for(std::uint8_t value, std::optional<unsigned> cores_opt) {
    const Bounds b = bounds_for(cores_opt);
    switch (std::min<std::uint8_t>(value, 4)) {
        case 0: return 1;
        case 1: return std::max(b.half / 2, 1u);
        case 2: return b.half;
        case 3: return (b.half + b.max + 1) / 2;
        default: return b.max;
    }
}

unsigned max_workers() { return max_workers_for(available_parallelism()); }
unsigned workers() { return workers_for(level(), available_parallelism()); }

ThreadClass thread_class_for(std::uint8_t value) {
    if (value == 0) return ThreadClass::Background;
    if (value <= 2) return ThreadClass::Utility;
    return ThreadClass::UserInitiated;
}

bool apply_to_this_thread() {
    const ThreadClass wanted = thread_class_for(level());
    // Saves the system calls when the class is unchanged, as between levels 1 and 2.
    if (t_applied == wanted) return false;
    set_thread_class(wanted);
    t_applied = wanted;
    return true;
}

}  // namespace vexlo::core::effort
