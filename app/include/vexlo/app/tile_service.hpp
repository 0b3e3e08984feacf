// TileService: map tiles by zoom, column and row, from the disk cache
// "{folder}/{z}/{x}/{y}.png" or fetched from the tile server and stored there.
// Worker threads do the loading, so request() never waits on the network.
//
// A cheap handle: copies share one service; when the last copy is gone the
// workers end after their current job, and jobs still queued are dropped with
// their callbacks uncalled. Every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vexlo::app {

struct TileError {
    enum class Kind { Network, Io, BadTile, Superseded };
    Kind kind = Kind::Network;
    std::string text;  // Network and Io
    std::uint8_t z = 0;
    std::uint32_t x = 0, y = 0;  // BadTile
    std::string display() const;
};

using TileResult = std::expected<std::string, TileError>;

class TileService {
public:
    using Callback = std::function<void(const TileResult&)>;
    static constexpr std::chrono::milliseconds kMaxWait{3000};
    static constexpr const char* kDefaultServer = "https://tile.openstreetmap.org";

    // server: the base URL, tiles are fetched from "{server}/{z}/{x}/{y}.png".
    static TileService create(std::filesystem::path folder, std::string server, unsigned workers,
                              std::chrono::steady_clock::duration max_wait = kMaxWait);

    // Calls back once: at once on this thread for a bad address or a stopped
    // service, otherwise on a worker thread.
    void request(std::uint8_t z, std::uint32_t x, std::uint32_t y, Callback callback) const;

    struct Inner;
    struct Guard;

private:
    TileService(std::shared_ptr<Inner> inner, std::shared_ptr<Guard> guard);
    std::shared_ptr<Inner> inner_;
    std::shared_ptr<Guard> guard_;
};

}  // namespace vexlo::app
