// Answering a scheme request later, from a service callback or a thread of
// the request's own, without ever leaving it unanswered. Internal to the routes.
#pragma once

#include <functional>
#include <memory>

#include "vexlo/app/shell/scheme_router.hpp"
#include "vexlo/core/threads.hpp"

namespace vexlo::app::detail {

// Holds a responder handed to a service that may drop its callback uncalled
// (a service shutting down): the request is then answered 503 on release.
class HeldResponder {
public:
    explicit HeldResponder(Responder respond) : respond_(std::move(respond)) {}
    ~HeldResponder() {
        if (respond_) respond_(status_response(503));
    }
    HeldResponder(const HeldResponder&) = delete;
    HeldResponder& operator=(const HeldResponder&) = delete;
    void operator()(SchemeResponse r) {
        if (!respond_) return;
        auto once = std::move(respond_);
        respond_ = nullptr;
        once(std::move(r));
    }

private:
    Responder respond_;
};

// Runs the work on a thread of the request's own, in `threads`; when no thread
// can be started the request is answered 500 at once, and a work that throws
// answers 500.
void on_own_thread(core::ThreadGroup& threads, Responder respond, std::function<void(Responder)> work);

}  // namespace vexlo::app::detail
