// GeoError: the one failure type of the place library. The fetcher, the place
// cache, the place service and the tile service report through it, and the
// commands show its display text. Plain value type: safe to copy between threads.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace vexlo::geo {

class GeoError {
public:
    enum class Kind : std::uint8_t { Network, Io, BadTile, Superseded };

    // The service could not be reached or answered an error, a body could not
    // be read, a tile came back empty or waited too long.
    static GeoError network(std::string text) { return GeoError(Kind::Network, std::move(text)); }
    // The place cache failed or the tile service has stopped.
    static GeoError io(std::string text) { return GeoError(Kind::Io, std::move(text)); }
    static GeoError bad_tile(std::uint8_t z, std::uint32_t x, std::uint32_t y) {
        GeoError e(Kind::BadTile, {});
        e.z_ = z;
        e.x_ = x;
        e.y_ = y;
        return e;
    }
    // A reverse lookup overtaken by a newer one before it reached the network.
    static GeoError superseded() { return GeoError(Kind::Superseded, {}); }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }

    // "network: {}", "io: {}", "bad tile {}/{}/{}", "superseded by a newer lookup".
    std::string display() const;

    bool operator==(const GeoError&) const = default;

private:
    GeoError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
    std::uint8_t z_ = 0;
    std::uint32_t x_ = 0, y_ = 0;
};

template <class T>
using GeoResult = std::expected<T, GeoError>;

using GeoStatus = GeoResult<void>;

inline std::unexpected<GeoError> geo_fail(GeoError e) { return std::unexpected(std::move(e)); }

}  // namespace vexlo::geo
