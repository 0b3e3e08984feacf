/*
 * Lends out sessions made by a factory, one user per slot at a time, and grows or shrinks their
 * number while in use. active_ tells pick how many slots to look at; each slot's mutex guards its
 * session, and a Lease takes that lock along. Slot 0 is filled by create and is not emptied by
 * shrink, so pick has a session to fall back on.
 */
#include "vexlo/analysis/session_pool.hpp"

#include <algorithm>

namespace vexlo::analysis {

core::Result<std::unique_ptr<Pool>> Pool::create(std::size_t initial, Factory factory) {
    std::unique_ptr<Pool> pool(new Pool(std::move(factory)));
    if (auto made = pool->ensure(initial); !made) return core::fail(made.error());
    return pool;
}

// Moves the count up only; when another thread has already set a larger one, that stays.
void Pool::raise_active(std::size_t to) const {
    std::size_t now = active_.load(std::memory_order_acquire);
    while (now < to && !active_.compare_exchange_weak(now, to, std::memory_order_acq_rel)) {
    }
}

// Fills slots from 0 up, skipping those that hold a session. A factory failure leaves the count as
// it was and keeps the slots filled so far.
core::Status Pool::ensure(std::size_t n) const {
    const std::size_t want = std::clamp<std::size_t>(n, 1, kSlots);
    if (active() >= want) return {};
    for (std::size_t i = 0; i < want; ++i) {
        std::lock_guard lock(slots_[i].mutex);
        if (slots_[i].session) continue;
        auto session = factory_();
        if (!session) return core::fail(session.error());
        slots_[i].session.emplace(std::move(*session));
    }
    raise_active(want);
    return {};
}

Pool::Lease Pool::pick(std::size_t hint) const {
    const std::size_t c = std::max<std::size_t>(active(), 1);
    for (std::size_t i = 0; i < c; ++i) {
        const std::size_t at = (hint + i) % c;
        std::unique_lock lock(slots_[at].mutex, std::try_to_lock);
        if (lock && slots_[at].session) return Lease(std::move(lock), &*slots_[at].session, at);
    }
    // The slots tried were busy or empty, so wait for the hinted one; shrink may have emptied it,
    // hence the second check.
    const std::size_t at = hint % c;
    std::unique_lock lock(slots_[at].mutex);
    if (slots_[at].session) return Lease(std::move(lock), &*slots_[at].session, at);
    lock.unlock();
    std::unique_lock first(slots_[0].mutex);
    return Lease(std::move(first), &*slots_[0].session, 0);
}

std::size_t Pool::shrink(std::size_t keep) const {
    keep = std::max<std::size_t>(keep, 1);
    const std::size_t old = active();
    if (old <= keep) return 0;
    // New picks stop choosing the slots about to be emptied.
    active_.store(keep, std::memory_order_release);
    std::size_t dropped = 0;
    std::size_t still_busy = 0;
    for (std::size_t i = keep; i < old; ++i) {
        std::unique_lock lock(slots_[i].mutex, std::try_to_lock);
        if (!lock) {
            still_busy = i + 1;
            continue;
        }
        if (slots_[i].session) {
            slots_[i].session.reset();
            ++dropped;
        }
    }
    // A session that was busy stays reachable.
    raise_active(still_busy);
    return dropped;
}

}  // namespace vexlo::analysis
