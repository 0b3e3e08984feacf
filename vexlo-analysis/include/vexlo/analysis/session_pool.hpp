// Pool: up to 12 single-threaded ONNX Runtime sessions of one model file, one
// per active analysis worker. A request takes any free session, starting at a
// round-robin hint, and waits only when every session is busy; the pool grows
// on demand (`ensure`) and falls back to fewer sessions when idle (`shrink`).
//
// Thread safety: every member may be called from any thread at once. Slots
// 0 .. active - 1 hold a session; slot 0 always does once the pool exists,
// because `ensure` fills it first and `shrink` never empties it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <onnxruntime_cxx_api.h>

#include "vexlo/core/error.hpp"

namespace vexlo::analysis {

class Pool {
public:
    static constexpr std::size_t kSlots = 12;
    // Opens one more session of the pool's model file.
    using Factory = std::function<core::Result<Ort::Session>()>;

    // Exclusive use of one loaded session until it goes out of scope.
    class Lease {
    public:
        Ort::Session& session() const { return *session_; }
        std::size_t slot() const { return index_; }

    private:
        friend class Pool;
        Lease(std::unique_lock<std::mutex> lock, Ort::Session* session, std::size_t index)
            : lock_(std::move(lock)), session_(session), index_(index) {}
        std::unique_lock<std::mutex> lock_;
        Ort::Session* session_;
        std::size_t index_;
    };

    // Makes the empty slots, then ensure(initial).
    static core::Result<std::unique_ptr<Pool>> create(std::size_t initial, Factory factory);

    // At least clamp(n, 1, 12) sessions; fails with the factory's error (the
    // slots filled so far keep their sessions; active is not raised).
    core::Status ensure(std::size_t n) const;
    Lease pick(std::size_t hint) const;
    // Drops the idle sessions beyond max(keep, 1); the number dropped.
    std::size_t shrink(std::size_t keep) const;
    std::size_t active() const { return active_.load(std::memory_order_acquire); }

private:
    explicit Pool(Factory factory) : factory_(std::move(factory)) {}
    void raise_active(std::size_t to) const;

    struct Slot {
        std::mutex mutex;
        std::optional<Ort::Session> session;
    };
    mutable std::array<Slot, kSlots> slots_;
    Factory factory_;
    mutable std::atomic<std::size_t> active_{0};
};

}  // namespace vexlo::analysis
