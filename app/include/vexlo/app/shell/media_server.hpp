// MediaServer: the desktop host's loopback door for videos. WebKitGTK's media
// player cannot read a custom URI scheme, so the page's video sources point
// here instead: http://127.0.0.1:PORT/TOKEN/video/ID, on a random port, with
// a token made for this run that every request must carry. Only the video
// route is served, with the byte ranges the scheme's route answers; anything
// else is refused.
//
// Behind an http::Door: a connection must show a complete request head with
// the token within 2 s of its accept or is closed, and only connections that
// did take one of the 16 session threads. All threads are owned by the
// server and joined by stop() (or the destructor).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "vexlo/app/shell/scheme_router.hpp"
#include "vexlo/core/error.hpp"

namespace vexlo::app {

class MediaServer {
public:
    // Hands a request of the video route to the scheme (from a connection
    // thread); the responder may be called on any thread, or never, when
    // the program is ending.
    using Forward = std::function<void(SchemeRequest, Responder)>;

    // page_origin: the only Origin a request may name, and the one the
    // answers allow.
    static core::Result<std::unique_ptr<MediaServer>> start(std::string page_origin, Forward forward);

    ~MediaServer();
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;

    // Ends every connection and joins every thread; later requests are not
    // accepted.
    void stop();

    std::uint16_t port() const;
    // "http://127.0.0.1:PORT", for the page's policy.
    std::string origin() const;
    // origin() + "/" + the token: where the page's video addresses begin.
    std::string base() const;

    struct Impl;

private:
    explicit MediaServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vexlo::app
