// Cloud-library paths and file cache: library items that live in a photo
// library another program manages get a text path
// "cloud://{provider}/{escaped id}/{name}", and local() turns any library path
// into a readable file, fetching a cloud item once into the cache folder.
//
// Thread-safety: every function may be called from any thread. One registry
// mutex is held only to install, look up or copy; local() fetches outside it,
// so fetches of different items run in parallel. Two fetches of one uncached
// item each write their own temporary file; the cache file only ever appears
// complete. Providers must accept concurrent calls of fetch().
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vexlo/core/error.hpp"
#include "vexlo/core/records.hpp"

namespace vexlo::core::cloudlib {

// One entry listed by a provider.
struct Item {
    std::string id;
    std::string name;  // normally the original file name
    MediaKind kind = MediaKind::Photo;
    std::int64_t size = 0;      // bytes of the original, 0 when unknown
    std::int64_t mtime_ms = 0;  // 0 when unknown
    std::optional<std::int64_t> taken;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::pair<double, double>> location;  // latitude, longitude
    std::optional<std::int64_t> duration_ms;
    bool operator==(const Item&) const = default;
};

// A photo library managed by another program.
class Provider {
public:
    virtual ~Provider() = default;
    // The fixed first segment of this provider's paths.
    virtual std::string name() const = 0;
    // Calls on_item once per item, stopping when it returns false; fails when
    // the library cannot be read at all.
    virtual Status list(const std::function<bool(const Item&)>& on_item) = 0;
    // Writes the original file (original true) or a preview JPEG to
    // destination, which exists empty and is this call's own. On failure the
    // file may be left incomplete.
    virtual Status fetch(const std::string& id, bool original, const std::filesystem::path& destination) = 0;
};

struct CloudPath {
    std::string provider;
    std::string id;
    bool operator==(const CloudPath&) const = default;
};

bool is_cloud(std::string_view text);
// "cloud://{provider}": a library folder standing for the whole provider library.
std::string root(std::string_view provider);
std::string path_of(std::string_view provider, std::string_view id, std::string_view name);
// The provider and unescaped id of a cloud path; none for anything else.
std::optional<CloudPath> parse(std::string_view text);

// 64-bit FNV-1a of the bytes.
std::uint64_t fnv1a64(std::string_view bytes);
// {cache_dir}/{provider}/original/{hash}.{ext} or .../preview/{hash}.jpg.
std::filesystem::path cache_file(const std::filesystem::path& cache_dir, std::string_view provider, std::string_view id,
                                 std::string_view name, bool original);

// Registers a provider, replacing one of the same name, and sets the cache folder (also to none).
void install(std::shared_ptr<Provider> provider, std::optional<std::filesystem::path> cache_dir);
// The provider of that exact name, or null.
std::shared_ptr<Provider> provider(std::string_view name);
// The provider of a root path ("cloud://photos"), or null for anything else.
std::shared_ptr<Provider> provider_of_root(std::string_view text);
std::optional<std::filesystem::path> cache_dir();
// The failure of a library this computer does not have: "{provider} is not
// available on this computer".
VexloError unavailable(std::string_view provider);

// The readable file of a library path: plain paths as they are, cloud paths
// through the cache (fetched on first use). A provider's failure comes back unchanged.
Result<std::filesystem::path> local(const std::filesystem::path& path, bool original);

// Deletes the least recently used files under folder until it holds at most
// budget bytes; returns the bytes deleted. Symbolic links are never followed:
// a link counts as a small file of its own and only the link is deleted.
std::uint64_t trim(const std::filesystem::path& folder, std::uint64_t budget);

// Failed fetches since the process started.
std::uint64_t fetch_failures();

// True for the name of the temporary a fetch writes beside its cache file
// ("{stem}.{pid}-{n}.part"), which a killed fetch leaves behind.
bool is_part_file(std::string_view file_name);

}  // namespace vexlo::core::cloudlib
