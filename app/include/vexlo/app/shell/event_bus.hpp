// EventBus: broadcast of back-end events (name + JSON payload) to every
// window. Each host subscribes one sink per window or client; a sink is called
// on the emitting thread and must hand the event to its own thread (the desktop
// host posts to the GTK main loop, the test host queues for its event stream).
//
// Thread-safe: emit, subscribe and unsubscribe may be called from any thread,
// and from inside a sink. Sinks run outside the bus's lock, so emits from
// several threads deliver side by side. After unsubscribe returns, the sink is
// not called again and no call of it is running (but the caller's own).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vexlo::app {

class EventBus {
public:
    using Sink = std::function<void(const std::string& name, const std::string& payload_json)>;

    EventBus();
    ~EventBus();
    EventBus(const EventBus&) = delete;
    EventBus& operator=(const EventBus&) = delete;

    std::uint64_t subscribe(Sink sink);
    void unsubscribe(std::uint64_t id);
    // payload_json: one JSON value, already written.
    void emit(std::string_view name, std::string payload_json);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vexlo::app
