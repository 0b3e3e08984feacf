// TileService: map tiles by zoom, column and row, served from the disk cache
// "{folder}/{z}/{x}/{y}.png" or fetched from the tile server
// ("{server}/{z}/{x}/{y}.png") and stored there. Worker threads do the work,
// so request() never waits on the network. A job that waited in the queue
// longer than the maximum wait (3 s) is served from disk only: the map has
// moved on and asks again for what it still shows. Tiles never expire.
//
// Thread-safety: request() may be called from any thread and never blocks.
// Each callback is called exactly once, on the caller's thread (a bad address,
// a stopped service) or on a worker thread, outside the service's lock. The
// service owns its workers: its destructor answers the jobs still queued with
// "tile service stopped", lets each worker finish its current job and joins
// them (a worker that lets the last handle go itself is joined once it ends).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "vexlo/geo/clock.hpp"
#include "vexlo/geo/fetch.hpp"

namespace vexlo::geo {

class TileService {
public:
    using Callback = std::function<void(GeoResult<Bytes>)>;
    static constexpr std::chrono::seconds kMaxWait{3};
    static constexpr const char* kDefaultServer = "https://tile.openstreetmap.org";

    // max(workers, 1) workers; fewer when threads cannot be started, and with
    // none at all every request answers "tile service stopped".
    TileService(std::filesystem::path folder, std::shared_ptr<Fetcher> fetcher, std::string server, unsigned workers,
                Duration max_wait = kMaxWait, std::shared_ptr<const Clock> clock = steady_clock());
    ~TileService();
    TileService(const TileService&) = delete;
    TileService& operator=(const TileService&) = delete;

    void request(std::uint8_t z, std::uint32_t x, std::uint32_t y, Callback callback);

    struct Inner;

private:
    std::shared_ptr<Inner> inner_;
};

// Valid tile addresses: z <= 19, x and y below 2^z.
bool valid_tile(std::uint8_t z, std::uint32_t x, std::uint32_t y);

}  // namespace vexlo::geo
