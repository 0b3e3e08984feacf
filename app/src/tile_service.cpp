/*
 * Answers requests for map tiles from a folder of PNG files, and from a tile server over HTTP when
 * the folder has none. A request is checked and queued, then a detached worker takes it in order
 * of arrival, loads it and calls back on its own thread; refusals call back on the caller's
 * thread. Service and workers share one Inner, whose mutex guards the queue and the closed flag.
 * The workers hold Inner but not the Guard, so the last handle can close the queue while they
 * still run, and Inner is freed after the last of them leaves.
 */
#include "vexlo/app/tile_service.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

#include "vexlo/image/files.hpp"

namespace vexlo::app {

namespace fs = std::filesystem;

// Only BadTile uses the coordinates, as in "bad tile 3/9/1"; Network and Io put their prefix
// before the text.
std::string TileError::display() const {
    switch (kind) {
        case Kind::BadTile:
            return "bad tile " + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y);
        case Kind::Superseded: return "superseded";
        case Kind::Network: return "network: " + text;
        case Kind::Io: return "i/o: " + text;
    }
    return text;
}

// The folder, server and max_wait are set before the first worker starts and don't change
// afterwards, which is why workers read them without the lock.
struct TileService::Inner {
    fs::path folder;
    std::string server;
    std::chrono::steady_clock::duration max_wait;
    struct Job {
        std::uint8_t z;
        std::uint32_t x, y;
        Callback callback;
        // Taken from the steady clock, so setting the system time neither ages nor refreshes a
        // waiting job.
        std::chrono::steady_clock::time_point queued;
    };
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Job> jobs;
    bool closed = false;
    // Counts the threads that did start. At 0 a request is refused at once, as nothing would ever
    // take it from the queue.
    unsigned workers = 0;
};

// Closes the queue when the last handle goes.
struct TileService::Guard {
    using Job = Inner::Job;
    std::shared_ptr<Inner> inner;
    ~Guard() {
        std::deque<Job> dropped;  // released outside the lock: callbacks may answer on release
        {
            std::lock_guard lock(inner->mu);
            inner->closed = true;
            dropped.swap(inner->jobs);
        }
        // All idle workers have to wake to leave; one that is busy loading sees closed when it
        // next takes the lock.
        inner->cv.notify_all();
    }
};

namespace {

// libcurl may deliver a body in several pieces and aborts the transfer if the returned count
// differs from the bytes it offered.
std::size_t append(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

TileResult fetch(const std::string& url) {
    static std::once_flag init;
    // Several workers can get here together, and the global setup has to be complete before the
    // first handle is made.
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    if (!curl) return std::unexpected(TileError{TileError::Kind::Network, "no HTTP client"});
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // The limit covers the whole transfer, so a slow server holds a worker for about five seconds
    // at most.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
    // Keeps libcurl from using signals for its timeouts, which does not work in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Turns answers of 400 and above into errors; otherwise the text of a 404 page would be stored
    // as a tile.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "vexlo");
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) return std::unexpected(TileError{TileError::Kind::Network, curl_easy_strerror(rc)});
    return body;
}

// The folder is tried even for a stale job, since a stored tile is cheap to answer; staleness only
// rules out the network.
TileResult load(const TileService::Inner& inner, std::uint8_t z, std::uint32_t x, std::uint32_t y, bool stale) {
    const fs::path dir = inner.folder / std::to_string(z) / std::to_string(x);
    const fs::path file = dir / (std::to_string(y) + ".png");
    {
        std::ifstream in(file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that can't be opened leaves the stream failed, and an empty file counts as
        // missing, so both go on to the server.
        if (in && !bytes.empty()) return bytes;
    }
    if (stale) return std::unexpected(TileError{TileError::Kind::Network, "tile request went stale"});
    auto got = fetch(inner.server + "/" + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y) + ".png");
    if (!got) return got;
    if (got->empty()) return std::unexpected(TileError{TileError::Kind::Network, "empty tile"});
    // Storing is best effort: the tile is answered either way. Two workers on
    // one tile each write a temporary of their own.
    (void)image::files::write_file(file.string(),
                                   std::span(reinterpret_cast<const std::uint8_t*>(got->data()), got->size()));
    return got;
}

void work(std::shared_ptr<TileService::Inner> inner) {
    for (;;) {
        std::unique_lock lock(inner->mu);
        // The condition is checked again after each wake, so a spurious wake or a job taken by
        // another worker just waits on.
        inner->cv.wait(lock, [&] { return inner->closed || !inner->jobs.empty(); });
        if (inner->closed) return;
        auto job = std::move(inner->jobs.front());
        inner->jobs.pop_front();
        // Loading and the callback run without the lock, so a slow download does not hold up
        // others and a callback may make a new request.
        lock.unlock();
        // With a max_wait of 2 s, a job taken up 3 s after it was queued is stale.
        const bool stale = std::chrono::steady_clock::now() - job.queued > inner->max_wait;
        auto result = load(*inner, job.z, job.x, job.y, stale);
        job.callback(result);
    }
}

}  // namespace

TileService::TileService(std::shared_ptr<Inner> inner, std::shared_ptr<Guard> guard)
    : inner_(std::move(inner)), guard_(std::move(guard)) {}

// Slashes at the end of the server are removed because load adds its own before the zoom level.
TileService TileService::create(fs::path folder, std::string server, unsigned workers,
                                std::chrono::steady_clock::duration max_wait) {
    while (!server.empty() && server.back() == '/') server.pop_back();
    auto inner = std::make_shared<Inner>();
    inner->folder = std::move(folder);
    inner->server = std::move(server);
    inner->max_wait = max_wait;
    // Asking for 0 workers still tries to start one.
    for (unsigned i = 0; i < std::max(workers, 1u); ++i) {
        try {
            std::thread(work, inner).detach();
            ++inner->workers;
        } catch (const std::system_error&) {
            break;  // with no worker at all, requests answer "tile service stopped"
        }
    }
    auto guard = std::make_shared<Guard>();
    guard->inner = inner;
    return TileService(inner, guard);
}

void TileService::request(std::uint8_t z, std::uint32_t x, std::uint32_t y, Callback callback) const {
    // The zoom is tested first, which keeps the shift well below 32 bits. At zoom 3 there are 8
    // tiles a side, so 7 is taken and 8 refused.
    if (z > 19 || x >= (1u << z) || y >= (1u << z))
        return callback(std::unexpected(TileError{TileError::Kind::BadTile, {}, z, x, y}));
    {
        std::lock_guard lock(inner_->mu);
        if (!inner_->closed && inner_->workers > 0) {
            inner_->jobs.push_back({z, x, y, std::move(callback), std::chrono::steady_clock::now()});
            inner_->cv.notify_one();
            return;
        }
    }
    // Called after the lock is released. The callback is still whole here, because it is moved
    // only in the branch that returns.
    callback(std::unexpected(TileError{TileError::Kind::Io, "tile service stopped"}));
}

}  // namespace vexlo::app
