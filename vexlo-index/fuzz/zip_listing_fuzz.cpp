// Zip listing and extraction of crafted archives: whatever the central
// directory claims, the listing answers or refuses, and nothing extracted
// lands outside the destination.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "vexlo/index/import/zip_source.hpp"

namespace fs = std::filesystem;
using namespace vexlo::index::zipsrc;

namespace {

const fs::path& work() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("vexlo-zip-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = ::memfd_create("zip", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (::write(fd, data, size) != ssize_t(size)) {
        ::close(fd);
        return 0;
    }
    const fs::path archive = "/proc/self/fd/" + std::to_string(fd);
    auto listing = list_zip_with(archive, ZipLimits{10000, 200, 64ull << 20});
    if (listing) {
        for (const ZipEntry& e : listing->entries) {
            if (e.skip) continue;
            const SafeName again = safe_name(e.path);
            if (!again.path || *again.path != e.path) std::abort();  // an extracted path is its own safe form
        }
        const fs::path dest = work() / "out";
        std::atomic<bool> stop{false};
        auto report = extract_zip(archive, *listing, dest, stop, {});
        if (report && report->extracted + report->failed > listing->photos + listing->videos) std::abort();
        std::error_code ec;
        fs::remove_all(dest, ec);
    }
    (void)safe_name(std::string_view(reinterpret_cast<const char*>(data), size));
    ::close(fd);
    return 0;
}
