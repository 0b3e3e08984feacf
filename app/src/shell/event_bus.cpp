#include "vexlo/app/shell/event_bus.hpp"

#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <vector>

namespace vexlo::app {

struct EventBus::Impl {
    // emit_mu is held while sinks run, so unsubscribe waits for a running
    // delivery; sinks_mu guards the map alone.
    std::recursive_mutex emit_mu;
    std::mutex sinks_mu;
    std::map<std::uint64_t, std::shared_ptr<Sink>> sinks;
    std::uint64_t next = 1;
};

EventBus::EventBus() : impl_(std::make_unique<Impl>()) {}
EventBus::~EventBus() = default;

std::uint64_t EventBus::subscribe(Sink sink) {
    std::lock_guard lock(impl_->sinks_mu);
    std::uint64_t id = impl_->next++;
    impl_->sinks.emplace(id, std::make_shared<Sink>(std::move(sink)));
    return id;
}

void EventBus::unsubscribe(std::uint64_t id) {
    std::lock_guard emit_lock(impl_->emit_mu);
    std::lock_guard lock(impl_->sinks_mu);
    impl_->sinks.erase(id);
}

void EventBus::emit(std::string_view name, std::string payload_json) {
    const std::string event(name);
    std::lock_guard emit_lock(impl_->emit_mu);
    std::vector<std::shared_ptr<Sink>> sinks;
    {
        std::lock_guard lock(impl_->sinks_mu);
        for (auto& [id, sink] : impl_->sinks) sinks.push_back(sink);
    }
    for (auto& sink : sinks) {
        try {
            (*sink)(event, payload_json);
        } catch (...) {
            // A failed delivery to one window is ignored; the others still get it.
        }
    }
}

}  // namespace vexlo::app
