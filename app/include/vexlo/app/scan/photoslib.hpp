// The system Photos library as a cloud library named "photos": the provider
// that lists and fetches its assets over a PhotosBackend, the access request,
// the change observer that asks for a rescan once the library has been quiet
// for a while, and the two commands that add the library.
//
// Thread-safety: Photos holds no state of its own; list and fetch may run on
// many threads at once, each blocking its caller while it waits for the
// system. PhotosBridge may be used from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "vexlo/app/scan/photos_backend.hpp"
#include "vexlo/app/scan/debounce.hpp"
#include "vexlo/core/cloudlib.hpp"
#include "vexlo/core/error.hpp"

namespace vexlo::app {
class App;
class CommandTable;
struct AppState;
}  // namespace vexlo::app

namespace vexlo::app::photoslib {

inline constexpr std::string_view kProviderName = "photos";

inline constexpr std::string_view kNotAllowed =
    "Vexlo is not allowed to read your Photos library. Allow it in your system's privacy settings, under Photos.";
inline constexpr std::string_view kGone = "That picture is not in the Photos library any more.";
inline constexpr std::string_view kNoFile = "Photos has no file for that picture.";
inline constexpr std::string_view kFileFailed = "Photos could not give the file: ";
inline constexpr std::string_view kTooLong = "Photos took too long to give the file.";
inline constexpr std::string_view kNoPicture = "Photos could not give a picture of that.";
inline constexpr std::string_view kCannotAsk =
    "The system asks for Photos access only when Vexlo runs as an installed application; start it from there.";

// Largest preview edge.
inline constexpr std::uint32_t kPreviewEdge = 1600;

// The asset's original resource: the first photo or video resource, else the
// first of any type; none without resources.
std::optional<std::size_t> original_resource(const Asset& asset);
// The listed item of an asset; none for media other than images and videos,
// and for assets without resources.
std::optional<core::cloudlib::Item> item_of(const Asset& asset);

class Photos final : public core::cloudlib::Provider {
public:
    explicit Photos(std::shared_ptr<PhotosBackend> backend);

    std::string name() const override;
    core::Status list(const std::function<bool(const core::cloudlib::Item&)>& on_item) override;
    core::Status fetch(const std::string& id, bool original, const std::filesystem::path& destination) override;

    // Whether the library may be read, asking the user when they have not
    // decided yet (waits up to 300 s). Fails with a sentence when the system
    // cannot ask.
    core::Result<bool> ask_access();

private:
    core::Status check_access();

    std::shared_ptr<PhotosBackend> backend_;
};

// The Photos library of one application: its backend, its provider and the
// one change observer, which once registered stays until the bridge goes.
class PhotosBridge {
public:
    struct Options {
        std::chrono::milliseconds quiet{5000};       // after the last change, before the rescan
        std::shared_ptr<const DebounceClock> clock;  // none: the steady clock
    };
    explicit PhotosBridge(std::shared_ptr<PhotosBackend> backend);
    PhotosBridge(std::shared_ptr<PhotosBackend> backend, Options options);
    ~PhotosBridge();
    PhotosBridge(const PhotosBridge&) = delete;
    PhotosBridge& operator=(const PhotosBridge&) = delete;

    PhotosBackend& backend() const { return *backend_; }
    const std::shared_ptr<Photos>& provider() const { return provider_; }

    // Registers the change observer when access is allowed and none is yet;
    // `rescan` runs on the quiet timer's thread once the library was quiet
    // after changes.
    void watch(std::function<void()> rescan);
    bool watching() const;
    // At exit: no rescan starts afterwards; a running one is joined.
    void stop();

private:
    struct Observer;

    std::shared_ptr<PhotosBackend> backend_;
    std::shared_ptr<Photos> provider_;
    Options options_;
    mutable std::mutex slot_mu_;
    std::shared_ptr<Observer> observer_;  // behind slot_mu_
};

// Starts watching the Photos library of the application's state: each quiet
// period after changes asks for a scan of its library folder, when it is one.
void watch_photos_library(App& app);

void register_photos_commands(CommandTable& table);

}  // namespace vexlo::app::photoslib
