// PhotosBackend: the operating system's photo library as the Photos bridge
// reaches it. This platform has no such library: its backend answers that
// there is none and that reading it is not allowed. Tests plug in a fake.
//
// Thread-safety: every member may be called from any thread at once. The
// handlers given to request_access, write_resource and request_image may be
// called on any thread, before or after the call returns, at most once; a
// backend may also drop a handler without calling it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexlo/image/picture.hpp"

namespace vexlo::app::photoslib {

// Read-write access to the library, with the system's own values.
enum class Access : std::uint8_t { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3, Limited = 4 };

bool allowed(Access access);

// Media types and resource types, with the system's own values.
inline constexpr int kMediaImage = 1;
inline constexpr int kMediaVideo = 2;
inline constexpr int kResourcePhoto = 1;
inline constexpr int kResourceVideo = 2;

struct Resource {
    int type = 0;
    std::string original_filename;
    std::optional<std::int64_t> file_size;  // the "fileSize" value when it is a number
};

struct Asset {
    std::string local_id;
    int media_type = 0;
    std::optional<double> creation_date;      // seconds since 1970
    std::optional<double> modification_date;  // seconds since 1970
    std::uint32_t pixel_width = 0;
    std::uint32_t pixel_height = 0;
    double duration = 0;                                // seconds
    std::optional<std::pair<double, double>> location;  // latitude, longitude
    std::vector<Resource> resources;
};

// What an image request delivers: the picture, or none with what the system
// said about it (`info` none: no information at all; `info->error` none: no
// error under the image-error key).
struct ImageAnswer {
    struct Info {
        std::optional<std::string> error;
    };
    std::optional<image::Picture> picture;
    std::optional<Info> info;
};

class PhotosBackend {
public:
    virtual ~PhotosBackend() = default;

    // Whether this computer has a Photos library at all.
    virtual bool has_library() const = 0;
    virtual Access access() = 0;
    // Whether the system can put its access request before the user for this program.
    virtual bool can_request_access() = 0;
    // Asks the user; the handler gets the status they chose.
    virtual void request_access(std::function<void(Access)> done) = 0;

    // Every asset, in the library's own order, until the visitor answers false.
    virtual void each_asset(const std::function<bool(const Asset&)>& visit) = 0;
    virtual std::optional<Asset> asset(const std::string& local_id) = 0;

    // Writes the data of the asset's resource (its index among the asset's
    // resources) to the file, fetching it from the network when it must; the
    // handler gets the error's description, or none on success.
    virtual void write_resource(const std::string& local_id, std::size_t resource,
                                const std::filesystem::path& destination,
                                std::function<void(std::optional<std::string>)> done) = 0;
    // A picture of the asset fitted within width x height, in high quality.
    virtual void request_image(const std::string& local_id, std::uint32_t width, std::uint32_t height,
                               std::function<void(ImageAnswer)> done) = 0;

    // Calls the callback on every change of the library for as long as the
    // callback exists; the caller keeps it alive.
    virtual void observe_changes(std::weak_ptr<const std::function<void()>> on_change) = 0;
};

// This platform's backend: no library, reading it is never allowed.
std::shared_ptr<PhotosBackend> platform_backend();

}  // namespace vexlo::app::photoslib
