#include "vexlo/app/shell/event_bus.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vexlo::app {

namespace {

// One subscriber. Deliveries run outside every lock of the bus; `calls`
// counts the running ones, so that unsubscribe can wait for them to end.
struct Subscriber {
    EventBus::Sink sink;
    std::mutex mu;
    std::condition_variable idle;
    int calls = 0;
    bool gone = false;
};

// The subscribers whose sink runs on this thread now, innermost last: a sink
// that unsubscribes itself does not wait for its own call to end.
thread_local std::vector<const Subscriber*> delivering;

}  // namespace

struct EventBus::Impl {
    std::mutex mu;  // guards the map alone
    std::map<std::uint64_t, std::shared_ptr<Subscriber>> subscribers;
    std::uint64_t next = 1;
};

EventBus::EventBus() : impl_(std::make_unique<Impl>()) {}
EventBus::~EventBus() = default;

std::uint64_t EventBus::subscribe(Sink sink) {
    auto subscriber = std::make_shared<Subscriber>();
    subscriber->sink = std::move(sink);
    std::lock_guard lock(impl_->mu);
    std::uint64_t id = impl_->next++;
    impl_->subscribers.emplace(id, std::move(subscriber));
    return id;
}

void EventBus::unsubscribe(std::uint64_t id) {
    std::shared_ptr<Subscriber> s;
    {
        std::lock_guard lock(impl_->mu);
        auto it = impl_->subscribers.find(id);
        if (it == impl_->subscribers.end()) return;
        s = std::move(it->second);
        impl_->subscribers.erase(it);
    }
    const auto own = int(std::count(delivering.begin(), delivering.end(), s.get()));
    std::unique_lock lock(s->mu);
    s->gone = true;
    s->idle.wait(lock, [&] { return s->calls == own; });
}

void EventBus::emit(std::string_view name, std::string payload_json) {
    const std::string event(name);
    std::vector<std::shared_ptr<Subscriber>> subscribers;
    {
        std::lock_guard lock(impl_->mu);
        subscribers.reserve(impl_->subscribers.size());
        for (auto& [id, s] : impl_->subscribers) subscribers.push_back(s);
    }
    for (auto& s : subscribers) {
        {
            std::lock_guard lock(s->mu);
            if (s->gone) continue;
            ++s->calls;
        }
        delivering.push_back(s.get());
        try {
            s->sink(event, payload_json);
        } catch (...) {
            // A failed delivery to one window is ignored; the others still get it.
        }
        delivering.pop_back();
        std::lock_guard lock(s->mu);
        --s->calls;
        s->idle.notify_all();
    }
}

}  // namespace vexlo::app
