// A small multi-producer, multi-consumer channel between the threads of a
// work cycle: optionally bounded, closed once by whoever ends the producing
// side. All members lock one mutex for their short bodies.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace vexlo::analysis {

enum class Push : unsigned char { Done, Full, Closed };

template <class T>
class Channel {
public:
    // `cap` 0: unbounded.
    explicit Channel(std::size_t cap) : cap_(cap) {}

    // Moves `value` in only when there is room.
    Push try_push(T& value) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return Push::Closed;
            if (cap_ && items_.size() >= cap_) return Push::Full;
            items_.push_back(std::move(value));
        }
        cv_.notify_one();
        return Push::Done;
    }
    Push push(T value) { return try_push(value); }

    // The next item; none once the channel is closed and empty.
    std::optional<T> pop() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return closed_ || !items_.empty(); });
        if (items_.empty()) return std::nullopt;
        T out = std::move(items_.front());
        items_.pop_front();
        return out;
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        cv_.notify_all();
    }

    // True once closed; false when the deadline passed first.
    bool wait_closed(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        return cv_.wait_until(lock, deadline, [&] { return closed_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<T> items_;
    std::size_t cap_;
    bool closed_ = false;
};

}  // namespace vexlo::analysis
