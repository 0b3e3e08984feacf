/*
 * Supplies the PhotosBackend for a platform without a photo library, as one instance shared by the
 * whole process. Calls that take a completion handler answer it before they return, so a caller
 * that waits for the answer does not run into its time limit.
 */
#include "vexlo/app/scan/photos_backend.hpp"

namespace vexlo::app::photoslib {

namespace {

// No system photo library on this platform: nothing to read, so reading is
// never allowed and no change ever comes.
class NoPhotosLibrary final : public PhotosBackend {
public:
    bool has_library() const override { return false; }
    Access access() override { return Access::Restricted; }
    bool can_request_access() override { return false; }
    void request_access(std::function<void(Access)> done) override { done(Access::Restricted); }
    void each_asset(const std::function<bool(const Asset&)>&) override {}
    std::optional<Asset> asset(const std::string&) override { return std::nullopt; }
    void write_resource(const std::string&, std::size_t, const std::filesystem::path&,
                        std::function<void(std::optional<std::string>)> done) override {
        done(std::string("there is no Photos library on this computer"));
    }
    void request_image(const std::string&, std::uint32_t, std::uint32_t,
                       std::function<void(ImageAnswer)> done) override {
        // The empty answer makes preview_jpeg log a missing picture and send nothing.
        done(ImageAnswer{});
    }
    void observe_changes(std::weak_ptr<const std::function<void()>>) override {}
};

}  // namespace

std::shared_ptr<PhotosBackend> platform_backend() {
    // Built on the first call; C++ guards that initialisation against threads arriving together.
    static const auto backend = std::make_shared<NoPhotosLibrary>();
    return backend;
}

}  // namespace vexlo::app::photoslib
